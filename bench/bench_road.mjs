// Deployment benchmark (not a test): the time from "开始部署" to a running gateway with the local
// download mirror, and the peak memory of the program meanwhile. Each run is a fresh
// `vantrix --serve` in a fresh private home, driven through the wizard in chromium exactly as
// the road test does it (provider DeepSeek on a fake provider, a free port, no background
// service), then "打开控制台", whose automatic start brings the gateway up.
//
//   node bench/bench_road.mjs <vantrix> <ui folder> <runs> <work folder>
//
// Per run it prints the milestones (seconds after the press on "开始部署"): the step-4 form,
// the completion panel, the gateway's port accepting a connection, the dashboard showing it;
// and the memory: the program's own peak resident set (VmHWM) and the peak of the program with
// every process below it (sampled every 100 ms; the gateway is one of them once it runs).
// Then the medians. Needs the mirror's cache (built on first use, as by the road test).
import path from 'node:path';

import { descendants, freePort, peakRssBytes, rssBytes } from '../tests/road/lib/procs.mjs';
import { Road, SkipRoad } from '../tests/road/lib/road.mjs';
import { deploy, openDashboard } from '../tests/road/lib/steps.mjs';

const SAMPLE_MS = 100;
const MIB = 1024 * 1024;

const [vantrixBin, uiDir, runsText, work] = process.argv.slice(2);
const runs = Number(runsText);
if (!vantrixBin || !uiDir || !Number.isInteger(runs) || runs < 1 || !work) {
  console.error('usage: bench_road.mjs <vantrix> <ui folder> <runs> <work folder>');
  process.exit(2);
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

async function oneRun(n) {
  const road = new Road({
    vantrixBin: path.resolve(vantrixBin),
    uiDir: path.resolve(uiDir),
    artefacts: path.resolve(work, `run-${n}`),
    chromiumPath: process.env.CHROMIUM || '/usr/bin/chromium',
    quiet: true,
  });
  try {
    await road.startAtHome();
    const memory = memorySampler(road.vantrix.child.pid);
    const port = await freePort();
    const times = await deploy(road, { label: 'bench', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-bench', port });
    const gateway = await openDashboard(road, { label: 'bench', port });
    const mem = memory.stop();
    const s = (t) => (t - times.start) / 1000;
    return {
      form: s(times.configShown),
      complete: s(times.complete),
      listening: s(gateway.listening),
      shown: s(gateway.shown),
      programPeakMiB: mem.programPeak / MIB,
      treePeakMiB: mem.treePeak / MIB,
    };
  } finally {
    await road.teardown();
  }
}

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};

const columns = [
  ['form', 'step-4 form (s)'],
  ['complete', 'completion panel (s)'],
  ['listening', 'gateway listening (s)'],
  ['shown', 'dashboard shows it (s)'],
  ['programPeakMiB', 'program peak RSS (MiB)'],
  ['treePeakMiB', 'program + children peak (MiB)'],
];

const results = [];
try {
  for (let n = 1; n <= runs; n++) {
    const r = await oneRun(n);
    results.push(r);
    console.log(`run ${n}: ${columns.map(([k, label]) => `${label} ${r[k].toFixed(1)}`).join(', ')}`);
  }
} catch (e) {
  console.error(e instanceof SkipRoad ? `cannot run: ${e.message}` : (e.stack ?? String(e)));
  process.exit(1);
}
console.log(`\n| median of ${runs} | ${columns.map(([, label]) => label).join(' | ')} |`);
console.log(`|---|${columns.map(() => '---|').join('')}`);
console.log(`| | ${columns.map(([k]) => median(results.map((r) => r[k])).toFixed(1)).join(' | ')} |`);
