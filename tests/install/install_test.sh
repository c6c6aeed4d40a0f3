#!/usr/bin/env bash
# Installs the build into a temporary prefix (with a space in its path) and
# checks what a user gets: the files where the desktop looks for them (valid
# desktop entry and metainfo), "--version", one clear line without a display,
# and the installed program started from / on the test display, drawing its
# page and answering it (the launch-at-sign-in switch, clicked, writes the
# autostart entry for the installed program).
# usage: install_test.sh <cmake> <build folder> <source folder> <check-strings: 0|1>
set -u
# shellcheck source=../support/kept_output.sh
source "$(dirname "$0")/../support/kept_output.sh"
cmake=$1 build=$2 source=$3 check_strings=$4
: "${DISPLAY:?needs an X display}"

work=$(mktemp -d /tmp/vz-install-test.XXXXXX)
prefix="$work/my prefix"
pid=
cleanup() {
  local status=$?
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  keep_if_failed "$status" "$work" install_test
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
finish() {
  [ "$failed" = 0 ] && echo "install test passed"
  exit "$failed"
}

"$cmake" --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

app_id=com.orvelapps.VazizIvivize
for f in bin/vazizivivize bin/vazizivivize-console share/vazizivivize/ui/index.html \
         share/vazizivivize/ui/style.css \
         share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
         share/icons/hicolor/scalable/apps/vazizivivize.svg \
         share/doc/vazizivivize/copyright share/doc/vazizivivize/changelog.gz; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done
if command -v rsvg-convert >/dev/null; then
  for size in 16 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/vazizivivize.png
    [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "no ${size}px icon"
  done
fi
cmp -s "$source/ui/index.html" "$prefix/share/vazizivivize/ui/index.html" || fail "the installed page differs"
# Every script the page loads, as it is in the source tree.
scripts=$(grep -o '<script src="[^"]*"' "$source/ui/index.html" | sed 's/.*src="//; s/"$//')
[ -n "$scripts" ] || fail "the page names no scripts"
for s in $scripts; do
  cmp -s "$source/ui/$s" "$prefix/share/vazizivivize/ui/$s" || fail "ui/$s is not installed as in the source"
done
gzip -dc "$prefix/share/doc/vazizivivize/changelog.gz" | cmp -s - "$source/CHANGELOG.md" || fail "the changelog differs"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$prefix/share/doc/vazizivivize/copyright" || fail "the copyright file is not in Debian's form"
grep -q '^Copyright: [0-9]\{4\} Orvel Apps$' "$prefix/share/doc/vazizivivize/copyright" \
  || fail "copyright: $(grep '^Copyright' "$prefix/share/doc/vazizivivize/copyright")"
# Docks group the window with its launcher by the window's class.
grep -qx 'StartupWMClass=VazizIvivize' "$prefix/share/applications/$app_id.desktop" \
  || fail "the desktop entry names no StartupWMClass"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$prefix/share/applications/$app_id.desktop" 2>&1) || fail "desktop entry: $out"
  [ -z "$out" ] || fail "desktop entry warnings: $out"
fi
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" 2>&1) || fail "metainfo: $out"
fi
if [ "$check_strings" = 1 ]; then
  # Nothing of the build machine's folders in what is shipped.
  for f in bin/vazizivivize bin/vazizivivize-console; do
    if strings "$prefix/$f" | grep -F -e "$source" -e "$build" >"$work/paths"; then
      fail "$f holds paths of the build machine: $(head -3 "$work/paths")"
    fi
  done
fi

export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state \
  XDG_RUNTIME_DIR=$work/home/run APPDATA=$work/home/appdata ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cd /

version=$("$prefix/bin/vazizivivize" --version 2>&1)
[ "$version" = "VazizIvivize $(sed -n 's/^project(VazizIvivize VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] \
  || fail "--version printed: $version"
"$prefix/bin/vazizivivize" --help | grep -q '^Usage: vazizivivize' || fail "--help printed no usage"
# An unknown argument opens no window: the usage on standard error, status 2.
timeout 20 "$prefix/bin/vazizivivize" --bogus >"$work/bogus.out" 2>"$work/bogus.err"
status=$?
[ "$status" = 2 ] || fail "--bogus ended with status $status"
[ -s "$work/bogus.out" ] && fail "--bogus printed on standard output: $(cat "$work/bogus.out")"
grep -q '^vazizivivize: unknown argument: --bogus$' "$work/bogus.err" && grep -q '^Usage: vazizivivize' "$work/bogus.err" \
  || fail "--bogus printed: $(cat "$work/bogus.err")"

# No display: one line on standard error that says so, and a failure status.
env -u DISPLAY "$prefix/bin/vazizivivize" >"$work/nodisplay.out" 2>"$work/nodisplay.err"
status=$?
[ "$status" != 0 ] || fail "without a display the program ended with status 0"
[ "$(wc -l <"$work/nodisplay.err")" = 1 ] || fail "without a display: $(cat "$work/nodisplay.err")"
grep -q "VazizIvivize cannot start: cannot open the X display.*graphical session" "$work/nodisplay.err" \
  || fail "without a display: $(cat "$work/nodisplay.err")"

# The installed program, started from /, shows its page.
"$prefix/bin/vazizivivize" >"$work/program.log" 2>&1 &
pid=$!
window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^VazizIvivize$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  fail "the installed program showed no window"; cat "$work/program.log"; finish
fi
# The page's accent colour (its brand mark, the "Save settings" button)
# appears once the page is drawn; the window's background and WebKit's
# "Error opening file" page have none of it inside the window's accent border.
# A loaded machine may take half a minute to draw.
accent=0
for _ in $(seq 120); do
  import -window "$window" "$work/shot.png" 2>/dev/null
  accent=$(convert "$work/shot.png" -shave 4x4 -format %c histogram:info:- 2>/dev/null |
    sed -n 's/^ *\([0-9]*\): *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' |
    awk '$4 > $2 + 60 && $4 > 140 { n += $1 } END { print n + 0 }')
  [ "$accent" -gt 300 ] && break
  sleep 0.5
done
[ "$accent" -gt 300 ] || { fail "the page was not drawn ($accent accent pixels)"; cat "$work/program.log"; }
echo "page drawn: $accent accent pixels"
grep -i "error opening\|not found" "$work/program.log" && fail "the program reported a missing file"

# The bridge answers the page at its installed place: the "Launch at sign-in"
# switch at the window's bottom left writes the autostart entry.
eval "$(xdotool getwindowgeometry --shell "$window")"
entry=$XDG_CONFIG_HOME/autostart/VazizIvivize.desktop
for _ in $(seq 5); do
  xdotool mousemove --window "$window" 40 $((HEIGHT - 31)) click 1
  for _ in $(seq 40); do [ -f "$entry" ] && break; sleep 0.25; done
  [ -f "$entry" ] && break
done
if [ -f "$entry" ]; then
  grep -qxF "Exec=\"$prefix/bin/vazizivivize\"" "$entry" || fail "autostart entry: $(cat "$entry")"
else
  fail "the page's switch wrote no autostart entry (does the bridge answer?)"
fi
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end when asked"
pid=
finish
