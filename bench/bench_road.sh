#!/usr/bin/env bash
# Deployment benchmark (not a test): the road from "开始部署" to a running OpenClaw gateway with
# the local download mirror, step by step beside the same steps by hand, with the processor time
# of the program, the page and OpenClaw, over several fresh runs (see bench_road.mjs).
# Usage: bench/bench_road.sh [build dir] [runs] [browser|window]
#   browser: `vantrix --serve` driven in chromium; window: the real GTK window under Xvfb,
#   driven through WebKitWebDriver (Debian's webkit2gtk-driver).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-3}
mode=${3:-browser}
bin="$build/src/vantrix"
[ -x "$bin" ] || { echo "missing $bin: build first (cmake --build $build)" >&2; exit 1; }
[ -d "$here/ui/node_modules/playwright-core" ] || { echo "missing the page's packages: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-bench-road-XXXXXX")
trap 'rm -rf "$work"' EXIT
case "$mode" in
  browser) node "$here/bench/bench_road.mjs" "$bin" "$here/ui" "$runs" "$work" browser ;;
  window)
    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
      node "$here/bench/bench_road.mjs" "$bin" "$here/ui" "$runs" "$work" window ;;
  *) echo "mode must be browser or window, not $mode" >&2; exit 2 ;;
esac
