#!/usr/bin/env bash
# Runs the WinHTTP update-check tests under Wine against the local HTTPS
# test server (tests/integration/update_server.py), which this script starts
# for the run and ends afterwards.
# usage: update_https_test.sh <vz_update_https_tests.exe>
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
python3 "$here/../integration/update_server.py" --dir "$dir" --lifetime 600 >"$dir/server.log" 2>&1 &
server=$!
for _ in $(seq 600); do [ -f "$dir/ready.json" ] && break; sleep 0.05; done
[ -f "$dir/ready.json" ] || { echo "the test server did not start"; cat "$dir/server.log"; exit 1; }
export VZ_UPDATE_SERVER_DIR="Z:${dir//\//\\}"
# Without the authority first: Wine's chain engine keeps the root store it
# first reads, so trusting it later in the same program would not be seen.
"$here/wine_run.sh" "$1" --gtest_filter='WinHttpUntrusted.*' || exit 1
"$here/wine_run.sh" "$1" --gtest_filter='WinHttpUpdate.*'
