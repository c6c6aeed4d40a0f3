#!/usr/bin/env bash
# Starts or stops a virtual display with a light window manager for the tests.
# usage: xvfb.sh start|stop :N
set -u
action=$1 display=$2
n=${display#:}
state=${TMPDIR:-/tmp}/vz-xvfb-$n
case $action in
  start)
    "$0" stop "$display" >/dev/null 2>&1
    mkdir -p "$state"
    # openbox with a menu of its own: without one it shows a message box about
    # the missing Debian menu, which then takes focus and keys meant for tests.
    printf '<openbox_menu><menu id="root-menu" label="menu"/></openbox_menu>\n' >"$state/menu.xml"
    sed "s|<file>/var/lib/openbox/debian-menu.xml</file>|<file>$state/menu.xml</file>|" \
      /etc/xdg/openbox/rc.xml >"$state/rc.xml"
    # -noreset: the server must not reset when its last client disconnects.
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -ac -noreset >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
      DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
      sleep 0.1
    done
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$state/xvfb.log"; exit 1; }
    DISPLAY=$display openbox --sm-disable --config-file "$state/rc.xml" >"$state/openbox.log" 2>&1 &
    echo $! >"$state/openbox.pid"
    # Wait until the window manager has taken the screen.
    for _ in $(seq 100); do
      DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
    kill -0 "$(cat "$state/openbox.pid")" 2>/dev/null || { echo "openbox did not start"; cat "$state/openbox.log"; exit 1; }
    echo "display $display ready"
    ;;
  stop)
    for p in openbox xvfb; do
      if [ -f "$state/$p.pid" ]; then
        pid=$(cat "$state/$p.pid")
        kill "$pid" 2>/dev/null
        # Wait for it to go, so a start right after finds the display free.
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      fi
      rm -f "$state/$p.pid"
    done
    rm -f "/tmp/.X$n-lock" 2>/dev/null
    exit 0
    ;;
esac
