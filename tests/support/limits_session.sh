# The limits sessions both limits tests run, on X11 and under Wine. Sourced;
# the caller defines send, count_lines (lines of the console's output equal
# to $1), clicks, fail, press_f6, move_pointer X Y (to the desktop's pixel
# X, Y), over_counter (the pointer back over the click-counting window) and
# now_ms (a monotonic time in milliseconds).

# Waits (up to $3 seconds, 30 by default) until more than $2 lines equal $1.
wait_more_lines() {
  local tries=$(( ${3:-30} * 100 ))
  for ((i = 0; i < tries; i++)); do
    [ "$(count_lines "$1")" -gt "$2" ] && return 0
    sleep 0.01
  done
  return 1
}

# The console's output line numbers of the lines equal to $1, one per line.
line_numbers() { tr -d '\r' <"$work/out" | grep -nxF -- "$1" | cut -d: -f1; }

on_line='{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}'
off_line='{"script":"window.orvelUI && window.orvelUI.setActivated(false)"}'
stopped_line() { printf '{"script":"window.orvelUI && window.orvelUI.showStopped(\\"%s\\")"}' "$1"; }

# A click every millisecond, stop_after_outputs 200: exactly 200 clicks
# reach the window, then the page is told output is off, and why.
limits_count_session() {
  local ok_count
  ok_count=$(count_lines '{"ok":true}')
  send '["set_key","main","F6"]'
  send '["set_mouse","output","left"]'
  send '["set_timing","1","milliseconds"]'
  wait_more_lines '{"ok":true}' "$ok_count" "${first_wait:-30}" || fail "set_timing"
  send '["set_option","stop_after_outputs",200]'
  wait_more_lines '{"ok":true,"value":200}' 0 || fail "set_option stop_after_outputs"
  send '["set_option","stop_after_outputs",-1]'
  wait_more_lines '{"error":"stop_after_outputs takes a whole number from 0 to 9007199254740991"}' 0 \
    || fail "a refused option"
  [ "$(clicks)" -eq 0 ] || fail "clicks before F6 was pressed: $(clicks)"

  press_f6
  local reason
  reason=$(stopped_line "Stopped after 200 clicks")
  wait_more_lines "$reason" 0 || fail "no stop after 200 clicks (clicks so far: $(clicks))"
  [ "$(line_numbers "$off_line" | tail -n 1)" -lt "$(line_numbers "$reason" | tail -n 1)" ] \
    || fail "the reason came before the off notice"
  # Every click that was sent reaches the window: wait for all 200, or for
  # the count to stand still for 2 s (a window starved of the processor on a
  # loaded machine may take a moment to read what is queued for it).
  local seen=-1 now still=0
  for ((i = 0; i < 150; i++)); do
    now=$(clicks)
    [ "$now" -eq 200 ] && { seen=200; break; }
    if [ "$now" -eq "$seen" ]; then
      ((++still >= 10)) && break
    else
      still=0
      seen=$now
    fi
    sleep 0.2
  done
  [ "$seen" -eq 200 ] || fail "$seen clicks arrived, not 200"
  sleep 0.5
  [ "$(clicks)" -eq 200 ] || fail "clicks went on after the stop: $(clicks)"
  send '["set_option","stop_after_outputs",0]'
  wait_more_lines '{"ok":true,"value":0}' 0 || fail "set_option stop_after_outputs 0"
  echo "200 clicks at 1 ms, then off: the page was told \"Stopped after 200 clicks\""
}

# corner_stop on: output on, the pointer moved into a corner at (x, y), and
# the time from the move until the page is told; three trials, each must stop
# within 10 s (a generous bound: a loaded machine may hold the console up).
# The times include this script's own polling of the console's output (a
# process per look), so they are shown, not held to the 400 ms the engine
# keeps: the X11 facility's own test holds the engine to that.
# usage: limits_corner_session x y label
limits_corner_session() {
  local x=$1 y=$2 label=$3
  local reason times=""
  reason=$(stopped_line "Stopped: pointer in a corner")
  send '["set_option","corner_stop",true]'
  wait_more_lines '{"ok":true,"value":true}' 0 || fail "set_option corner_stop"
  send '["set_timing","20","milliseconds"]'
  for trial in 1 2 3; do
    over_counter
    local ons stops start end
    ons=$(count_lines "$on_line")
    stops=$(count_lines "$reason")
    press_f6
    wait_more_lines "$on_line" "$ons" || fail "$label: output did not come on (trial $trial)"
    sleep 0.3
    [ "$(count_lines "$reason")" -eq "$stops" ] || fail "$label: stopped before the pointer moved"
    move_pointer "$x" "$y"
    start=$(now_ms)
    wait_more_lines "$reason" "$stops" 10 || fail "$label: no corner stop within 10 s (trial $trial)"
    end=$(now_ms)
    times="$times $((end - start))ms"
  done
  echo "$label: corner stop seen after$times"
}
