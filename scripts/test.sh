#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# The test build accepts WebKit automation for the end-to-end tests, so it
# has a build folder of its own; the run script's build never does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVI_BUILD_DIR:-$here/build-test}
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DTOLVI_BUILD_TESTS=ON -DTOLVI_AUTOMATION=ON
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 900 -j"$(nproc)"
