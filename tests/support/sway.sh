# A headless sway for the Wayland tests, started by the test itself. Sourced.
#
# sway refuses to run as root, so as root it runs as the user "nobody" (with
# setpriv), with a runtime folder of its own that this user owns; as any
# other user it runs as that user. WLR_BACKENDS=headless gives it a virtual
# output, WLR_RENDERER=pixman draws in software, WLR_LIBINPUT_NO_DEVICES lets
# it start with no input device (the program's virtual ones come later).
#
# start_sway <folder>: starts it with <folder> as its home and runtime
# folder's parent, and sets SWAY_SOCKET (the Wayland socket's full path, for
# WAYLAND_DISPLAY), SWAYSOCK (its IPC socket, for swaymsg) and sway_pid.
# stop_sway: ends it.

start_sway() {
  local base=$1
  chmod 755 "$base"
  mkdir -p "$base/sway-run"
  chmod 700 "$base/sway-run"
  printf 'output HEADLESS-1 resolution 800x600\nseat seat0 hide_cursor 0\n' >"$base/sway-config"
  chmod 644 "$base/sway-config"
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$base/sway-run"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  env -i PATH=/usr/bin:/bin HOME="$base" XDG_RUNTIME_DIR="$base/sway-run" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_user[@]}" sway -c "$base/sway-config" >"$base/sway.log" 2>&1 &
  sway_pid=$!
  SWAY_SOCKET= SWAYSOCK=
  for ((i = 0; i < 400; i++)); do
    SWAY_SOCKET=$(ls "$base"/sway-run/wayland-[0-9] 2>/dev/null | head -n 1)
    SWAYSOCK=$(ls "$base"/sway-run/sway-ipc.*.sock 2>/dev/null | head -n 1)
    [ -n "$SWAY_SOCKET" ] && [ -n "$SWAYSOCK" ] && SWAYSOCK=$SWAYSOCK swaymsg -t get_version >/dev/null 2>&1 && break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.05
  done
  export SWAYSOCK
  [ -n "$SWAY_SOCKET" ] && kill -0 "$sway_pid" 2>/dev/null
}

stop_sway() {
  [ -n "${sway_pid:-}" ] && kill "$sway_pid" 2>/dev/null
  [ -n "${sway_pid:-}" ] && wait "$sway_pid" 2>/dev/null
  sway_pid=
}
