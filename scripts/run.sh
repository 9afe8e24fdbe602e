#!/usr/bin/env bash
# Installs what the build needs, builds the program and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/setup.sh

build=${VANTRIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target vantrix
exec "$build/src/vantrix" "$@"
