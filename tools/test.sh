#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# test and each fuzz target (for a bounded time). Any failure fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

jobs=${JOBS:-$(nproc)}
# clang (which the fuzz build needs anyway) compiles the sanitizer build in about half the
# time g++ takes and links smaller programs. CC/CXX choose another compiler; a build folder
# keeps the compiler it was first configured with.
CC=${CC:-clang} CXX=${CXX:-clang++} \
  bash tools/build.sh build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DDOV_SANITIZE=ON

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
# The fuzz targets run first so that the test summary closes the output. FUZZ_SECONDS sets
# each target's time; without it the fuzz run takes about a minute on any number of cores.
bash tools/fuzz.sh ${FUZZ_SECONDS:+"$FUZZ_SECONDS"}
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
