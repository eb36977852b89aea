#!/usr/bin/env bash
# test.sh: installs what is missing, then builds and runs every test:
#   1. the normal build (warnings as errors): unit, replay, tool and
#      window tests (the window test runs the real game under Xvfb), and the
#      benchmarks are built so that they keep compiling;
#   2. a clang build with AddressSanitizer and UndefinedBehaviorSanitizer
#      (no recovery): the same unit, replay and tool tests, the fuzz targets
#      over their seed corpora and crash fixtures, then each fuzz target for
#      about a minute from a fixed seed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh" test
jobs=$(nproc)

echo "== normal build"
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKORVASTRUM_WERROR=ON -DKORVASTRUM_BENCH=ON >/dev/null
cmake --build "$top/build/release" -j"$jobs"
ctest --test-dir "$top/build/release" --output-on-failure -j"$jobs"

echo "== sanitizer build"
CC=clang CXX=clang++ cmake -S "$top" -B "$top/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKORVASTRUM_WERROR=ON -DKORVASTRUM_SANITIZE=ON -DKORVASTRUM_FUZZ=ON >/dev/null
cmake --build "$top/build/sanitize" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build/sanitize" --output-on-failure -j"$jobs" -LE window

echo "== bounded fuzzing, about a minute per reader"
bash "$top/fuzz/run_campaign.sh" "$top/build/sanitize" 60

echo "== all tests passed"
