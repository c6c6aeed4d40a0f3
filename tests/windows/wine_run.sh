#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest: its output goes through a
# file, because Wine's helper processes (services, the desktop) inherit the
# first program's output and would keep CTest waiting until they end.
# usage: wine_run.sh <program.exe> [arguments...]
set -u
wine=$(command -v wine || command -v wine64)
log=$(mktemp "${TMPDIR:-/tmp}/vz-wine-run.XXXXXX")
"$wine" "$@" >"$log" 2>&1 </dev/null
status=$?
cat "$log"
rm -f "$log"
exit $status
