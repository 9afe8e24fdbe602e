#!/usr/bin/env bash
# Status check benchmark (not a test): the processor one `check_gateway_status` costs the program
# on a machine with many processes of the user. `status_bench` (tests/gateway/bench) deploys the
# fake OpenClaw in a temporary HOME, starts N idle processes beside its gateway, and runs the
# check through the command table, first with the program's own start holding the port (the
# recorded start), then with the service stand-in's main process holding it (one `systemctl
# --user show` per check, its processor counted apart); one walk of every process's descriptors
# is timed for comparison. Every process it starts is ended by its pid.
# Usage: bench/bench_status.sh [build dir] [processes] [checks] [runs]
set -euo pipefail

build=${1:-build}
processes=${2:-500}
checks=${3:-40}
runs=${4:-3}
tool="$build/tests/gateway/status_bench"
[ -x "$tool" ] || { echo "missing $tool: build first (cmake --build $build --target status_bench)" >&2; exit 1; }
command -v node >/dev/null || { echo "needs node on PATH (the fake OpenClaw)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
for run in $(seq 1 "$runs"); do
  echo "run $run"
  TMPDIR="$work" "$tool" "$processes" "$checks"
  echo
done
