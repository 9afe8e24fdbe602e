#!/usr/bin/env bash
# Argument benchmarks (not tests): calls with many argument keys through `vantrix --serve`, as
# the page's transport receives them. For each size, a `greet` call whose JSON body holds N
# extra keys ({"name":"x","k0000000":0,...}) is timed from the first byte sent to its answer
# (curl's total time), and, while one such call is in flight, a small `get_app_version` call
# on another connection is timed as well: that one shows whether a big call holds up the rest.
# Prints the medians. Then 256 uploads announce 4 MiB bodies each and send 1 KiB of them: the
# program's resident memory, the uploads refused with 503 and the time of a small call on a
# new connection meanwhile are printed. Usage: bench/bench_args.sh [build dir] [runs] [sizes...]
#
# The program runs with a temporary HOME and XDG folders and is stopped by its pid at the end.
set -euo pipefail

build=${1:-build}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 30000 100000 300000)
program="$build/src/vantrix"
[ -x "$program" ] || { echo "missing $program: build first (cmake --build $build)" >&2; exit 1; }
for tool in curl node; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-bench-XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/tmp" "$work/config" "$work/data" "$work/cache" "$work/state"
env -i PATH="/usr/bin:/bin" HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" \
  VANTRIX_REGISTRY_ROOT="$work/registry" "$program" --serve > "$work/address" 2> "$work/stderr" &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/address" ] && break; sleep 0.05; done
address=$(head -n1 "$work/address")
[ -n "$address" ] || { echo "the program printed no address" >&2; cat "$work/stderr" >&2; exit 1; }
base=${address%%/\?token=*}
token=${address##*token=}

# The body of N extra keys; a key is 8 bytes, so 300,000 keys make about 3.6 MB.
make_body() {
  node -e 'const n = Number(process.argv[1]); const parts = [`"name":"x"`];
    for (let i = 0; i < n; i++) parts.push(`"k${String(i).padStart(7, "0")}":0`);
    process.stdout.write(`{${parts.join(",")}}`);' "$1" > "$2"
}

# Seconds from the first byte sent to the whole answer; the answer must be the command's own.
call() {
  local out
  out=$(curl -s --max-time 600 -o "$work/answer-$1" -w '%{time_total}' -H "X-Vantrix-Token: $token" \
    -H 'Content-Type: application/json' --data-binary "@$2" "$base/ipc/$1")
  grep -q '"ok"' "$work/answer-$1" || { echo "$1 answered: $(head -c 200 "$work/answer-$1")" >&2; exit 1; }
  echo "$out"
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
med() { printf '%s\n' "$@" | median; }

echo '{}' > "$work/small.json"
printf '| keys | body (MB) | big call (s) | small call meanwhile (s) |\n|---|---|---|---|\n'
for n in "${sizes[@]}"; do
  make_body "$n" "$work/big.json"
  mb=$(awk -v b="$(stat -c %s "$work/big.json")" 'BEGIN { printf "%.2f", b / 1048576 }')
  big=(); small=()
  for _ in $(seq "$runs"); do
    big+=("$(call greet "$work/big.json")")
    # A second big call in flight, then the small one: it should not wait for the first.
    call greet "$work/big.json" > "$work/overlapped" &
    overlapped=$!
    sleep 0.05
    small+=("$(call get_app_version "$work/small.json")")
    wait "$overlapped"
  done
  printf '| %s | %s | %.3f | %.3f |\n' "$n" "$mb" "$(med "${big[@]}")" "$(med "${small[@]}")"
done

# Slow uploads: each announces the largest body and sends a little of it, then waits.
uploads=256
rss_of() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status"; }
rss_before=$(rss_of)
node -e '
const net = require("net");
const [port, token, count] = [Number(process.argv[1]), process.argv[2], Number(process.argv[3])];
const head = `POST /ipc/greet HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Vantrix-Token: ${token}\r\n` +
  `Content-Length: ${4 * 1024 * 1024}\r\n\r\n` + " ".repeat(1024);
let refused = 0;
for (let i = 0; i < count; i++) {
  const s = net.connect(port, "127.0.0.1", () => s.write(head));
  s.on("data", (d) => { if (d.toString().startsWith("HTTP/1.1 503")) refused++; });
  s.on("error", () => {});
}
setTimeout(() => { console.log(refused); process.exit(0); }, 8000);
' "${base##*:}" "$token" "$uploads" > "$work/refused" &
uploader=$!
sleep 4
rss=$(rss_of)
meanwhile=$(curl -s --max-time 30 -o /dev/null -w '%{time_total} %{http_code}' -H "X-Vantrix-Token: $token" \
  -H 'Content-Type: application/json' --data-binary '{}' "$base/ipc/get_app_version" || true)
wait "$uploader"
printf '\n| %s uploads announcing 4 MiB, 1 KiB sent each | resident memory before, meanwhile (MiB) | refused with 503 | small call meanwhile (s, status) |\n' "$uploads"
printf '|---|---|---|---|\n| | %s, %s | %s | %s |\n' "$rss_before" "$rss" "$(cat "$work/refused")" "$meanwhile"
