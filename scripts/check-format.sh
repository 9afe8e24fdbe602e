#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format makes of it. Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
if [ "${1:-}" = "--fix" ]; then mode=(-i); fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' | xargs -0 clang-format "${mode[@]}"
else
  find src tests \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 clang-format "${mode[@]}"
fi
