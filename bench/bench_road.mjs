// Deployment benchmark (not a test): the road from "开始部署" to a listening gateway and to the
// completion panel with the local download mirror, step by step beside the same steps done by
// hand, in alternating runs of one invocation; the processor time of the program, the page and
// OpenClaw during onboarding and the gateway's start; how the program's OpenClaw children are
// started against the same children by hand; and the memory of the program.
//
// The road: a fresh `vantrix --serve` driven in chromium (mode "browser"), or the real GTK
// window driven through WebKitWebDriver (mode "window"; run under Xvfb and a session bus), in a
// fresh private home, through the wizard exactly as the road test does it (provider DeepSeek on a
// fake provider, a free port, no background service), then "打开控制台". Its steps are timed from
// the deployment log the page received.
// By hand, in a fresh private home, the same steps with the same commands: the three archives
// fetched from a mirror of their own with curl and checked with sha256sum, `tar -xzf` of each,
// npm's offline install in the package folder, `npm install -g` of the package folder, `openclaw
// onboard` with the program's own arguments, `openclaw gateway --allow-unconfigured` until its
// port accepts a connection, `openclaw doctor --non-interactive` beside it, and one HTTP request
// to the gateway.
//
//   node bench/bench_road.mjs <vantrix> <ui folder> <runs> <work folder> [browser|window]
//
// Needs the mirror's cache (built on first use, as by the road test).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { describeDifferences, describeProcess, isBelow, ProcessSampler, readText } from './lib/process_sampler.mjs';
import { roadMoments, roadStepTimes, STEPS } from './lib/road_steps.mjs';
import { freePort, peakRssBytes, pidsWithEnv, portOpen, rssBytes, stopPid } from '../tests/road/lib/procs.mjs';
import { REPO, Road, SkipRoad } from '../tests/road/lib/road.mjs';
import { startToolService, stopChild } from '../tests/road/lib/services.mjs';
import { deploy, gatewayAnswer, openDashboard } from '../tests/road/lib/steps.mjs';
import { WindowRoad } from '../tests/road/lib/window_road.mjs';

const POLL_MS = 100;
const MIB = 1024 * 1024;
// Bounds of the by-hand steps on a loaded machine (an unpack, an npm run, onboarding, the doctor,
// a gateway start).
const STEP_TIMEOUT_MS = 10 * 60 * 1000;
const LISTEN_TIMEOUT_MS = 6 * 60 * 1000;
const MIRROR_LIFETIME_SECONDS = 60 * 60;
const MIRROR_CLI = path.join(REPO, 'tools', 'mirror', 'mirror.mjs');
// The settings every npm run of the program gets (deployment/openclaw_npm.cpp).
const NPM_ENV = {
  npm_config_update_notifier: 'false',
  npm_config_fetch_retries: '1',
  npm_config_fetch_retry_mintimeout: '2000',
  npm_config_fetch_retry_maxtimeout: '10000',
  npm_config_fetch_timeout: '30000',
};
const NPM_INSTALL_ARGS = ['install', '--production', '--legacy-peer-deps', '--no-audit', '--no-fund', '--offline'];

const [vantrixBin, uiDir, runsText, work, modeArg] = process.argv.slice(2);
const runs = Number(runsText);
const mode = modeArg ?? 'browser';
if (!vantrixBin || !uiDir || !Number.isInteger(runs) || runs < 1 || !work || !['browser', 'window'].includes(mode)) {
  console.error('usage: bench_road.mjs <vantrix> <ui folder> <runs> <work folder> [browser|window]');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function mirrorCache() {
  const out = execFileSync(process.execPath, [MIRROR_CLI, 'build'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
    timeout: 40 * 60 * 1000,
  });
  return JSON.parse(out.trim().split('\n').pop());
}

/** The first moment the port accepts a connection, polled every 100 ms until stopped. */
function portWatch(port) {
  let stopped = false;
  const first = (async () => {
    while (!stopped) {
      if (await portOpen(port, 500)) return Date.now();
      await sleep(POLL_MS);
    }
    return null;
  })();
  return {
    first,
    stop() {
      stopped = true;
    },
  };
}

/**
 * Keeps the description of the first process seen whose command line is OpenClaw's onboarding,
 * and of the first that is its gateway, while they run.
 */
function childWatcher() {
  const kept = { onboard: null, gateway: null };
  return {
    kept,
    note(pid) {
      const command = readText(`/proc/${pid}/cmdline`).split('\0');
      const kind = command.includes('onboard') ? 'onboard' : command.includes('gateway') && command.includes('--allow-unconfigured') ? 'gateway' : null;
      if (!kind || kept[kind]) return;
      const description = describeProcess(pid);
      if (description) kept[kind] = { pid, ...description };
    },
  };
}

/** The program's memory: its own peak, and the peak of it with every process below it. */
function memoryTracker(programPid) {
  let treePeak = 0;
  return {
    sample(pids) {
      treePeak = Math.max(treePeak, pids.reduce((sum, p) => sum + rssBytes(p), 0));
    },
    result: () => ({ programPeakMiB: (peakRssBytes(programPid) ?? 0) / MIB, treePeakMiB: treePeak / MIB }),
  };
}

async function roadRun(n) {
  const RoadKind = mode === 'window' ? WindowRoad : Road;
  const road = new RoadKind({
    vantrixBin: path.resolve(vantrixBin),
    uiDir: path.resolve(uiDir),
    artefacts: path.resolve(work, `road-${n}`),
    chromiumPath: process.env.CHROMIUM || '/usr/bin/chromium',
    quiet: true,
  });
  road.check = () => {};
  let sampler = null;
  try {
    await road.startAtHome();
    const programPid = road.vantrix.child.pid;
    const program = new Set([programPid]);
    const browser = new Set(road.browserPids ?? []);
    const children = childWatcher();
    const memory = memoryTracker(programPid);
    const tree = new Set();
    sampler = new ProcessSampler({
      classify: (pid, row, table) => {
        if (pid === programPid) return 'program';
        if (browser.size && isBelow(table, pid, browser)) return 'page';
        if (row.comm === 'WebKitWebDriver') return 'harness';
        if (!isBelow(table, pid, program)) return null;
        // The window's web and network processes (and any helper below them) are the page.
        for (let p = pid; p > 1 && p !== programPid; p = table.get(p)?.ppid ?? 1)
          if (table.get(p)?.comm.startsWith('WebKit')) return 'page';
        return 'children';
      },
      onNew: (pid, row, cls) => {
        if (cls === 'children') children.note(pid);
        if (cls === 'program' || cls === 'children') tree.add(pid);
      },
      onSample: () => memory.sample([...tree]),
    }).start();

    // The page's calls to the back end and its running animations, in the browser.
    const calls = [];
    road.page.on?.('request', (req) => {
      if (req.url().includes('/ipc/')) calls.push(Date.now());
    });
    let animations = null;
    road.atConfigForm = async () => {
      animations = await road.page
        .evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName ?? 'script'))
        .catch(() => null);
    };

    const port = await freePort();
    const watch = portWatch(port);
    const times = await deploy(road, { label: 'bench', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-bench', port });
    const gateway = await openDashboard(road, { label: 'bench', port });
    const listening = (await watch.first) ?? gateway.listening;
    watch.stop();
    sampler.stop();
    const events = await road.page.evaluate(() => window.__roadEvents ?? []);
    const m = roadMoments(events, { start: times.start, listening, complete: times.complete });
    const steps = roadStepTimes(m);
    const callsIn = (a, b) => calls.filter((t) => t >= a && t <= b).length;
    return {
      ...steps,
      shown: (gateway.shown - times.start) / 1000,
      ...memory.result(),
      cpu: { onboard: sampler.between(m.onboard, m.onboardDone), gateway: sampler.between(m.onboardDone, m.listening) },
      onboardProcess: sampler.lifetime(children.kept.onboard?.pid),
      calls: road.page.on ? { onboard: callsIn(m.onboard, m.onboardDone), gateway: callsIn(m.onboardDone, m.listening) } : null,
      animations,
      children: children.kept,
      root: road.root,
    };
  } finally {
    sampler?.stop();
    await road.teardown();
  }
}

/** Runs a program to its end; fails with its output when it does not exit 0. */
function run(file, args, { env, cwd, log }) {
  return new Promise((resolve, reject) => {
    const out = fs.openSync(log, 'a');
    const child = spawn(file, args, { env, cwd, stdio: ['ignore', out, out] });
    fs.closeSync(out);
    const timer = setTimeout(() => child.kill('SIGKILL'), STEP_TIMEOUT_MS);
    child.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`${path.basename(file)} ${args.slice(0, 2).join(' ')}: ${code ?? signal} (see ${log})`));
    });
  });
}

function output(file, args, { env }) {
  return execFileSync(file, args, { env, encoding: 'utf8', timeout: STEP_TIMEOUT_MS });
}

function privateEnv(root) {
  const env = {};
  for (const [k, v] of Object.entries(process.env))
    if (!/_proxy$/i.test(k) && !k.startsWith('VANTRIX_') && !k.startsWith('npm_') && !k.startsWith('XDG_')) env[k] = v;
  // The folder names of the road's own private home, so that only real differences show.
  const dirs = { HOME: 'home', TMPDIR: 'tmp', XDG_CACHE_HOME: 'xdg-cache', XDG_CONFIG_HOME: 'xdg-config', XDG_DATA_HOME: 'xdg-data', XDG_STATE_HOME: 'xdg-state' };
  for (const [k, sub] of Object.entries(dirs)) {
    env[k] = path.join(root, sub);
    fs.mkdirSync(env[k], { recursive: true });
  }
  return env;
}

async function byHandRun(n, cache) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrix-bench-hand-'));
  const log = path.resolve(work, `by-hand-${n}.log`);
  const env = privateEnv(root);
  const install = path.join(env.HOME, 'bhvopenclaw');
  const tools = path.join(install, 'tools');
  const downloads = path.join(install, 'downloads');
  const pkg = path.join(tools, 'openclaw', 'package');
  const port = await freePort();
  const steps = {};
  let gateway = null;
  let mirror = null;
  let sampler = null;
  const children = childWatcher();
  const times = {};
  let last = null;
  const step = async (name, job) => {
    times[name] = last = Date.now();
    await job();
    steps[name] = (Date.now() - last) / 1000;
    last = Date.now();
  };
  try {
    mirror = await startToolService(MIRROR_CLI, ['serve', '--no-app', '--cache', cache.cacheDir], {
      env,
      logFile: path.resolve(work, `by-hand-${n}-mirror.log`),
      maxLifetimeSeconds: MIRROR_LIFETIME_SECONDS,
    });
    const manifest = await (await fetch(mirror.ready.manifestUrl)).json();
    const packages = [manifest.node.packages['linux-x64'], manifest.openclaw.packages.unix, manifest.openclaw_deps.packages['linux-x64']];
    const archive = (p) => path.join(downloads, path.basename(p.url));
    const nodeHome = path.join(tools, path.basename(packages[0].url, '.tar.gz'));
    const bin = path.join(nodeHome, 'bin');
    const withNode = { ...env, PATH: `${bin}:${env.PATH}` };
    const mirrorPid = mirror.child.pid;
    const bench = new Set([process.pid]);
    const mirrorTree = new Set([mirrorPid]);
    sampler = new ProcessSampler({
      classify: (pid, row, table) => (pid !== process.pid && !isBelow(table, pid, mirrorTree) && isBelow(table, pid, bench) ? 'children' : null),
      onNew: (pid) => children.note(pid),
    }).start();
    fs.mkdirSync(path.join(tools, 'openclaw'), { recursive: true });
    fs.mkdirSync(downloads, { recursive: true });

    await step('downloads', async () => {
      for (const p of packages) {
        await run('curl', ['-fsS', '-o', archive(p), new URL(p.url, mirror.ready.cdnBaseUrl).href], { env, log });
        const digest = output('sha256sum', [archive(p)], { env }).split(' ')[0];
        if (digest !== p.sha256) throw new Error(`${archive(p)}: SHA-256 ${digest}, the manifest says ${p.sha256}`);
      }
    });
    await step('unpack', async () => {
      await run('tar', ['-xzf', archive(packages[0]), '-C', tools], { env, log });
      await run('tar', ['-xzf', archive(packages[1]), '-C', path.join(tools, 'openclaw')], { env, log });
      await run('tar', ['-xzf', archive(packages[2]), '-C', pkg], { env, log });
    });
    const npmEnv = { ...withNode, ...NPM_ENV };
    await step('npm', () => run(path.join(bin, 'npm'), NPM_INSTALL_ARGS, { env: npmEnv, cwd: pkg, log }));
    await step('link', () => run(path.join(bin, 'npm'), ['install', '-g', '--prefix', nodeHome, pkg], { env: npmEnv, log }));
    await step('onboard', () =>
      run(
        path.join(bin, 'openclaw'),
        // The program's own onboarding arguments for provider DeepSeek with a key, which it
        // hands over in the environment.
        ['onboard', '--non-interactive', '--accept-risk', '--mode', 'local', '--auth-choice', 'custom-api-key', '--gateway-port', String(port),
          '--gateway-bind', 'loopback', '--daemon-runtime', 'node', '--skip-skills', '--skip-health', '--secret-input-mode', 'plaintext',
          '--custom-base-url', 'http://127.0.0.1:9/v1', '--custom-model-id', 'deepseek-chat', '--custom-compatibility', 'openai'],
        { env: { ...withNode, CUSTOM_API_KEY: 'sk-bench' }, log },
      ),
    );
    await step('gateway', async () => {
      const out = fs.openSync(log, 'a');
      gateway = spawn(path.join(bin, 'openclaw'), ['gateway', '--allow-unconfigured'], { env: withNode, stdio: ['ignore', out, out], detached: true });
      fs.closeSync(out);
      const ended = new Promise((r) => gateway.once('exit', () => r(true)));
      const until = Date.now() + LISTEN_TIMEOUT_MS;
      while (Date.now() < until) {
        if (await portOpen(port, 500)) return;
        if (await Promise.race([ended, sleep(POLL_MS).then(() => false)])) throw new Error(`the gateway ended before it listened (see ${log})`);
      }
      throw new Error(`the gateway did not listen within ${LISTEN_TIMEOUT_MS / 1000} s`);
    });
    await step('doctor', () => run(path.join(bin, 'openclaw'), ['doctor', '--non-interactive'], { env: withNode, log }));
    await step('status', async () => {
      if ((await gatewayAnswer(port)) === null) throw new Error('the gateway does not answer HTTP');
    });
    sampler.stop();
    const s = (a) => (a - times.downloads) / 1000;
    return {
      ...steps,
      toListening: s(times.doctor),
      toComplete: s(last),
      cpu: { onboard: sampler.between(times.onboard, times.gateway), gateway: sampler.between(times.gateway, times.doctor) },
      onboardProcess: sampler.lifetime(children.kept.onboard?.pid),
      children: children.kept,
      root,
    };
  } finally {
    sampler?.stop();
    if (gateway?.pid) await stopPid(gateway.pid);
    for (const pid of pidsWithEnv('HOME', env.HOME)) if (pid !== mirror?.child.pid) await stopPid(pid);
    if (mirror) await stopChild(mirror.child);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '–');
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '–');
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const stepLine = (r) => STEPS.filter((s) => r[s.key] !== undefined).map((s) => `${s.key} ${f1(r[s.key])}`).join(', ');

const roads = [];
const hands = [];
const loads = [];
try {
  const cache = mirrorCache();
  console.log(`mode ${mode}; mirror cache ${cache.cacheDir} (${cache.entries.map((e) => path.basename(e)).join(', ')})`);
  for (let n = 1; n <= runs; n++) {
    // Alternating, and each pair in the other order than the one before.
    const order = n % 2 ? ['road', 'hand'] : ['hand', 'road'];
    for (const which of order) {
      if (which === 'road') {
        const r = await roadRun(n);
        roads.push(r);
        console.log(`road ${n}: ${stepLine(r)}; to listening ${f1(r.toListening)}, completion ${f1(r.toComplete)} (load ${load()})`);
      } else {
        const h = await byHandRun(n, cache);
        hands.push(h);
        const keys = STEPS.map((s) => s.byHand).filter(Boolean);
        console.log(`by hand ${n}: ${keys.map((k) => `${k} ${f1(h[k])}`).join(', ')}; to listening ${f1(h.toListening)} (load ${load()})`);
      }
      loads.push(Number(load().split(' ')[0]));
    }
  }
} catch (e) {
  console.error(e instanceof SkipRoad ? `cannot run: ${e.message}` : (e.stack ?? String(e)));
  process.exit(1);
}

const m = (list, get) => median(list.map(get));
console.log(`\nmode ${mode}; machine: ${os.cpus().length} processors, one-minute load after each run ${loads.map((l) => l.toFixed(1)).join(', ')}`);

console.log(`\n| step, median of ${runs} | road (s) | by hand (s) | road / by hand |`);
console.log('|---|---|---|---|');
for (const s of STEPS) {
  const r = m(roads, (x) => x[s.key]);
  const h = s.byHand ? m(hands, (x) => x[s.byHand]) : NaN;
  console.log(`| ${s.label} | ${f1(r)} | ${s.byHand ? f1(h) : 'not done by hand'} | ${s.byHand ? f2(r / h) : ''} |`);
}
const rl = m(roads, (x) => x.toListening);
const hl = m(hands, (x) => x.toListening);
const rc = m(roads, (x) => x.toComplete);
const hc = m(hands, (x) => x.toComplete);
console.log(`| **to a listening gateway** | ${f1(rl)} | ${f1(hl)} | **${f2(rl / hl)}** |`);
console.log(`| to the completion panel (by hand: the status answered) | ${f1(rc)} | ${f1(hc)} | ${f2(rc / hc)} |`);
console.log(`| the dashboard shows the gateway running | ${f1(m(roads, (x) => x.shown))} | | |`);

const classes = ['program', 'page', 'children', 'harness'];
const cpuLine = (list, phase) => classes.map((c) => f1(m(list, (x) => x.cpu[phase][c] ?? 0))).join(' | ');
console.log(`\n| processor seconds, median of ${runs} | wall (s) | program | ${mode === 'window' ? 'window (WebKit)' : 'browser'} | OpenClaw and npm | benchmark harness |`);
console.log('|---|---|---|---|---|---|');
for (const [phase, label] of [
  ['onboard', 'onboarding'],
  ['gateway', 'gateway start'],
]) {
  console.log(`| road: ${label} | ${f1(m(roads, (x) => x[phase]))} | ${cpuLine(roads, phase)} |`);
  const hCpu = (c) => f1(m(hands, (x) => x.cpu[phase][c] ?? 0));
  console.log(`| by hand: ${label} | ${f1(m(hands, (x) => x[phase]))} | | | ${hCpu('children')} | ${hCpu('harness')} |`);
}

console.log(
  `\nOpenClaw's onboarding process (the one started) lived ${f1(m(roads, (x) => x.onboardProcess))} s on the road and ${f1(m(hands, (x) => x.onboardProcess))} s by hand (medians, to within a quarter of a second)`,
);
console.log(`program peak RSS ${f1(m(roads, (x) => x.programPeakMiB))} MiB, program and its children ${f1(m(roads, (x) => x.treePeakMiB))} MiB (medians)`);
const lastRoad = roads.at(-1);
const lastHand = hands.at(-1);
if (lastRoad.calls) console.log(`page calls to the back end: during onboarding ${lastRoad.calls.onboard}, during the gateway start ${lastRoad.calls.gateway} (last road)`);
console.log(`running animations at the step-4 form: ${lastRoad.animations ? lastRoad.animations.join(', ') || 'none' : 'unknown'}`);
for (const kind of ['onboard', 'gateway']) {
  console.log(`\nthe ${kind === 'onboard' ? 'onboarding' : 'gateway'} process, the program's | by hand's (last pair):`);
  for (const l of describeDifferences(lastRoad.children[kind], lastHand.children[kind], lastRoad.root, lastHand.root)) console.log(`  ${l}`);
}
