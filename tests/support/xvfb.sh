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
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -ac >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
      DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
      sleep 0.1
    done
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$state/xvfb.log"; exit 1; }
    DISPLAY=$display openbox --sm-disable >"$state/openbox.log" 2>&1 &
    echo $! >"$state/openbox.pid"
    # Wait until the window manager has taken the screen.
    for _ in $(seq 100); do
      DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
    echo "display $display ready"
    ;;
  stop)
    for p in openbox xvfb; do
      [ -f "$state/$p.pid" ] && kill "$(cat "$state/$p.pid")" 2>/dev/null
      rm -f "$state/$p.pid"
    done
    rm -f "/tmp/.X$n-lock" 2>/dev/null
    exit 0
    ;;
esac
