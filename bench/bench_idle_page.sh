#!/usr/bin/env bash
# Idle page benchmark (not a test): starts the real window under Xvfb on the first-run home page,
# touches nothing, and every 10 s samples the WebKit web process's resident memory and processor
# time (utime + stime) and the program's own resident memory, for the given number of minutes.
#
#   bench/bench_idle_page.sh [vantrix binary] [minutes] [csv out]
#
# The CSV has one line a sample: seconds since start, web process RSS (KiB), its RssAnon (KiB),
# its utime+stime (clock ticks), program RSS (KiB), one-minute machine load. A summary follows at
# the end on standard error. Everything it starts (Xvfb, the program) it stops by its pid; the
# web processes end with the program.
set -euo pipefail
bin=${1:-build/src/vantrix}
minutes=${2:-30}
out=${3:-/dev/stdout}
[ -x "$bin" ] || { echo "missing $bin: build first" >&2; exit 1; }
bin=$(realpath "$bin")
period=10
samples=$((minutes * 60 / period))
tick=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-bench-idle-XXXXXX")
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp VANTRIX_REGISTRY_ROOT=$work/registry
export WEBKIT_DISABLE_DMABUF_RENDERER=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# Xvfb picks a free display itself and writes its number to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
display=""
for _ in $(seq 1 100); do
  display=$(cat "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# A private session bus for the program; the bus daemon ends when the program does.
eval "$(dbus-launch --sh-syntax --exit-with-x11)"
"$bin" >"$work/vantrix.log" 2>&1 &
app_pid=$!

# The web process is a descendant of the program (possibly under a sandbox helper).
descendants() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
web_pid=""
for _ in $(seq 1 300); do
  for p in $(descendants "$app_pid"); do
    if [ "$(cat /proc/"$p"/comm 2>/dev/null)" = "WebKitWebProces" ]; then web_pid=$p; break; fi
  done
  [ -n "$web_pid" ] && break
  sleep 0.1
done
[ -n "$web_pid" ] || { cat "$work/vantrix.log" >&2; echo "no WebKit web process" >&2; exit 1; }

status_kib() { awk -v k="$2:" '$1 == k { print $2 }' /proc/"$1"/status; }
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' /proc/"$1"/stat; }

echo "seconds,web_rss_kib,web_anon_kib,web_cpu_ticks,app_rss_kib,load1" >"$out"
start=$(date +%s)
for i in $(seq 0 "$samples"); do
  kill -0 "$web_pid" 2>/dev/null || { echo "the web process ended at sample $i" >&2; exit 1; }
  now=$(($(date +%s) - start))
  echo "$now,$(status_kib "$web_pid" VmRSS),$(status_kib "$web_pid" RssAnon),$(cpu_ticks "$web_pid"),$(status_kib "$app_pid" VmRSS),$(cut -d' ' -f1 /proc/loadavg)" >>"$out"
  [ "$i" -lt "$samples" ] && sleep $((start + (i + 1) * period - $(date +%s)))
done

# Summary: first and last resident size, the peak, and processor time per minute of the web process.
if [ "$out" != /dev/stdout ]; then
  awk -F, -v tick="$tick" 'NR == 2 { t0 = $1; r0 = $2; c0 = $4 } NR > 1 { if ($2 > peak) peak = $2; t = $1; r = $2; c = $4; load += $6; n++ }
    END { printf "web RSS %d -> %d MiB (peak %d) over %.1f min; web CPU %.2f s/min; mean load %.1f\n",
          r0 / 1024, r / 1024, peak / 1024, (t - t0) / 60, (c - c0) / tick / ((t - t0) / 60), load / n }' "$out" >&2
fi
