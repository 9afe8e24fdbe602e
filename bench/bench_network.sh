#!/usr/bin/env bash
# Network benchmarks (not tests): download_to_file of a 512 MiB file from a loopback server,
# which writes and hashes it, against `curl -o` of the same address (no digest) and against
# `curl | tee FILE | openssl dgst -sha256` (the same work), and verify_local_file_hash of that
# file against `sha256sum` and `openssl dgst -sha256`. Runs are interleaved; prints the medians
# side by side. Usage: bench/bench_network.sh [build dir] [runs]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
size_mib=${VANTRIX_BENCH_SIZE_MIB:-512}
server_bin="$build/tests/network/network_bench_server"
client_bin="$build/tests/network/network_bench_client"
for b in "$server_bin" "$client_bin"; do
  [ -x "$b" ] || { echo "missing $b: build first (cmake --build $build)" >&2; exit 1; }
done
for tool in curl sha256sum openssl; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done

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

# The peer that does the download's whole work: receive, write and hash.
curl_hashed() { set -o pipefail; curl -s "$1" | tee "$2" | openssl dgst -sha256; }

ours_dl=(); curl_dl=(); tee_dl=(); ours_hash=(); sum_hash=(); ssl_hash=()
for i in $(seq "$runs"); do
  rm -f "$work/ours.bin" "$work/curl.bin"
  ours_dl+=("$(timed "$client_bin" download "$url" "$work/ours.bin")")
  curl_dl+=("$(timed curl -s -o "$work/curl.bin" "$url")")
  cmp -s "$work/ours.bin" "$work/source.bin" || { echo "download $i differs from the source" >&2; exit 1; }
  rm -f "$work/curl.bin"
  tee_dl+=("$(timed curl_hashed "$url" "$work/curl.bin")")
  cmp -s "$work/curl.bin" "$work/source.bin" || { echo "curl | tee $i differs from the source" >&2; exit 1; }
  ours_hash+=("$(timed "$client_bin" hash "$work/source.bin")")
  sum_hash+=("$(timed sha256sum "$work/source.bin")")
  ssl_hash+=("$(timed openssl dgst -sha256 "$work/source.bin")")
done

med() { printf '%s\n' "$@" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf '| %s | %.3f | %.3f | %s |\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
m_ours_dl=$(med "${ours_dl[@]}")
m_ours_hash=$(med "${ours_hash[@]}")

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
echo "| ${size_mib} MiB, median of $runs | Vantrix (s) | reference (s) | ratio |"
echo "|---|---|---|---|"
row "download_to_file vs curl -o (no digest)" "$m_ours_dl" "$(med "${curl_dl[@]}")"
row "download_to_file vs curl \| tee \| openssl dgst -sha256" "$m_ours_dl" "$(med "${tee_dl[@]}")"
row "verify_local_file_hash vs sha256sum" "$m_ours_hash" "$(med "${sum_hash[@]}")"
row "verify_local_file_hash vs openssl dgst -sha256" "$m_ours_hash" "$(med "${ssl_hash[@]}")"
