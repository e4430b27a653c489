#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite;
# then runs each fuzz target for a short smoke time (build-fuzz/, clang) and
# the unit and integration tests once more under ASan+UBSan
# (build-asan-ubsan/). The test build accepts WebKit automation for the
# end-to-end tests, so it has a build folder of its own; the run script's
# build never does. Every stage is a CTest run and the first that fails ends
# the script, so the output always ends with a CTest summary.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVI_BUILD_DIR:-$here/build-test}
jobs=$(nproc)
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DTOLVI_BUILD_TESTS=ON -DTOLVI_AUTOMATION=ON
cmake --build "$build"
(cd "$build" && ctest --output-on-failure --timeout 900 -j"$jobs")

cd "$here"
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz -j"$jobs"

cmake --preset asan-ubsan
cmake --build --preset asan-ubsan
ctest --preset asan-ubsan -j"$jobs"
