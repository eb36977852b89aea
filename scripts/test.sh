#!/usr/bin/env bash
# test.sh: installs what is missing, then builds and runs every test through
# the workflow presets of CMakePresets.json:
#   release   the normal build (warnings as errors): unit, replay, tool,
#             window and slow tests; the benchmarks are built so that they
#             keep compiling;
#   sanitize  a clang build with AddressSanitizer and UndefinedBehaviorSanitizer
#             (no recovery): the unit, replay and tool tests and the fuzz
#             targets over their seed corpora and crash fixtures;
#   fuzz      the same build: each fuzz target for about a minute from a
#             fixed seed;
#   web       the browser build (scripts/web.sh test): the unit tests under
#             node, the node replay tool against the native one, and the page
#             in headless Chromium.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh" test
# The browser's and the TURN server's packages too: some native tests drive
# Chromium or coturn, and the browser stage runs last.
bash "$top/scripts/web.sh" deps
cd "$top"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

for preset in release sanitize fuzz; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done
echo "== web"
bash "$top/scripts/web.sh" test
echo "== all tests passed"
