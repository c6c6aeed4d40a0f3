# A failed test's work folder kept for whoever reads the failure. Sourced.
# keep_if_failed <exit status> <folder> <name>: when the status is not 0 and
# VZ_KEPT_DIR is set, the folder's files and folders are copied to
# $VZ_KEPT_DIR/<name>-<process id> (sockets and pipes left out), so a later
# run never overwrites them, and the test's output names where.
keep_if_failed() {
  local status=$1 folder=$2 name=$3
  [ "$status" -ne 0 ] && [ -n "${VZ_KEPT_DIR:-}" ] && [ -d "$folder" ] || return 0
  local to="$VZ_KEPT_DIR/$name-$$"
  mkdir -p "$to" || return 0
  (cd "$folder" && find . -type d -print0 | (cd "$to" && xargs -0 -r mkdir -p))
  (cd "$folder" && find . -type f -print0 | xargs -0 -r cp --parents -t "$to" 2>/dev/null)
  echo "[kept] $folder in $to"
}
