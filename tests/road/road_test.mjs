// The full road in Debian's chromium against `vantrix --serve`, with the real back end, the real
// Node.js and the real OpenClaw from the local mirror, in a private home, with the "Daemon 后台服务"
// switch as a user finds it (on). This machine has no user service manager (as CI's), so OpenClaw
// cannot install its background service: the completion panel must say so, and the program runs
// the gateway itself:
//   "开始部署" → the six steps → a running gateway on the chosen port → the dashboard: status,
//   stop, start, restart, resources, the chat window's address with the token, a model save
//   (onboarding again, restart), a port save, the autostart switch, the logs → a second
//   deployment over the first (the earlier one removed, its data folder moved aside) → the
//   gateway answers HTTP on its port, and the usage-report service saw the page's events in
//   their order. Screenshots of each step land in the artefact folder.
//
//   node road_test.mjs <vantrix> <ui folder> <artefact folder>
//
// Exits 77 (skipped) when the mirror cache cannot be built or a part of the road is not built
// yet; the message names what is missing.
import fs from 'node:fs';
import path from 'node:path';

import { freePort, portOpen } from './lib/procs.mjs';
import { Road, runRoad } from './lib/road.mjs';
import { deploy, gatewayAnswer, gatewayControls, logsTab, modelSave, openDashboard, settingsTab } from './lib/steps.mjs';

const EXIT_TIMEOUT_MS = 30_000;

const [vantrixBin, uiDir, artefacts] = process.argv.slice(2).map((a) => path.resolve(a));
if (process.argv.length !== 5) {
  console.error('usage: road_test.mjs <vantrix> <ui folder> <artefact folder>');
  process.exit(2);
}

// The usage events ("clientevent" codes) the road makes the page report, in order; an inner
// list accepts any one of its codes.
// The second deployment's step 1 still finds the first one's OpenClaw (20): the earlier
// deployment is removed only after step 1 found a route and the manifest.
const envCheck = (openclaw) => [15, [18, 19], ...openclaw, 30, 21, 24, [26, 27], 29, 22, 16];
const deployment = (openclaw) => [14, ...envCheck(openclaw), 34, 35, 37, 38, 40, 42, 43, 48, 50, 51, 53];
const DASHBOARD = [5, 58, 57, 59, 60, 61, 62, 63, 69];
const EXPECTED_EVENTS = [3, 13, ...deployment([]), ...DASHBOARD, 68, ...deployment([20]), 5, 4];

function matchesExpected(codes) {
  return (
    codes.length === EXPECTED_EVENTS.length &&
    EXPECTED_EVENTS.every((want, i) => (Array.isArray(want) ? want.includes(codes[i]) : want === codes[i]))
  );
}

function checkUsageEvents(records, check) {
  const codes = records.filter((r) => r.endpoint === 'clientevent').map((r) => r.body?.m);
  check(matchesExpected(codes), `usage events out of order:\n  got      ${JSON.stringify(codes)}\n  expected ${JSON.stringify(EXPECTED_EVENTS)}`);
  check(records[1]?.endpoint === 'clientact' && records[1]?.body?.m === 1, 'the "act" report does not follow APP_START');
  for (const r of records) {
    check(r.problems.length === 0, `malformed report ${r.raw}: ${r.problems.join('; ')}`);
    check(r.body?.a === 701 && r.body?.v === '1.2.20.0' && typeof r.body?.p === 'string' && r.body.p !== '', `report fields ${r.raw}`);
  }
}

function movedAside(home) {
  return fs.readdirSync(home).filter((n) => n.startsWith('.openclaw.bak-'));
}

const road = new Road({ vantrixBin, uiDir, artefacts, chromiumPath: process.env.CHROMIUM || '/usr/bin/chromium' });
const problems = [];
const check = (ok, what) => {
  if (!ok) {
    problems.push(what);
    road.log(`problem: ${what}`);
  }
};

await runRoad(road, { problems, label: 'road test', artefacts }, async () => {
  const page = await road.startAtHome();
  await road.shot('home');

  const providers = road.providers;
  const firstPort = await freePort();
  await deploy(road, { label: 'first', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-road-first', port: firstPort, service: 'missing', check });
  await openDashboard(road, { label: 'first', port: firstPort });
  await gatewayControls(road, { port: firstPort, check });
  await modelSave(road, {
    configured: { endpoint: `${providers.DEEPSEEK.origin}/v1` },
    chosen: { card: '智谱GLM', apiKey: 'sk-road-second', endpoint: `${providers.ZHIPU.origin}/api/paas/v4`, model: 'glm-5' },
    check,
  });
  const savedPort = await freePort();
  await settingsTab(road, { oldPort: firstPort, newPort: savedPort, check });
  await logsTab(road, { newPort: savedPort, check });

  // A second deployment over the first: the earlier one is removed, its data folder kept aside.
  const secondPort = await freePort();
  await deploy(road, { label: 'second', entry: 'menu', provider: '跳过（稍后配置）', port: secondPort, expectCleanup: true, service: 'missing', check });
  const aside = movedAside(road.home);
  check(aside.length === 1, `the earlier data folder was not moved aside once (${aside.join(', ') || 'none'})`);
  if (aside.length === 1) {
    const kept = JSON.parse(fs.readFileSync(path.join(road.home, aside[0], 'openclaw.json'), 'utf8'));
    check(kept.gateway?.port === savedPort, `the folder moved aside holds port ${kept.gateway?.port}, not ${savedPort}`);
  }
  check(!(await portOpen(savedPort)), `the earlier gateway still listens on ${savedPort} after the removal`);
  await openDashboard(road, { label: 'second', port: secondPort });
  check((await gatewayAnswer(secondPort)) !== null, `the gateway does not answer HTTP on ${secondPort} at the end`);

  // "退出": the queued usage events go out, then the program ends.
  await page.getByRole('button', { name: '菜单' }).click();
  await page.getByRole('menuitem', { name: '退出' }).click();
  const ended = await Promise.race([road.vantrix.child.exited, new Promise((r) => setTimeout(() => r(null), EXIT_TIMEOUT_MS))]);
  check(ended?.code === 0, `the program did not end with 0 after "退出" (${JSON.stringify(ended)})`);
  checkUsageEvents(await road.usageEvents(), check);
  check(road.pageErrors.length === 0, `page errors: ${road.pageErrors.join(' | ')}`);
});
