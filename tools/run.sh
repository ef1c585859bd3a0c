#!/usr/bin/env bash
# Builds the programs and starts Veltrom.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DDOV_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Veltrom is a desktop program and there is no display here (DISPLAY is not set)." >&2
  echo "Run this command in a desktop session, or under a virtual display: xvfb-run -a bash tools/run.sh" >&2
  exit 1
fi
exec ./build/Veltrom "$@"
