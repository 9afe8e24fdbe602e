#!/usr/bin/env bash
# Network benchmarks (not tests): download_to_file of a 512 MiB file from a loopback server
# against `curl -o` of the same address, and verify_local_file_hash of that file against
# `sha256sum`. Prints the medians side by side. Usage: bench/bench_network.sh [build dir] [runs]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
size_mib=${VANTRIX_BENCH_SIZE_MIB:-512}
server_bin="$build/tests/network/network_bench_server"
client_bin="$build/tests/network/network_bench_client"
for b in "$server_bin" "$client_bin"; do
  [ -x "$b" ] || { echo "missing $b: build first (cmake --build $build)" >&2; exit 1; }
done
command -v curl >/dev/null && command -v sha256sum >/dev/null || { echo "needs curl and sha256sum" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-bench-XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/source.bin"
mkfifo "$work/stdin"
"$server_bin" "$work/source.bin" < "$work/stdin" > "$work/port" &
server_pid=$!
exec 3>"$work/stdin"  # the server runs until this closes
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
url="http://127.0.0.1:$port/source.bin"

now() { date +%s.%N; }
timed() { local s e; s=$(now); "$@" >/dev/null 2>&1; e=$(now); awk -v s="$s" -v e="$e" 'BEGIN { printf "%.4f\n", e - s }'; }
median() { sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

ours_dl=(); curl_dl=(); ours_hash=(); sum_hash=()
for i in $(seq "$runs"); do
  rm -f "$work/ours.bin" "$work/curl.bin"
  ours_dl+=("$(timed "$client_bin" download "$url" "$work/ours.bin")")
  curl_dl+=("$(timed curl -s -o "$work/curl.bin" "$url")")
  cmp -s "$work/ours.bin" "$work/source.bin" || { echo "download $i differs from the source" >&2; exit 1; }
  ours_hash+=("$(timed "$client_bin" hash "$work/source.bin")")
  sum_hash+=("$(timed sha256sum "$work/source.bin")")
done

m_ours_dl=$(printf '%s\n' "${ours_dl[@]}" | median)
m_curl_dl=$(printf '%s\n' "${curl_dl[@]}" | median)
m_ours_hash=$(printf '%s\n' "${ours_hash[@]}" | median)
m_sum_hash=$(printf '%s\n' "${sum_hash[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "| ${size_mib} MiB, median of $runs | Vantrix (s) | reference (s) | ratio |"
echo "|---|---|---|---|"
printf '| download_to_file vs curl -o | %.3f | %.3f | %s |\n' "$m_ours_dl" "$m_curl_dl" "$(ratio "$m_ours_dl" "$m_curl_dl")"
printf '| verify_local_file_hash vs sha256sum | %.3f | %.3f | %s |\n' "$m_ours_hash" "$m_sum_hash" "$(ratio "$m_ours_hash" "$m_sum_hash")"
