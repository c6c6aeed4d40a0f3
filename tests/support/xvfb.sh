#!/usr/bin/env bash
# Starts or stops a virtual display (with a light window manager, unless
# --no-wm) for the tests, in a folder of state of its own.
#   xvfb.sh start <state folder> [--no-wm]
#   xvfb.sh stop <state folder>
#   xvfb.sh check <display> <process id>
# Xvfb picks a free display number itself (-displayfd), so the tests never
# share a display with another run or another server. The display must then
# be the Xvfb started here: every socket listening under the display's name
# (the abstract one, which clients try first, and the file) belongs to that
# process, else the start fails, so a server that was there first is never
# used. "<state folder>/display" then holds two lines, the display (":N") and
# the server's process id; with_display.sh and test_display.cpp give the
# tests that display after the same check.
set -u
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] ||
  { echo "usage: $0 start|stop <state folder> [--no-wm] | check <display> <process id>" >&2; exit 2; }
wm=1
[ "${3:-}" = "--no-wm" ] && wm=0

# Whether display $1 (":N") is served by process $2 alone: the sockets
# listening as /tmp/.X11-unix/XN (abstract and file) are all among its own.
serves() {
  local n=${1#:} pid=$2 mine found=0 inode
  mine=$(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p')
  [ -n "$mine" ] || return 1
  for inode in $(awk -v a="@/tmp/.X11-unix/X$n" '$8 == a {print $7}' /proc/net/unix); do
    grep -qx "$inode" <<<"$mine" || return 1
    found=1
  done
  for inode in $(awk -v f="/tmp/.X11-unix/X$n" '$8 == f {print $7}' /proc/net/unix); do
    grep -qx "$inode" <<<"$mine" || return 1
  done
  [ $found = 1 ]
}

stop() {
  for p in openbox xvfb; do
    if [ -f "$state/$p.pid" ]; then
      pid=$(cat "$state/$p.pid")
      kill "$pid" 2>/dev/null
      # Wait for it to go, so that its display number is free again.
      # (A process that has ended but is not yet reaped counts as gone.)
      for _ in $(seq 50); do
        grep -qs '^State:[[:space:]]*[^Z]' "/proc/$pid/status" || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null
      rm -f "$state/$p.pid"
    fi
  done
  rm -f "$state/display" "$state/number"
}

fail() {
  echo "xvfb.sh: $*"
  [ -f "$state/xvfb.log" ] && cat "$state/xvfb.log"
  stop
  exit 1
}

case $action in
  start)
    stop
    mkdir -p "$state"
    : >"$state/number"
    # -noreset: the server must not reset when its last client disconnects.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -ac -noreset \
      3>"$state/number" >"$state/xvfb.log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$state/xvfb.pid"
    # Xvfb writes the number once it accepts connections.
    n=
    for _ in $(seq 200); do
      n=$(head -n 1 "$state/number" 2>/dev/null | tr -dc '0-9')
      [ -n "$n" ] && break
      kill -0 "$pid" 2>/dev/null || fail "Xvfb ended at start"
      sleep 0.1
    done
    [ -n "$n" ] || fail "Xvfb did not say which display it took"
    display=:$n
    serves "$display" "$pid" || fail "display $display is served by another process than the Xvfb started here ($pid)"
    DISPLAY=$display xdpyinfo 2>/dev/null | grep -q 'dimensions: *1920x1080 pixels' ||
      fail "the server on $display is not the 1920x1080 screen started here"
    if [ $wm = 1 ]; then
      # openbox with a menu of its own: without one it shows a message box
      # about the missing Debian menu, which then takes focus and keys meant
      # for tests.
      printf '<openbox_menu><menu id="root-menu" label="menu"/></openbox_menu>\n' >"$state/menu.xml"
      sed "s|<file>/var/lib/openbox/debian-menu.xml</file>|<file>$state/menu.xml</file>|" \
        /etc/xdg/openbox/rc.xml >"$state/rc.xml"
      DISPLAY=$display openbox --sm-disable --config-file "$state/rc.xml" >"$state/openbox.log" 2>&1 </dev/null &
      echo $! >"$state/openbox.pid"
      # Wait until the window manager has taken the screen.
      for _ in $(seq 100); do
        DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
      done
      kill -0 "$(cat "$state/openbox.pid")" 2>/dev/null || { cat "$state/openbox.log"; fail "openbox did not start"; }
    fi
    printf '%s\n%s\n' "$display" "$pid" >"$state/display"
    echo "display $display ready (Xvfb $pid)"
    ;;
  stop)
    stop
    exit 0
    ;;
  check)
    serves "$state" "${3:-}"
    ;;
  *)
    echo "usage: $0 start|stop <state folder> [--no-wm]" >&2
    exit 2
    ;;
esac
