#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVI_BUILD_DIR:-$here/build}
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -G Ninja
cmake --build "$build" --target tolvi-desktop
exec "$build/src/tolvi-desktop"
