#!/usr/bin/env bash
# Idle page benchmark (not a test): starts the real window under Xvfb on the first-run home page,
# or on the dashboard over a running gateway, touches nothing, and every 10 s samples the WebKit
# web process's resident memory and processor time (utime + stime), the program's own resident
# memory, and the processor time of the whole window: the program itself (GTK and WebKit's UI
# process run in it) and every process below it (the web process(es), the network process, a
# sandbox helper), for the given number of minutes.
#
#   bench/bench_idle_page.sh [vantrix binary] [minutes] [csv out] [home|dashboard]
#
# "dashboard" lays a deployment of the scripted fake OpenClaw package (tests/support/fake_openclaw,
# the system's node) into the temporary home, so the window opens on the dashboard, starts that
# gateway itself and shows it running; sampling begins once the gateway answers. The gateway and
# what runs below it are not the window and are left out of its figure.
# BENCH_HIDE_AFTER_MIN=N unmaps the window N minutes into the sampling (the way a minimised
# window stops being shown; needs xdotool), to see what the hidden page costs.
# BENCH_PICTURE=<png> with BENCH_PROBE=<build>/tests/window/window_probe saves a picture of the
# window at the end, to see what was measured (the probe then closes the window).
#
# The CSV has one line a sample: seconds since start, web process RSS (KiB), its RssAnon (KiB),
# its utime+stime (clock ticks), program RSS (KiB), one-minute machine load, and the window's
# utime+stime (clock ticks: the program and its processes, each counted up to its last sample, so
# a process that ended keeps what it used). A summary follows at the end on standard error.
# Everything it starts (Xvfb, the program) it stops by its pid; the web processes end with the
# program.
set -euo pipefail
bin=${1:-build/src/vantrix}
minutes=${2:-30}
out=${3:-/dev/stdout}
page=${4:-home}
hide_after=${BENCH_HIDE_AFTER_MIN:-}
case "$page" in home | dashboard) ;; *) echo "page must be home or dashboard" >&2; exit 1 ;; esac
if [ -n "$hide_after" ] && ! command -v xdotool >/dev/null; then
  echo "BENCH_HIDE_AFTER_MIN needs xdotool (apt-get install xdotool)" >&2; exit 1
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$bin" ] || { echo "missing $bin: build first" >&2; exit 1; }
bin=$(realpath "$bin")
period=10
samples=$((minutes * 60 / period))
tick=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-bench-idle-XXXXXX")
xvfb_pid="" app_pid="" gateway_pid_file=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  # The program leaves the gateway it started running on exit; the bench ends it by its pid.
  if [ -n "$gateway_pid_file" ] && [ -s "$gateway_pid_file" ]; then kill "$(cat "$gateway_pid_file")" 2>/dev/null || true; fi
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

if [ "$page" = dashboard ]; then
  node=$(command -v node) || { echo "the dashboard bench needs node on PATH" >&2; exit 1; }
  node_dir=$HOME/bhvopenclaw/tools/node-v24.0.0-linux-x64/bin
  package=$HOME/bhvopenclaw/tools/openclaw/package
  mkdir -p "$node_dir" "$package" "$HOME/.openclaw"
  ln -s "$(realpath "$node")" "$node_dir/node"
  cp "$repo/tests/support/fake_openclaw/openclaw.mjs" "$repo/tests/support/fake_openclaw/package.json" "$package/"
  ln -s "$package/openclaw.mjs" "$node_dir/openclaw"
  port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
  printf '{"gateway":{"mode":"local","port":%d,"bind":"loopback","auth":{"mode":"token","token":"%s"}}}\n' \
    "$port" "$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')" >"$HOME/.openclaw/openclaw.json"
  gateway_pid_file=$HOME/.openclaw/fake-gateway-$port.pid
  # The fake gateway ends by itself a while after the bench would have ended.
  export FAKE_OPENCLAW_GATEWAY_LIFETIME_MS=$(((minutes * 60 + 600) * 1000))
fi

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

if [ "$page" = dashboard ]; then
  # The dashboard starts the gateway itself; sampling begins once it answers, and the page has
  # had its next status check to show it running.
  for _ in $(seq 1 600); do
    [ -s "$gateway_pid_file" ] && node -e 'require("http").get("http://127.0.0.1:" + process.argv[1] + "/", () => process.exit(0)).on("error", () => process.exit(1))' "$port" && break
    sleep 0.1
  done
  [ -s "$gateway_pid_file" ] || { cat "$work/vantrix.log" >&2; echo "the dashboard started no gateway" >&2; exit 1; }
  sleep 15
fi

status_kib() { awk -v k="$2:" '$1 == k { print $2 }' /proc/"$1"/status; }
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' /proc/"$1"/stat 2>/dev/null; }

# The window's processes: the program and everything below it but the gateway's tree.
window_pids() {
  local skip=" " p
  if [ -n "$gateway_pid_file" ] && [ -s "$gateway_pid_file" ]; then
    local g
    g=$(cat "$gateway_pid_file")
    skip=" $g $(descendants "$g" | tr '\n' ' ') "
  fi
  echo "$app_pid"
  for p in $(descendants "$app_pid"); do
    case "$skip" in *" $p "*) ;; *) echo "$p" ;; esac
  done
}
# Each process's ticks at its last sample; their sum is the window's processor time so far.
declare -A window_ticks=()
window_total=0
sample_window() {
  local p t
  for p in $(window_pids); do
    t=$(cpu_ticks "$p") && [ -n "$t" ] && window_ticks[$p]=$t
  done
  window_total=0
  for p in "${!window_ticks[@]}"; do window_total=$((window_total + window_ticks[$p])); done
}
echo "window processes: $(for p in $(window_pids); do printf '%s(%s) ' "$(cat /proc/"$p"/comm 2>/dev/null)" "$p"; done)" >&2

echo "seconds,web_rss_kib,web_anon_kib,web_cpu_ticks,app_rss_kib,load1,window_cpu_ticks" >"$out"
start=$(date +%s)
for i in $(seq 0 "$samples"); do
  kill -0 "$web_pid" 2>/dev/null || { echo "the web process ended at sample $i" >&2; exit 1; }
  now=$(($(date +%s) - start))
  sample_window
  echo "$now,$(status_kib "$web_pid" VmRSS),$(status_kib "$web_pid" RssAnon),$(cpu_ticks "$web_pid"),$(status_kib "$app_pid" VmRSS),$(cut -d' ' -f1 /proc/loadavg),$window_total" >>"$out"
  if [ -n "$hide_after" ] && [ "$now" -ge $((hide_after * 60)) ] && [ -z "${hidden:-}" ]; then
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do xdotool windowunmap "$w"; done
    hidden=1
    echo "window unmapped at ${now} s" >&2
  fi
  [ "$i" -lt "$samples" ] && sleep $((start + (i + 1) * period - $(date +%s)))
done

if [ -n "${BENCH_PICTURE:-}" ] && [ -x "${BENCH_PROBE:-}" ]; then
  "$BENCH_PROBE" "Vantrix 本地部署工具" "$work/display" "$BENCH_PICTURE" 10000 >/dev/null || echo "no picture" >&2
fi

# Summary: first and last resident size, the peak, and processor time per minute of the web
# process and of the whole window.
if [ "$out" != /dev/stdout ]; then
  awk -F, -v tick="$tick" 'NR == 2 { t0 = $1; r0 = $2; c0 = $4; w0 = $7 } NR > 1 { if ($2 > peak) peak = $2; t = $1; r = $2; c = $4; w = $7; load += $6; n++ }
    END { m = (t - t0) / 60; web = (c - c0) / tick / m; all = (w - w0) / tick / m
          printf "web RSS %d -> %d MiB (peak %d) over %.1f min; window CPU %.2f s/min, of it the web process %.2f s/min (%.0f %%); mean load %.1f\n",
          r0 / 1024, r / 1024, peak / 1024, m, all, web, (all > 0 ? 100 * web / all : 0), load / n }' "$out" >&2
fi
