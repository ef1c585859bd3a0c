#!/usr/bin/env bash
# Configures and builds one tree: tools/build.sh <folder> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$1; shift
cmake -S . -B "$tree" -G Ninja "$@" >/dev/null
cmake --build "$tree" -j "${JOBS:-$(nproc)}"
