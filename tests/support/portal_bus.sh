# A private session bus and the test portal on it, for the portal tests.
# Sourced. Needs $work (a folder of the test's own) and fail.
#
# start_bus: starts dbus-daemon --session and sets DBUS_SESSION_BUS_ADDRESS.
# start_portal <record file> [options of test_portal.py]: starts the portal
#   and waits until it owns its name; sets portal_pid.
# stop_portal: ends it. control <method> [gdbus arguments]: steers it.

portal_script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test_portal.py"

start_bus() {
  printf '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%s</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>\n' "$work" >"$work/bus.conf"
  rm -f "$work/bus.address"
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" \
    >"$work/bus.log" 2>&1 &
  bus_pid=$!
  pids+=($bus_pid)
  for ((i = 0; i < 600; i++)); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  [ -n "$DBUS_SESSION_BUS_ADDRESS" ] || fail "the session bus did not start"
}

start_portal() {
  local record=$1
  shift
  : >"$work/portal.out"  # the "ready" of a portal before this one does not count
  /usr/bin/python3 "$portal_script" --record "$record" "$@" >"$work/portal.out" 2>"$work/portal.err" &
  portal_pid=$!
  pids+=($portal_pid)
  for ((i = 0; i < 600; i++)); do grep -qx ready "$work/portal.out" && return 0; sleep 0.05; done
  fail "the test portal did not start: $(cat "$work/portal.err")"
}

stop_portal() {
  kill "$portal_pid" 2>/dev/null
  wait "$portal_pid" 2>/dev/null
}

control() {
  local method=$1
  shift
  gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /test/control \
    --method "test.PortalControl.$method" "$@" >/dev/null || fail "control $method failed"
}
