#!/usr/bin/env bash
# Builds the local download mirror's archives into the cache (or finds them there) without
# serving them. Options as for `mirror.mjs build`; prints one JSON line with the outcome.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/mirror.mjs" build "$@"
