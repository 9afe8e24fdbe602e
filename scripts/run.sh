#!/usr/bin/env bash
# Installs what the build needs, builds the program (with its embedded page) and starts it:
# the window where there is a display, else the loopback page transport, whose address
# (with its access token) is printed for a browser. Extra arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/setup.sh

build=${VANTRIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target vantrix

if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: serving the page on 127.0.0.1; open the address below in a browser" >&2
  exec "$build/src/vantrix" --serve
fi
exec "$build/src/vantrix" "$@"
