#!/usr/bin/env bash
# Installs what the build needs, builds everything with warnings as errors and runs every
# suite under CTest. Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/setup.sh
# The Node.js the set-up chose leads PATH for the build, the tests and the services below.
node_bin=$(bash scripts/node-env.sh 2>/dev/null) || node_bin=$(bash scripts/node-env.sh)
export PATH="$node_bin:$PATH"

build=${VANTRIX_BUILD_DIR:-build}
# The fast C++ suites run a second time, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in "$build/sanitize" (label "sanitize"); VANTRIX_SANITIZER_TESTS=OFF leaves that build out.
sanitizer_tests=${VANTRIX_SANITIZER_TESTS:-ON}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRIX_WERROR=ON -DVANTRIX_SANITIZER_TESTS="$sanitizer_tests"
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
