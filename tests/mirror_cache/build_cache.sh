#!/usr/bin/env bash
# Builds the mirror's cache or finds it built (the mirror's own lock makes a second builder wait).
# A cache that cannot be built is a skip (77) on a developer's machine and a failure under CI.
set -uo pipefail
"$@"
rc=$?
if [ "$rc" -eq 0 ]; then exit 0; fi
echo "the local mirror's cache could not be built (exit $rc)" >&2
if [ -n "${CI:-}" ]; then exit 1; fi
exit 77
