#!/usr/bin/env bash
# Runs a command on the virtual display of the test fixture (xvfb.sh): DISPLAY
# comes from the file VZ_DISPLAY_FILE names, once it is clear that the server
# answering there is still the one the fixture started (xvfb.sh check).
#   with_display.sh <command> [arguments...]
set -u
file=${VZ_DISPLAY_FILE:-}
[ -n "$file" ] || { echo "with_display.sh: VZ_DISPLAY_FILE is not set" >&2; exit 1; }
{ read -r display && read -r pid; } <"$file" 2>/dev/null ||
  { echo "with_display.sh: no display in $file (did the fixture start?)" >&2; exit 1; }
if ! "$(dirname "$0")/xvfb.sh" check "$display" "$pid"; then
  echo "with_display.sh: display $display is not served by the fixture's Xvfb ($pid)" >&2
  exit 1
fi
export DISPLAY=$display
exec "$@"
