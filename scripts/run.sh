#!/usr/bin/env bash
# Installs what the build needs, builds the program (with its embedded page) and starts it:
# the window where there is a display, else the loopback page transport, whose address
# (with its access token) is printed for a browser. Extra arguments go to the program.
#
# When no download service is configured (VANTRIX_CDN_BASE_URL and VANTRIX_NODE_OFFICIAL_BASE_URL
# not in the environment, no download service set in the build), it first builds (or finds in
# its cache) the local download mirror of tools/mirror/, serves it on 127.0.0.1 and points the
# program at it, so a whole deployment runs on this machine. VANTRIX_LOCAL_MIRROR=1 forces the
# mirror, VANTRIX_LOCAL_MIRROR=0 never starts it. VANTRIX_FAKE_USAGE=1 also starts the fake
# usage-report service (its record: the "eventsUrl" it prints). Whatever this script started
# is stopped by its pid when the program ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
trap 'exit 130' INT
trap 'exit 143' TERM

bash scripts/setup.sh
# The Node.js the set-up chose leads PATH for the build, the tests and the services below.
node_bin=$(bash scripts/node-env.sh 2>/dev/null) || node_bin=$(bash scripts/node-env.sh)
export PATH="$node_bin:$PATH"

build=${VANTRIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target vantrix

# A first mirror build downloads about 200 MB from the npm registry and runs one npm install;
# later runs find it in the cache. Waiting is bounded all the same.
readonly SERVICE_START_LIMIT_SECONDS=2700
readonly STOP_GRACE_SECONDS=5

state=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-run.XXXXXX")
program_pid=
started_pids=()

# The program first, then the services in the order they were started.
stop_started() {
  local pid i
  for pid in ${program_pid:+"$program_pid"} "${started_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || continue
    for ((i = 0; i < STOP_GRACE_SECONDS * 10; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  program_pid=
  started_pids=()
  rm -rf "$state"
}
trap stop_started EXIT

# Starts one of the loopback services (tools/mirror, tools/fakes), waits for its JSON start
# line and exports the VANTRIX_* variables of its "env" member. Its own messages go to the
# terminal.
start_service() {
  local name=$1
  shift
  local out="$state/$name.json"
  # The file exists before the service starts, and is read only once its first line is whole:
  # the service writes its start line with one write, ending in a line break.
  : >"$out"
  node "$@" >>"$out" &
  local pid=$!
  started_pids+=("$pid")
  local waited=0
  until [ "$(wc -l <"$out")" -ge 1 ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run.sh: the $name service ended before it was ready" >&2
      exit 1
    fi
    if ((waited >= SERVICE_START_LIMIT_SECONDS * 5)); then
      echo "run.sh: the $name service was not ready within $SERVICE_START_LIMIT_SECONDS s" >&2
      exit 1
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
  if ! head -n 1 "$out" | node -e 'JSON.parse(require("fs").readFileSync(0, "utf8"))' 2>/dev/null; then
    echo "run.sh: the $name service's start line is not the JSON record it should be: $(head -n 1 "$out")" >&2
    exit 1
  fi
  local line
  while IFS= read -r line; do
    export "${line?}"
  done < <(head -n 1 "$out" | node -e '
    const ready = JSON.parse(require("fs").readFileSync(0, "utf8"));
    for (const [k, v] of Object.entries(ready.env ?? {}))
      if (/^VANTRIX_[A-Z0-9_]+$/.test(k) && !/[\r\n]/.test(v)) console.log(`${k}=${v}`);')
  head -n 1 "$out" | node -e '
    const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
    const what = r.versions ? ` (Node.js ${r.versions.node}, OpenClaw ${r.versions.openclaw})` : "";
    const extra = r.eventsUrl ? `; what it received: ${r.eventsUrl}` : "";
    console.error(`run.sh: local ${r.service} service on ${r.baseUrl}${what}, pid ${r.pid}${extra}`);'
}

download_service_configured() {
  if [ -n "${VANTRIX_CDN_BASE_URL+set}" ] || [ -n "${VANTRIX_NODE_OFFICIAL_BASE_URL+set}" ]; then return 0; fi
  local built
  built=$(sed -n 's/^VANTRIX_CDN_BASE_URL:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  [ -n "$built" ]
}

case "${VANTRIX_LOCAL_MIRROR:-auto}" in
  1) use_mirror=1 ;;
  0) use_mirror=0 ;;
  auto) if download_service_configured; then use_mirror=0; else use_mirror=1; fi ;;
  *) echo "run.sh: VANTRIX_LOCAL_MIRROR is 0, 1 or unset, not '$VANTRIX_LOCAL_MIRROR'" >&2; exit 2 ;;
esac

if [ "$use_mirror" = 1 ]; then
  echo "run.sh: no download service configured: using the local mirror (a first build takes a few minutes)" >&2
  # No test update: a demo offers no self-update.
  start_service mirror tools/mirror/mirror.mjs serve --no-app
fi
if [ "${VANTRIX_FAKE_USAGE:-0}" = 1 ]; then
  start_service usage tools/fakes/usage.mjs
fi

args=("$@")
if [ ${#args[@]} -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display: serving the page on 127.0.0.1; open the address below in a browser" >&2
  args=(--serve)
fi
# In the background, so that a signal to this script reaches its trap at once and the program
# is then stopped by its pid like the rest.
"$build/src/vantrix" "${args[@]}" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"
