#!/usr/bin/env bash
# Deployment benchmark (not a test): the time from "开始部署" to a running OpenClaw gateway with
# the local download mirror, and the program's peak memory meanwhile, over several fresh runs
# driven in chromium (see bench_road.mjs). Usage: bench/bench_road.sh [build dir] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-3}
bin="$build/src/vantrix"
[ -x "$bin" ] || { echo "missing $bin: build first (cmake --build $build)" >&2; exit 1; }
[ -d "$here/ui/node_modules/playwright-core" ] || { echo "missing the page's packages: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-bench-road-XXXXXX")
trap 'rm -rf "$work"' EXIT
node "$here/bench/bench_road.mjs" "$bin" "$here/ui" "$runs" "$work"
