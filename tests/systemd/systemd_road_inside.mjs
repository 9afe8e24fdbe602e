// The road with the "Daemon 后台服务" switch on, as the test account of a real systemd's user
// manager (started by systemd_road_test.mjs inside its namespaces; run it only from there):
//
//   desktop    (a system D-Bus): the deployment installs OpenClaw's user service and the
//              completion panel shows its gateway running; the dashboard's status, stop (and
//              the service does not bring the gateway back), start, restart, a port change (the
//              gateway answers on the new port, nothing on the old), a stop and a start by hand and a
//              kill -9 of the main process (the status and the card follow the manager), a model
//              save after the user disabled the unit (it stays disabled), closing and
//              reopening the program (the service's gateway runs on, nothing new is started), a
//              second deployment over the first, the removal (no unit left, none failed, nothing
//              listening);
//   container  (no system D-Bus): the completion panel names the missing service, the model
//              save succeeds, the removal leaves nothing listening.
//
//   node systemd_road_inside.mjs <desktop|container> <vantrix> <ui folder> <artefact folder> <user manager pid>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { freePort, listenerPids, portOpen } from '../road/lib/procs.mjs';
import { Road, runRoad } from '../road/lib/road.mjs';
import {
  deploy,
  gatewayAnswer,
  modelSave,
  openDashboard,
  restartGateway,
  settingsTab,
  startGateway,
  stopGateway,
} from '../road/lib/steps.mjs';
import { servedByService, showService, stopService, UNIT, unitLeftovers, unitText, watchStates } from './lib/user_service.mjs';

const EXIT_TIMEOUT_MS = 30_000;
const REOPEN_TIMEOUT_MS = 6 * 60_000;

const [form, ...rest] = process.argv.slice(2);
if (process.argv.length !== 7 || !['desktop', 'container'].includes(form)) {
  console.error('usage: systemd_road_inside.mjs <desktop|container> <vantrix> <ui folder> <artefact folder> <user manager pid>');
  process.exit(2);
}
const [vantrixBin, uiDir, artefacts] = rest.slice(0, 3).map((a) => path.resolve(a));
const userManagerPid = Number(rest[3]);

/** The road as the account of a desktop session; the service is stopped before the rest. */
class ServiceRoad extends Road {
  async teardown() {
    if (showService().LoadState === 'loaded' && stopService()) this.log(`teardown: stopped ${'openclaw-gateway.service'}`);
    await super.teardown();
  }
}

const road = new ServiceRoad({
  vantrixBin,
  uiDir,
  artefacts,
  chromiumPath: process.env.CHROMIUM || '/usr/bin/chromium',
  session: true,
  sparePids: [userManagerPid],
});
const problems = [];
const check = (ok, what) => {
  if (!ok) {
    problems.push(what);
    road.log(`problem: ${what}`);
  }
};

const installRoot = () => path.join(road.home, 'bhvopenclaw');

/**
 * The service runs this deployment's gateway on the port: its unit where OpenClaw writes it,
 * the command line and environment the manager runs it with, its state, its listener.
 */
async function serviceServes(port, what) {
  check(unitText(road.home) !== null, `${what}: no ${path.join(road.home, '.config/systemd/user/openclaw-gateway.service')}`);
  const show = showService();
  check(show.argv.startsWith(`${installRoot()}/tools/`), `${what}: the service does not run this deployment's node: ${show.argv}`);
  check(new RegExp(`--port ${port}(\\s|$)`).test(show.argv), `${what}: the service's command line does not carry the port ${port}: ${show.argv}`);
  const env = (show.Environment ?? '').match(/OPENCLAW_GATEWAY_PORT=\d+/g) ?? [];
  check(env.every((e) => e === `OPENCLAW_GATEWAY_PORT=${port}`), `${what}: the service's environment names ${env.join(', ')}, not ${port}`);
  check(show.ActiveState === 'active', `${what}: the service is ${show.ActiveState}/${show.SubState} (${show.error ?? ''})`);
  const served = servedByService(port, show);
  check(served.served, `${what}: port ${port} is served by ${served.listeners.join(', ') || 'nothing'}, not the service's process ${served.mainPid} or its own`);
  road.log(`${what}: the service (pid ${show.MainPID}, ${show.NRestarts} restarts) serves port ${port}`);
  return show;
}

/** The page's own account of the gateway, straight from the back end. */
async function statusSays(running, what) {
  const status = await road.call('check_gateway_status', { openclawBin: null });
  check(status.ok?.running === running, `${what}: check_gateway_status answers ${JSON.stringify(status)}`);
}

/**
 * Nothing comes back on the ports within the unit's own restart delay and a restart's start;
 * with `service`, the unit does not become active again either.
 */
async function staysStopped(ports, what, { service = true } = {}) {
  const { seen, windowMs } = await watchStates({ ports });
  road.log(`${what}: states over ${(windowMs / 1000).toFixed(0)} s: ${seen.join(' → ')}`);
  const back = seen.filter((s) => (service && /^(active|activating|reloading)\//.test(s)) || / open /.test(`${s} `));
  check(back.length === 0, `${what}: the gateway came back (${seen.join(' → ')})`);
}

const OUTSIDE_TIMEOUT_MS = 3 * 60_000;

function systemctl(...args) {
  execFileSync('systemctl', ['--user', ...args, UNIT], { timeout: 60_000, stdio: 'ignore' });
}

function unitFileState() {
  try {
    return execFileSync('systemctl', ['--user', 'show', '-p', 'UnitFileState', '--value', UNIT], { encoding: 'utf8', timeout: 60_000 }).trim();
  } catch (e) {
    return `(${String(e.message).trim()})`;
  }
}

/** The status answer's service, polled until `wanted` holds of it or the wait ends. */
async function serviceSays(wanted, what) {
  const until = Date.now() + OUTSIDE_TIMEOUT_MS;
  let last = null;
  while (Date.now() < until) {
    last = await road.call('check_gateway_status', { openclawBin: null });
    if (wanted(last.ok ?? {})) return last.ok;
    await new Promise((r) => setTimeout(r, 500));
  }
  check(false, `${what}: the status never said so: ${JSON.stringify(last)}`);
  return last?.ok ?? {};
}

const noticeShown = async () => road.page.getByTestId('gateway-notice').isVisible();

/** What the user does outside the program: the status and the card follow the service manager. */
async function outsideActions(port) {
  const page = road.page;
  // A stop by hand: stopped, and no "意外停止".
  systemctl('stop');
  const handStopped = await serviceSays((s) => s.running === false && s.service?.phase === 'stopped', 'a stop by hand');
  road.log(`a stop by hand: the status says ${JSON.stringify(handStopped.service)}`);
  await page.getByText('OpenClaw 已停止', { exact: true }).waitFor({ timeout: OUTSIDE_TIMEOUT_MS });
  check(!(await noticeShown()), `a stop by hand shows a notice: ${await page.getByTestId('gateway-notice').textContent().catch(() => '')}`);
  await road.shot('outside-stopped-by-hand');
  // A start by hand: the card follows.
  systemctl('start');
  await page.getByText('OpenClaw 运行中', { exact: true }).waitFor({ timeout: OUTSIDE_TIMEOUT_MS });
  // kill -9 of the main process: the manager restarts it; the card never says it stopped by itself.
  const main = showService().MainPID;
  check(main > 0, 'no main process to kill');
  if (main > 0) process.kill(main, 'SIGKILL');
  const back = await serviceSays((s) => s.service?.phase === 'restarting' || (s.running === true && s.service?.main_pid !== main), 'kill -9');
  road.log(`kill -9 of ${main}: the status says ${back.service?.phase} (${back.service?.result}, ${back.service?.cause})`);
  await serviceSays((s) => s.running === true, 'the restart after kill -9');
  await page.getByText('OpenClaw 运行中', { exact: true }).waitFor({ timeout: OUTSIDE_TIMEOUT_MS });
  check(!(await noticeShown()), 'a restart by the manager after kill -9 shows a notice');
  await serviceServes(port, 'after kill -9 and the manager\'s restart');
}

async function removal(ports) {
  const answer = await road.call('cleanup_openclaw');
  road.log(`removal: ${JSON.stringify(answer)}`);
  check(answer.ok?.success === true, `the removal failed: ${JSON.stringify(answer)}`);
  let failed = '';
  try {
    failed = execFileSync('systemctl', ['--user', '--failed', '--no-legend', '--plain'], { encoding: 'utf8', timeout: 60_000 });
  } catch (e) {
    failed = `(${String(e.message).trim()})`;
  }
  check(!/openclaw/i.test(failed), `systemctl --user --failed lists OpenClaw after the removal: ${failed.trim()}`);
  const left = unitLeftovers(road.home);
  check(left.length === 0, `the removal left ${left.join(', ')} in ~/.config/systemd/user`);
  const show = showService();
  check(show.LoadState !== 'loaded', `the service is still known to the user manager after the removal (${show.LoadState}, ${show.ActiveState})`);
  await staysStopped(ports, 'after the removal');
  for (const port of ports) check(listenerPids(port).length === 0, `${port} still has a listener after the removal`);
  const fromTree = fs.existsSync(installRoot());
  check(!fromTree, `the install root ${installRoot()} is still there after the removal`);
}

async function quitProgram() {
  const page = road.page;
  await page.getByRole('button', { name: '菜单' }).click();
  await page.getByRole('menuitem', { name: '退出' }).click();
  const ended = await Promise.race([road.vantrix.child.exited, new Promise((r) => setTimeout(() => r(null), EXIT_TIMEOUT_MS))]);
  check(ended?.code === 0, `the program did not end with 0 after "退出" (${JSON.stringify(ended)})`);
}

async function desktopRoad() {
  await road.startAtHome();
  await road.shot('home');
  const providers = road.providers;

  const firstPort = await freePort();
  await deploy(road, { label: 'first', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-road-first', port: firstPort, service: 'installed', check });
  const deployed = await serviceServes(firstPort, 'after the deployment');
  await openDashboard(road, { label: 'first', port: firstPort });
  const opened = await serviceServes(firstPort, 'on the dashboard');
  check(opened.MainPID === deployed.MainPID, `opening the dashboard replaced the service's gateway (${deployed.MainPID} → ${opened.MainPID})`);
  await statusSays(true, 'status on the dashboard');
  await road.shot('dashboard-status');

  await stopGateway(road, { port: firstPort, check });
  const stopped = showService();
  check(stopped.ActiveState === 'inactive', `after "停止服务" the service is ${stopped.ActiveState}/${stopped.SubState}, not inactive`);
  await staysStopped([firstPort], 'after "停止服务"');
  await statusSays(false, 'status after the stop');
  check(await road.page.getByText('服务已停止', { exact: true }).isVisible(), 'the card no longer reads stopped after the restart delay');
  await road.shot('dashboard-still-stopped');

  await startGateway(road, { port: firstPort, check });
  const started = await serviceServes(firstPort, 'after "启动服务"');
  await restartGateway(road, { port: firstPort, check });
  const restarted = await serviceServes(firstPort, 'after "重启服务"');
  check(restarted.MainPID !== started.MainPID, `the restart kept the service's process ${started.MainPID}`);

  await outsideActions(firstPort);

  const savedPort = await freePort();
  await settingsTab(road, { oldPort: firstPort, newPort: savedPort, check });
  await serviceServes(savedPort, 'after the port change');
  await staysStopped([firstPort], 'the old port after the port change', { service: false });
  check(await portOpen(savedPort), `nothing answers on ${savedPort} after the old port's watch`);

  // The user turns the login start off; a model save leaves it off.
  systemctl('disable');
  check(unitFileState() === 'disabled', `systemctl --user disable left ${unitFileState()}`);
  await modelSave(road, {
    configured: { endpoint: `${providers.DEEPSEEK.origin}/v1` },
    chosen: { card: '智谱GLM', apiKey: 'sk-road-second', endpoint: `${providers.ZHIPU.origin}/api/paas/v4`, model: 'glm-5' },
    check,
  });
  const saved = await serviceServes(savedPort, 'after the model save');
  check(unitFileState() === 'disabled', `the model save changed the login start the user disabled: ${unitFileState()}`);
  systemctl('enable');

  // The gateway outlives the program; the reopened dashboard finds it and starts nothing.
  await quitProgram();
  const afterQuit = await serviceServes(savedPort, 'after "退出"');
  check(afterQuit.MainPID === saved.MainPID, `the program's end changed the service's gateway (${saved.MainPID} → ${afterQuit.MainPID})`);
  const page = await road.reopenProgram();
  await page.getByText('OpenClaw 运行中', { exact: true }).waitFor({ timeout: REOPEN_TIMEOUT_MS });
  await road.shot('reopened-dashboard');
  const reopened = await serviceServes(savedPort, 'after reopening the program');
  check(reopened.MainPID === saved.MainPID, `reopening the program replaced the service's gateway (${saved.MainPID} → ${reopened.MainPID})`);
  await statusSays(true, 'status after reopening');

  const secondPort = await freePort();
  await deploy(road, { label: 'second', entry: 'menu', provider: '跳过（稍后配置）', port: secondPort, expectCleanup: true, service: 'installed', check });
  for (const p of [firstPort, savedPort]) check(!(await portOpen(p)), `the first deployment's gateway still listens on ${p}`);
  await serviceServes(secondPort, 'after the second deployment');
  await openDashboard(road, { label: 'second', port: secondPort });
  check((await gatewayAnswer(secondPort)) !== null, `the gateway does not answer HTTP on ${secondPort}`);

  await removal([firstPort, savedPort, secondPort]);
  check(road.pageErrors.length === 0, `page errors: ${road.pageErrors.join(' | ')}`);
}

async function containerRoad() {
  await road.startAtHome();
  await road.shot('home');
  const providers = road.providers;
  const port = await freePort();
  await deploy(road, { label: 'container', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-road-first', port, service: 'missing', check });
  check(unitText(road.home) === null, 'a unit was written without a system bus');
  await openDashboard(road, { label: 'container', port });
  await statusSays(true, 'status on the dashboard');
  await modelSave(road, {
    configured: { endpoint: `${providers.DEEPSEEK.origin}/v1` },
    chosen: { card: '智谱GLM', apiKey: 'sk-road-second', endpoint: `${providers.ZHIPU.origin}/api/paas/v4`, model: 'glm-5' },
    check,
  });
  check(await portOpen(port), `nothing listens on ${port} after the model save`);
  await removal([port]);
  check(road.pageErrors.length === 0, `page errors: ${road.pageErrors.join(' | ')}`);
}

await runRoad(road, { problems, label: `systemd road (${form})`, artefacts }, form === 'desktop' ? desktopRoad : containerRoad);
