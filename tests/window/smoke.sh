#!/usr/bin/env bash
# The window smoke test, run inside xvfb-run and dbus-run-session: starts the real program,
# checks the window's title, size and position, a round trip over the page bridge, that the
# page's local storage survives a restart and that the program ends with its last window.
#
#   smoke.sh <vantrix> <window_probe> <artefact folder>
set -euo pipefail
vantrix=$1 probe=$2 artefacts=$3
mkdir -p "$artefacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp VANTRIX_REGISTRY_ROOT=$work/registry
# Xvfb has no GPU: WebKit draws into shared memory instead of DMA buffers.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

title="Vantrix 本地部署工具"
fail() { echo "FAIL: $*" >&2; exit 1; }

# One start of the program; leaves the page's report in $work/page-<n>.json.
start_once() {
  local n=$1 report=$work/page-$1.json
  VANTRIX_SHELL_PROBE=$report "$vantrix" >"$work/vantrix-$n.log" 2>&1 &
  local pid=$!
  local geometry
  if ! geometry=$("$probe" "$title" "$report" "$artefacts/window-main-$n.png" 120000); then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    cat "$work/vantrix-$n.log" >&2
    fail "start $n: the window did not show the page"
  fi
  echo "$geometry" >"$work/geometry-$n.json"
  # The probe closes the window; the program must then end by itself, with status 0.
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 200 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"; wait "$pid" 2>/dev/null || true
    fail "start $n: the program kept running after its last window closed"
  fi
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/vantrix-$n.log" >&2; fail "start $n: exit status $status"; }
}

# The display must stay the same between the starts: an X server resets itself when its last
# client leaves and refuses whoever connects meanwhile, so a second start could find no display.
# The mark is gone after a reset.
"$probe" --mark "smoke-$$" || fail "cannot mark the display $DISPLAY"
start_once 1
"$probe" --check-mark "smoke-$$" || fail "the display $DISPLAY reset after the first start"
start_once 2

node - "$work" "$title" <<'JS'
const fs = require("fs");
const [work, title] = process.argv.slice(2);
const read = (f) => JSON.parse(fs.readFileSync(`${work}/${f}`, "utf8"));
const problems = [];
const check = (ok, what) => { if (!ok) problems.push(what); };
for (const n of [1, 2]) {
  const page = read(`page-${n}.json`), x = read(`geometry-${n}.json`);
  check(page.title === title, `start ${n}: GTK title ${JSON.stringify(page.title)}`);
  check(page.width === 908 && page.height === 688, `start ${n}: GTK size ${page.width}x${page.height}`);
  check(page.decorated === false, `start ${n}: the window has system decorations`);
  check(x.width === 908 && x.height === 688, `start ${n}: X window size ${x.width}x${x.height}`);
  check(x.x === Math.floor((x.screen_width - 908) / 2) && x.y === Math.floor((x.screen_height - 688) / 2),
        `start ${n}: not centred (${x.x},${x.y})`);
  check(x.depth === 32, `start ${n}: the window has no alpha channel (depth ${x.depth})`);
  check(page.uri === "vantrix://localhost/index.html", `start ${n}: page ${page.uri}`);
  // The home page shows the shell's own version, an answer that came over the bridge.
  check(/版本: V1\.2\.20/.test(page.text), `start ${n}: no shell version in ${JSON.stringify(page.text)}`);
  check(/点击开始部署/.test(page.text), `start ${n}: no home page in ${JSON.stringify(page.text)}`);
  // The sender guard: a call without the page's secret is refused like an unknown name.
  check(page.forged === JSON.stringify({ error: "Command plugin:app|version not found" }),
        `start ${n}: a forged call got ${JSON.stringify(page.forged)}`);
}
check(read("page-1.json").stored === "", "the first start found local storage already set");
check(read("page-2.json").stored === "1", "local storage did not survive the restart");
if (problems.length) { console.error(problems.join("\n")); process.exit(1); }
console.log("window smoke test: 2 starts checked");
JS
[ -d "$XDG_DATA_HOME/vantrix/localstorage" ] || fail "no website data under \$XDG_DATA_HOME/vantrix"
echo "screenshots: $artefacts/window-main-1.png $artefacts/window-main-2.png"
