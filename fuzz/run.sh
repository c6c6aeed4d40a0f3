#!/bin/sh
# Builds the JSON reader's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a while.
#   fuzz/run.sh [seconds]        default 60
# Seeds come from the JSONTestSuite cases in tests/json/testdata; the growing
# corpus is kept in build/fuzz/corpus, crashes land in build/fuzz/.
set -eu
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
out="${VZ_FUZZ_DIR:-$root/build/fuzz}"
testdata="${VZ_TESTDATA_DIR:-$root/tests/json/testdata}"
cxx="${CXX_FUZZ:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz/run.sh: $cxx not found (install clang)" >&2
  exit 2
fi

mkdir -p "$out/corpus" "$out/seeds"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$here/json_fuzz.cpp" "$root/src/json/json.cpp" -o "$out/json_fuzz"

# Seeds: each suite case once per reading mode (the first byte picks it),
# made on the first run only.
if [ -d "$testdata/jsontestsuite/test_parsing" ] && [ -z "$(ls -A "$out/seeds")" ]; then
  for f in "$testdata"/jsontestsuite/test_parsing/*.json; do
    name="$(basename "$f" .json)"
    { printf '\000'; cat "$f"; } >"$out/seeds/strict_$name"
    { printf '\001'; cat "$f"; } >"$out/seeds/nonfinite_$name"
  done
fi

cd "$out"
exec ./json_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" corpus seeds
