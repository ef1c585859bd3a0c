#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 20) from its seed corpus, as many at once as there are cores. A crash fails
# the command.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "${JOBS:-$(nproc)}"

run_one() {
  local target=$1 seconds=$2 name work
  name=$(basename "$target")
  work=$(mktemp -d)
  cp -r "fuzz/corpus/${name#fuzz_}/." "$work/" 2>/dev/null || true
  if "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    echo "fuzz $name: $(grep -E '^Done' "$work.log" | tail -1)"
    rm -rf "$work" "$work.log"
  else
    echo "fuzz $name FAILED:"; tail -60 "$work.log"
    rm -rf "$work" "$work.log"
    return 1
  fi
}
export -f run_one
ls build-fuzz/fuzz_* 2>/dev/null | xargs -r -P "${JOBS:-$(nproc)}" -I{} bash -c 'run_one "$@"' _ {} "$seconds"
