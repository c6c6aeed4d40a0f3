#!/usr/bin/env bash
# The tests' virtual display: two fixtures started side by side get two
# displays of their own; a test is given the fixture's display and refuses
# any other server (another fixture's, or one gone and replaced).
#   xvfb_fixture_test.sh <test program that reads VZ_DISPLAY_FILE>
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-xvfb-test.XXXXXX")
failures=0
check() {  # check <what> <command...>: the command must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
refused() {  # refused <what> <command...>: the command must fail
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "FAILED: $what"; failures=$((failures + 1)); else echo "ok: $what"; fi
}
cleanup() {
  "$here/xvfb.sh" stop "$work/a"
  "$here/xvfb.sh" stop "$work/b"
  rm -rf "$work"
}
trap cleanup EXIT

"$here/xvfb.sh" start "$work/a" --no-wm || exit 1
"$here/xvfb.sh" start "$work/b" --no-wm || exit 1
a=$(head -n 1 "$work/a/display") a_pid=$(sed -n 2p "$work/a/display")
b=$(head -n 1 "$work/b/display") b_pid=$(sed -n 2p "$work/b/display")
check "two fixtures, two displays ($a, $b)" test "$a" != "$b"
check "each display is served by its own Xvfb" "$here/xvfb.sh" check "$a" "$a_pid"
refused "another fixture's display is not this one's" "$here/xvfb.sh" check "$a" "$b_pid"

shown=$(VZ_DISPLAY_FILE="$work/b/display" "$here/with_display.sh" sh -c 'echo "$DISPLAY"')
check "a script is given the fixture's display" test "$shown" = "$b"
check "the display answers with the fixture's screen" \
  env VZ_DISPLAY_FILE="$work/b/display" "$here/with_display.sh" \
  sh -c 'xdpyinfo | grep -q "dimensions: *1920x1080 pixels"'
check "a test program starts on it" \
  env VZ_DISPLAY_FILE="$work/b/display" "$program" --gtest_list_tests

# A file naming a display that another server holds: refused.
printf '%s\n%s\n' "$a" "$b_pid" >"$work/forged"
refused "a script refuses a display another server holds" \
  env VZ_DISPLAY_FILE="$work/forged" "$here/with_display.sh" true
refused "a test program refuses a display another server holds" \
  env VZ_DISPLAY_FILE="$work/forged" "$program" --gtest_list_tests
refused "no display file, no test" env VZ_DISPLAY_FILE="$work/none" "$here/with_display.sh" true

# The fixture's server gone and its number taken by another: refused.
"$here/xvfb.sh" stop "$work/b"
printf '%s\n%s\n' "$b" "$b_pid" >"$work/b-gone"
refused "a script refuses a display whose server has gone" \
  env VZ_DISPLAY_FILE="$work/b-gone" "$here/with_display.sh" true
refused "a test program refuses a display whose server has gone" \
  env VZ_DISPLAY_FILE="$work/b-gone" "$program" --gtest_list_tests

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
