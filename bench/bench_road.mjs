// Deployment benchmark (not a test): the time from "开始部署" to a listening gateway with the
// local download mirror, against the same steps done by hand from the mirror's own archives, in
// alternating runs of one invocation; and the peak memory of the program meanwhile.
//
// The road: a fresh `vantrix --serve` in a fresh private home, driven through the wizard in
// chromium exactly as the road test does it (provider DeepSeek on a fake provider, a free port,
// no background service), then "打开控制台".
// By hand: in a fresh private home, `tar -xzf` of the Node.js archive, of the OpenClaw package
// and of the prebuilt dependencies into the package folder, `npm install -g` of the package
// folder, `openclaw onboard` with the program's own arguments (`--skip-health` included), and
// `openclaw gateway --allow-unconfigured` until its port accepts a connection.
//
//   node bench/bench_road.mjs <vantrix> <ui folder> <runs> <work folder>
//
// Per run it prints the road's milestones (seconds after the press on "开始部署"): the step-4
// form, the gateway's port first accepting a connection (polled every 100 ms from the press on),
// the completion panel, the dashboard showing the gateway running; the memory: the program's
// own peak resident set (VmHWM) and the peak of the program with every process below it
// (sampled every 100 ms); and the by-hand steps' times. Then the medians and the ratios.
// Needs the mirror's cache (built on first use, as by the road test).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { descendants, freePort, peakRssBytes, pidsWithEnv, portOpen, rssBytes, stopPid } from '../tests/road/lib/procs.mjs';
import { REPO, Road, SkipRoad } from '../tests/road/lib/road.mjs';
import { deploy, openDashboard } from '../tests/road/lib/steps.mjs';

const SAMPLE_MS = 100;
const MIB = 1024 * 1024;
// Bounds of the by-hand steps on a loaded machine (an unpack, npm's global link, onboarding,
// a gateway start).
const STEP_TIMEOUT_MS = 10 * 60 * 1000;
const LISTEN_TIMEOUT_MS = 6 * 60 * 1000;

const [vantrixBin, uiDir, runsText, work] = process.argv.slice(2);
const runs = Number(runsText);
if (!vantrixBin || !uiDir || !Number.isInteger(runs) || runs < 1 || !work) {
  console.error('usage: bench_road.mjs <vantrix> <ui folder> <runs> <work folder>');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The mirror's archives, as the road's mirror serves them (built into the cache on first use). */
function mirrorArchives() {
  const out = execFileSync(process.execPath, [path.join(REPO, 'tools/mirror/mirror.mjs'), 'build'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
    timeout: 40 * 60 * 1000,
  });
  const built = JSON.parse(out.trim().split('\n').pop());
  const files = built.entries.flatMap((dir) => fs.readdirSync(dir).map((f) => path.join(dir, f)));
  const pick = (re) => {
    const found = files.find((f) => re.test(path.basename(f)));
    if (!found) throw new SkipRoad(`no ${re} in the mirror's cache`);
    return found;
  };
  return {
    node: pick(/^node-v.*-linux-x64\.tar\.gz$/),
    openclaw: pick(/^openclaw-\d[^-]*\.tar\.gz$/),
    deps: pick(/^openclaw-deps-.*\.tar\.gz$/),
    versions: built.versions,
  };
}

/** Samples the memory of the program and of everything below it until stopped. */
function memorySampler(pid) {
  let treePeak = 0;
  const sample = () => {
    const tree = [pid, ...descendants(pid)].reduce((sum, p) => sum + rssBytes(p), 0);
    treePeak = Math.max(treePeak, tree);
  };
  sample();
  const timer = setInterval(sample, SAMPLE_MS);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return { programPeak: peakRssBytes(pid), treePeak };
    },
  };
}

/** The first moment the port accepts a connection, polled every 100 ms until stopped. */
function portWatch(port) {
  let stopped = false;
  const first = (async () => {
    while (!stopped) {
      if (await portOpen(port, 500)) return Date.now();
      await sleep(SAMPLE_MS);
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

async function roadRun(n) {
  const road = new Road({
    vantrixBin: path.resolve(vantrixBin),
    uiDir: path.resolve(uiDir),
    artefacts: path.resolve(work, `road-${n}`),
    chromiumPath: process.env.CHROMIUM || '/usr/bin/chromium',
    quiet: true,
  });
  try {
    await road.startAtHome();
    const memory = memorySampler(road.vantrix.child.pid);
    const port = await freePort();
    const watch = portWatch(port);
    const times = await deploy(road, { label: 'bench', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-bench', port });
    const gateway = await openDashboard(road, { label: 'bench', port });
    const listening = await watch.first;
    watch.stop();
    const mem = memory.stop();
    const s = (t) => (t - times.start) / 1000;
    return {
      form: s(times.configShown),
      listening: s(listening ?? gateway.listening),
      complete: s(times.complete),
      shown: s(gateway.shown),
      programPeakMiB: mem.programPeak / MIB,
      treePeakMiB: mem.treePeak / MIB,
    };
  } finally {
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

function privateEnv(root) {
  const env = {};
  for (const [k, v] of Object.entries(process.env))
    if (!/_proxy$/i.test(k) && !k.startsWith('VANTRIX_') && !k.startsWith('npm_') && !k.startsWith('XDG_')) env[k] = v;
  for (const [k, sub] of Object.entries({ HOME: 'home', TMPDIR: 'tmp', XDG_CACHE_HOME: 'cache', XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data' })) {
    env[k] = path.join(root, sub);
    fs.mkdirSync(env[k], { recursive: true });
  }
  return env;
}

async function byHandRun(n, archives) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrix-bench-hand-'));
  const log = path.resolve(work, `by-hand-${n}.log`);
  const env = privateEnv(root);
  const tools = path.join(env.HOME, 'bhvopenclaw', 'tools');
  const nodeHome = path.join(tools, path.basename(archives.node, '.tar.gz'));
  const pkg = path.join(tools, 'openclaw', 'package');
  const bin = path.join(nodeHome, 'bin');
  const withNode = { ...env, PATH: `${bin}:${env.PATH}` };
  const port = await freePort();
  const steps = {};
  let gateway = null;
  const started = Date.now();
  let last = started;
  const step = async (name, work) => {
    await work();
    const now = Date.now();
    steps[name] = (now - last) / 1000;
    last = now;
  };
  try {
    fs.mkdirSync(path.join(tools, 'openclaw'), { recursive: true });
    await step('unpack', async () => {
      await run('tar', ['-xzf', archives.node, '-C', tools], { env, log });
      await run('tar', ['-xzf', archives.openclaw, '-C', path.join(tools, 'openclaw')], { env, log });
      await run('tar', ['-xzf', archives.deps, '-C', pkg], { env, log });
    });
    await step('link', () => run(path.join(bin, 'npm'), ['install', '-g', pkg], { env: withNode, log }));
    await step('onboard', () =>
      run(
        path.join(bin, 'openclaw'),
        // The program's own onboarding arguments for provider DeepSeek with a key.
        ['onboard', '--non-interactive', '--accept-risk', '--mode', 'local', '--auth-choice', 'custom-api-key', '--gateway-port', String(port),
          '--gateway-bind', 'loopback', '--daemon-runtime', 'node', '--skip-skills', '--skip-health', '--custom-api-key', 'sk-bench',
          '--secret-input-mode', 'plaintext', '--custom-base-url', 'http://127.0.0.1:9/v1', '--custom-model-id', 'deepseek-chat',
          '--custom-compatibility', 'openai'],
        { env: withNode, log },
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
        if (await Promise.race([ended, sleep(SAMPLE_MS).then(() => false)])) throw new Error(`the gateway ended before it listened (see ${log})`);
      }
      throw new Error(`the gateway did not listen within ${LISTEN_TIMEOUT_MS / 1000} s`);
    });
    return { ...steps, total: (last - started) / 1000 };
  } finally {
    if (gateway?.pid) await stopPid(gateway.pid);
    for (const pid of pidsWithEnv('HOME', env.HOME)) await stopPid(pid);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};

const roadColumns = [
  ['form', 'step-4 form (s)'],
  ['listening', 'gateway listening (s)'],
  ['complete', 'completion panel (s)'],
  ['shown', 'dashboard shows it (s)'],
  ['programPeakMiB', 'program peak RSS (MiB)'],
  ['treePeakMiB', 'program + children peak (MiB)'],
];
const handColumns = [
  ['unpack', 'unpack (s)'],
  ['link', 'npm install -g (s)'],
  ['onboard', 'onboard (s)'],
  ['gateway', 'gateway until listening (s)'],
  ['total', 'total (s)'],
];
const line = (cols, r) => cols.map(([k, label]) => `${label} ${r[k].toFixed(1)}`).join(', ');
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const roads = [];
const hands = [];
const loads = [];
try {
  const archives = mirrorArchives();
  console.log(`mirror archives: ${archives.node}, ${archives.openclaw}, ${archives.deps}`);
  for (let n = 1; n <= runs; n++) {
    // Alternating, and each pair in the other order than the one before.
    const order = n % 2 ? ['road', 'hand'] : ['hand', 'road'];
    for (const which of order) {
      if (which === 'road') {
        const r = await roadRun(n);
        roads.push(r);
        console.log(`road ${n}: ${line(roadColumns, r)} (load ${load()})`);
      } else {
        const h = await byHandRun(n, archives);
        hands.push(h);
        console.log(`by hand ${n}: ${line(handColumns, h)} (load ${load()})`);
      }
      loads.push(Number(load().split(' ')[0]));
    }
  }
} catch (e) {
  console.error(e instanceof SkipRoad ? `cannot run: ${e.message}` : (e.stack ?? String(e)));
  process.exit(1);
}
const m = (list, k) => median(list.map((r) => r[k]));
console.log(`\nmachine: ${os.cpus().length} processors, one-minute load after each run ${loads.map((l) => l.toFixed(1)).join(', ')}`);
console.log(`\n| road, median of ${runs} | ${roadColumns.map(([, label]) => label).join(' | ')} |`);
console.log(`|---|${roadColumns.map(() => '---|').join('')}`);
console.log(`| | ${roadColumns.map(([k]) => m(roads, k).toFixed(1)).join(' | ')} |`);
console.log(`\n| by hand, median of ${runs} | ${handColumns.map(([, label]) => label).join(' | ')} |`);
console.log(`|---|${handColumns.map(() => '---|').join('')}`);
console.log(`| | ${handColumns.map(([k]) => m(hands, k).toFixed(1)).join(' | ')} |`);
const byHand = m(hands, 'total');
console.log(`\nroad to a listening gateway / by hand: ${(m(roads, 'listening') / byHand).toFixed(2)}`);
console.log(`road to the completion panel / by hand: ${(m(roads, 'complete') / byHand).toFixed(2)}`);
