# The console session both console tests run, on X11 and under Wine: F6 as
# the input key, a left click every 20 ms as the output, F6 pressed twice.
# Sourced; the caller defines send, wait_line, press_f6, clicks and fail, and
# sets first_wait (seconds to wait for the console's first answer).
# Leaves the number of clicks seen while output was on in `running`.

console_toggle_session() {
  send '["set_key","main","F6"]'
  wait_line '{"key":"f6","display":"F6"}' "${first_wait:-5}" || fail "set_key"
  send '["set_mouse","output","left"]'
  wait_line '{"action":"left_click","display":"LEFT CLICK"}' || fail "set_mouse"
  send '["set_timing","20","milliseconds"]'
  wait_line '{"ok":true}' || fail "set_timing"
  send 'not json'
  wait_line '{"error":"each line must be one JSON array: [\"command\", arguments...]"}' || fail "a bad line"
  send '["no_such_command"]'
  wait_line '{"error":"unknown command: no_such_command"}' || fail "an unknown command"

  local before
  before=$(clicks)
  [ "$before" -eq 0 ] || fail "clicks before F6 was pressed: $before"

  press_f6
  wait_line '{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}' || fail "no setActivated(true)"
  sleep 1
  running=$(clicks)
  [ "$running" -ge 5 ] || fail "only $running clicks arrived in a second at 20 ms"

  press_f6
  wait_line '{"script":"window.orvelUI && window.orvelUI.setActivated(false)"}' || fail "no setActivated(false)"
  sleep 0.3
  local stopped
  stopped=$(clicks)
  sleep 0.7
  [ "$(clicks)" -eq "$stopped" ] || fail "clicks went on after F6: $stopped, then $(clicks)"

  send '["get_config"]'
  wait_line '{"toggleKey":{"key":"f6","display":"F6"},"secondKey":{"key":null,"display":null},"doubleMode":false,"differentTurnOff":false,"turnOffKey":{"key":null,"display":null},"turnOffSecondKey":{"key":null,"display":null},"holdMode":false,"outputAction":"left_click","outputDisplay":"LEFT CLICK","timingValue":20.0,"timingUnit":"milliseconds"}' \
    || fail "get_config"
}
