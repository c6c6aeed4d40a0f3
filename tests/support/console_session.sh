# The console session both console tests run, on X11 and under Wine: F6 as
# the input key, a left click every 20 ms as the output, F6 pressed once
# while the hotkeys are paused (nothing happens) and twice after.
# Sourced; the caller defines send, wait_line, press_f6, clicks and fail, and
# sets first_wait (seconds to wait for the console's first answer).
# Leaves the number of clicks seen while output was on in `running`.

console_toggle_session() {
  send '["set_key","main","F6"]'
  wait_line '{"key":"f6","display":"F6"}' "${first_wait:-30}" || fail "set_key"

  # One copy at a time: a second console says why it does not start.
  run_console </dev/null >"$work/second.out" 2>&1 &
  local second=$!
  wait "$second"
  local status=$?
  [ "$status" -eq 1 ] || fail "a second console ended with status $status: $(cat "$work/second.out")"
  tr -d '\r' <"$work/second.out" | grep -qF '{"error":"VazizIvivize is running already (the program or another console)' \
    || fail "a second console printed: $(cat "$work/second.out")"
  send '["set_mouse","output","left"]'
  wait_line '{"action":"left_click","display":"LEFT CLICK"}' || fail "set_mouse"
  send '["set_timing","20","milliseconds"]'
  wait_line '{"ok":true}' || fail "set_timing"
  send 'not json'
  wait_line '{"error":"each line must be one JSON array: [\"command\", arguments...]"}' || fail "a bad line"
  send '["no_such_command"]'
  wait_line '{"error":"unknown command: no_such_command"}' || fail "an unknown command"

  # While the page listens for a key, the hotkey does nothing.
  send '["pause_hotkeys",true]'
  wait_line '{"paused":true}' || fail "pause_hotkeys true"
  press_f6
  sleep 0.5
  tr -d '\r' <"$work/out" | grep -qF 'setActivated(true)' && fail "F6 started output while a key was being chosen"
  send '["pause_hotkeys",false]'
  wait_line '{"paused":false}' || fail "pause_hotkeys false"

  local before
  before=$(clicks)
  [ "$before" -eq 0 ] || fail "clicks before F6 was pressed: $before"

  press_f6
  wait_line '{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}' || fail "no setActivated(true)"
  # At 20 ms, 5 clicks come within a second; a loaded machine may hold the
  # window that counts them up for a while.
  sleep 1
  for ((i = 0; i < 400; i++)); do [ "$(clicks)" -ge 5 ] && break; sleep 0.05; done
  running=$(clicks)
  [ "$running" -ge 5 ] || fail "only $running clicks arrived at 20 ms"

  press_f6
  wait_line '{"script":"window.orvelUI && window.orvelUI.setActivated(false)"}' || fail "no setActivated(false)"
  # Once the window has read what was sent (a click may be under way), the
  # count stands still.
  local stopped still=0
  stopped=$(clicks)
  for ((i = 0; i < 100 && still < 4; i++)); do
    sleep 0.2
    if [ "$(clicks)" -eq "$stopped" ]; then ((++still)); else still=0; stopped=$(clicks); fi
  done
  [ "$still" -ge 4 ] || fail "clicks went on after F6: $stopped, then $(clicks)"
  sleep 0.7
  [ "$(clicks)" -eq "$stopped" ] || fail "clicks started again after F6: $stopped, then $(clicks)"

  send '["get_config"]'
  wait_line '{"toggleKey":{"key":"f6","display":"F6"},"secondKey":{"key":null,"display":null},"doubleMode":false,"differentTurnOff":false,"turnOffKey":{"key":null,"display":null},"turnOffSecondKey":{"key":null,"display":null},"holdMode":false,"outputAction":"left_click","outputDisplay":"LEFT CLICK","timingValue":20.0,"timingUnit":"milliseconds"}' \
    || fail "get_config"
}

# A held output is released when the input ends: one console holds shift
# down; a second, in hold mode with shift as its input key, sees it held and
# then sees it go up. The caller also defines run_console, which execs the
# console with its arguments (so that $! is the console itself).
console_release_session() {
  mkfifo "$work/in2" "$work/in3"
  run_console <"$work/in2" >"$work/out" 2>"$work/err" &
  local holder=$!
  pids+=($holder)
  exec 3>"$work/in2"
  send '["set_key","main","F6"]'
  send '["set_key","output","shift"]'
  send '["set_timing","5","hold"]'
  wait_line '{"ok":true}' "${first_wait:-30}" || fail "set_timing hold"

  # The watcher's key is set before shift goes down: a key set while held
  # counts only from its next press. It runs beside the holder on purpose.
  run_console --second-copy <"$work/in3" >"$work/out3" 2>"$work/err3" 3>&- &
  local watcher=$!
  pids+=($watcher)
  exec 4>"$work/in3"
  printf '%s\n' '["toggle_hold_mode"]' '["set_key","main","shift"]' >&4
  for ((i = 0; i < 600; i++)); do
    grep -qF '"key":"shift"' "$work/out3" && break
    sleep 0.05
  done
  grep -qF '"key":"shift"' "$work/out3" || fail "the watcher did not take shift as its key"

  press_f6
  wait_line '{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}' || fail "holding did not start"
  for ((i = 0; i < 600; i++)); do
    grep -qF 'setActivated(true)' "$work/out3" && break
    sleep 0.05
  done
  grep -qF 'setActivated(true)' "$work/out3" || fail "shift was not seen held"

  exec 3>&-
  wait "$holder" || fail "the holding console ended with status $?"
  # In hold mode the watcher's output ends as soon as shift is up.
  for ((i = 0; i < 400; i++)); do
    grep -qF 'setActivated(false)' "$work/out3" && break
    sleep 0.05
  done
  exec 4>&-
  wait "$watcher" || fail "the watching console ended with status $?"
  grep -qF 'setActivated(false)' "$work/out3" || fail "shift still down after the end: $(cat "$work/out3")"
}

# Output requests from later starts: "--on", "--off" and "--toggle" are
# handed to the running console, which switches its output and tells the
# page; the start prints the state and ends with status 0. The caller
# defines request (runs a start with the one option given, its standard
# output and error in $work/req.out and $work/req.err, and returns its
# status) and has a console running with F6 as its input and a click as
# its output.
console_request_session() {
  local status
  local on='{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}'
  local off='{"script":"window.orvelUI && window.orvelUI.setActivated(false)"}'
  local ons offs
  ons=$(count_lines "$on")
  offs=$(count_lines "$off")
  for step in "--on on" "--on on" "--toggle off" "--toggle on" "--off off" "--off off"; do
    set -- $step
    request "$1"
    status=$?
    [ "$status" -eq 0 ] || fail "$1 ended with status $status: $(cat "$work/req.err")"
    tr -d '\r' <"$work/req.out" | grep -qxF "VazizIvivize: output is $2." \
      || fail "$1 said: $(cat "$work/req.out") $(cat "$work/req.err")"
  done
  # Switched on twice and off twice: one page notice each (a second --on or
  # --off changes nothing).
  wait_more_lines "$on" $((ons + 1)) || fail "the page was not told of both switches on"
  wait_more_lines "$off" $((offs + 1)) || fail "the page was not told of both switches off"
  [ "$(count_lines "$on")" -eq $((ons + 2)) ] || fail "too many switches on: $(count_lines "$on")"
  [ "$(count_lines "$off")" -eq $((offs + 2)) ] || fail "too many switches off: $(count_lines "$off")"
}

# With no console running, a request says so and ends with status 1.
console_request_without_copy() {
  request --toggle
  local status=$?
  [ "$status" -eq 1 ] || fail "--toggle with nothing running ended with $status"
  tr -d '\r' <"$work/req.err" | grep -qF "VazizIvivize is not running" \
    || fail "--toggle with nothing running said: $(cat "$work/req.err")"
}
