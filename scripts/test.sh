#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVI_BUILD_DIR:-$here/build}
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DTOLVI_BUILD_TESTS=ON
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 900 -j"$(nproc)"
