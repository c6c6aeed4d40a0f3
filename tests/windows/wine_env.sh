#!/usr/bin/env bash
# Prepares and ends the Wine environment of the Windows tests.
#   wine_env.sh start  - starts Xvfb on $DISPLAY, creates the prefix $WINEPREFIX
#                        on first use and keeps a wineserver running
#   wine_env.sh stop   - stops the wineserver and Xvfb
# WINEPREFIX, DISPLAY and WINEDEBUG come from the test's environment.
set -u
: "${WINEPREFIX:?}" "${DISPLAY:?}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
n=${DISPLAY#:}
state="$WINEPREFIX.state"
wine=$(command -v wine || command -v wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

stop() {
  WINEPREFIX=$WINEPREFIX "$wineserver" -k >/dev/null 2>&1
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null
    rm -f "$state/xvfb.pid"
  fi
  return 0
}

case ${1:-} in
  start)
    stop
    mkdir -p "$state"
    if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
      rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n" 2>/dev/null
      Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -ac >"$state/xvfb.log" 2>&1 </dev/null &
      echo $! >"$state/xvfb.pid"
      for _ in $(seq 100); do
        xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break
        sleep 0.1
      done
      xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$state/xvfb.log"; exit 1; }
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "creating the Wine prefix $WINEPREFIX"
      "$wine" wineboot --init >"$state/wineboot.log" 2>&1 </dev/null
      "$wineserver" -w
      [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot failed"; tail -n 20 "$state/wineboot.log"; exit 1; }
      # A crashing test must end, not wait on a dialog.
      "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >>"$state/wineboot.log" 2>&1 </dev/null
      "$wineserver" -w
    fi
    # One server for the whole run: each test starts faster. (Its output goes
    # to a file: CTest waits for every process that holds the test's output.)
    "$wineserver" -p >"$state/wineserver.log" 2>&1 </dev/null
    # Wine's helper processes start here, with their output in a file.
    "$wine" wineboot >>"$state/wineserver.log" 2>&1 </dev/null
    echo "Wine ready on $DISPLAY ($WINEPREFIX)"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
