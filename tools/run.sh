#!/usr/bin/env bash
# Builds the programs and starts Veltrom with a simulated altimeter (tools/altsim) linked
# as COM1 in a private ports folder: a free-running altimeter at a few replies per second,
# so the read-outs and the chart move at once. The simulator ends with Veltrom.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
# Said before the build, which takes minutes; deps.sh has installed xvfb-run by now.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Veltrom is a desktop program and there is no display here (DISPLAY is not set)." >&2
  echo "Run this command in a desktop session, or under a virtual display: xvfb-run -a bash tools/run.sh" >&2
  exit 1
fi
bash tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DDOV_TESTS=OFF

ports=$(mktemp -d "${TMPDIR:-/tmp}/veltrom-ports.XXXXXX")
altsim_pid=
cleanup() {
  if [ -n "$altsim_pid" ]; then
    kill "$altsim_pid" 2>/dev/null || true
    wait "$altsim_pid" 2>/dev/null || true
  fi
  rm -rf "$ports"
}
trap cleanup EXIT

./build/altsim --ports "$ports" --port 1 --rate 4 --nodes ABCDEFGH --out-of-gate 0.05 &
altsim_pid=$!
for _ in $(seq 100); do
  [ -e "$ports/COM1" ] && break
  sleep 0.05
done
if [ ! -e "$ports/COM1" ]; then
  echo "The simulated altimeter did not start." >&2
  exit 1
fi
DOVRANE_PORTS_DIR="$ports" ./build/Veltrom "$@"
