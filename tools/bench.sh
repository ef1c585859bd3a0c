#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them all, or those named on the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DDOV_TESTS=OFF -DDOV_BENCH=ON
export QT_QPA_PLATFORM=offscreen
if [ $# -gt 0 ]; then targets=("$@"); else targets=(); for b in build-bench/bench_*; do [ -x "$b" ] && targets+=("$(basename "$b")"); done; fi
for t in "${targets[@]}"; do
  echo "== $t"
  "build-bench/$t"
done
