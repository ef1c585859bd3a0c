#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them all, or those named on the command line
# (with or without their bench_ prefix).
# The altimeter program's benchmark draws on a real X server (Xvfb) when xvfb-run is there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DDOV_TESTS=OFF -DDOV_BENCH=ON
if [ $# -gt 0 ]; then targets=("$@"); else targets=(); for b in build-bench/bench_*; do [ -x "$b" ] && targets+=("$(basename "$b")"); done; fi
for t in "${targets[@]}"; do
  t=bench_${t#bench_}  # "veltrom" or "bench_veltrom"
  echo "== $t"
  if [ "$t" = bench_veltrom ] && command -v xvfb-run >/dev/null; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "build-bench/$t"
  else
    QT_QPA_PLATFORM=offscreen "build-bench/$t"
  fi
done
