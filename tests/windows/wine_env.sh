#!/usr/bin/env bash
# Prepares and ends the Wine environment of the Windows tests.
#   wine_env.sh start  - starts Xvfb on a free display (tests/support/xvfb.sh,
#                        which writes it to $VZ_DISPLAY_FILE), creates the
#                        prefix $WINEPREFIX on first use and keeps a wineserver
#                        running
#   wine_env.sh stop   - stops the wineserver and Xvfb
# WINEPREFIX, VZ_DISPLAY_FILE and WINEDEBUG come from the test's environment.
set -u
: "${WINEPREFIX:?}" "${VZ_DISPLAY_FILE:?}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
state="$WINEPREFIX.state"
xvfb="$(dirname "$0")/../support/xvfb.sh"
[ "$VZ_DISPLAY_FILE" = "$state/xvfb/display" ] || { echo "VZ_DISPLAY_FILE must be $state/xvfb/display" >&2; exit 2; }
wine=$(command -v wine || command -v wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

stop() {
  WINEPREFIX=$WINEPREFIX "$wineserver" -k >/dev/null 2>&1
  "$xvfb" stop "$state/xvfb"
  return 0
}

case ${1:-} in
  start)
    stop
    mkdir -p "$state"
    "$xvfb" start "$state/xvfb" --no-wm || exit 1
    DISPLAY=$(head -n 1 "$VZ_DISPLAY_FILE")
    export DISPLAY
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
