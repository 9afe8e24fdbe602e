#!/usr/bin/env bash
# Child-process benchmark (not a test): the process runner's captured run of a command (its own
# session, locked pseudo-terminal, death signal, output through two pipes) against posix_spawn of
# the same command with its output read through two pipes, run by run and interleaved in one
# process, first as the program is and then with 160 MiB of its memory touched. Prints the medians
# of wall time and of the program's own processor time per run, and the ratio of the wall times.
# Usage: bench/bench_spawn.sh [build dir] [runs] [grown MiB]
set -euo pipefail

build=${1:-build}
runs=${2:-201}
grow=${3:-160}
driver="$build/tests/platform/spawn_bench"
[ -x "$driver" ] || { echo "missing $driver: build first (cmake --build $build)" >&2; exit 1; }
for cmd in "$(command -v true)" "$(command -v git) --version"; do
  echo "== $cmd"
  # shellcheck disable=SC2086
  "$driver" "$runs" "$grow" $cmd
done
