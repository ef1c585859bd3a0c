#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus, as many at
# once as there are cores. A crash fails the command.
#   tools/fuzz.sh SECONDS   runs each target for SECONDS.
#   tools/fuzz.sh           runs all targets in about FUZZ_BUDGET seconds of wall time
#                           (default 60): the targets share budget x cores seconds, each
#                           between 5 and 60 seconds, so more cores fuzz each target longer.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${FUZZ_TREE:-build-fuzz}
jobs=${JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S fuzz -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree" -j "$jobs"

mapfile -t targets < <(find "$tree" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $tree" >&2
  exit 1
fi
if [ $# -ge 1 ]; then
  seconds=$1
else
  budget=${FUZZ_BUDGET:-60}
  seconds=$(( budget * jobs / ${#targets[@]} ))
  seconds=$(( seconds < 5 ? 5 : seconds > 60 ? 60 : seconds ))
fi
echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at once"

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
printf '%s\n' "${targets[@]}" | xargs -r -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds"
