// The user's road through the page, as its views show it: the wizard from "开始部署" to the
// completion panel, then the dashboard. Each wait is bounded; a wizard that fails ends the wait
// at once with the last lines of its deployment log.
import fs from 'node:fs';
import path from 'node:path';

import { SkipRoad } from './road.mjs';
import { listenerPids, portOpen } from './procs.mjs';

const MINUTE = 60_000;
// Bounds of the slow steps on a loaded machine: the install (unpacking about 400 MB and an npm
// run), onboarding and the health check (OpenClaw's doctor waits up to 80 s), a gateway start
// (OpenClaw 2026.9.6 takes up to about 30 s to listen, and the dashboard tries three times).
const INSTALL_TIMEOUT_MS = 20 * MINUTE;
const CONFIG_TIMEOUT_MS = 10 * MINUTE;
const GATEWAY_TIMEOUT_MS = 6 * MINUTE;
const SHORT_TIMEOUT_MS = 30_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function readOpenClawConfig(road) {
  return JSON.parse(fs.readFileSync(path.join(road.home, '.openclaw', 'openclaw.json'), 'utf8'));
}

/** The last lines of the deployment log the page received. */
async function deployLogTail(road, lines = 25) {
  const events = await road.page.evaluate(() => window.__roadEvents ?? []).catch(() => []);
  return events
    .slice(-lines)
    .map((e) => (e.name === 'deploy:log' ? e.payload?.line : `${e.name}: ${JSON.stringify(e.payload)}`))
    .join('\n');
}

/** Waits for the target, or ends at once when the wizard shows its failure or network dialog. */
async function untilShown(road, target, what, timeout) {
  const page = road.page;
  const failure = page.getByText('部署失败', { exact: true }).or(page.getByText('❌ 网络连接异常', { exact: true }));
  try {
    await target.or(failure).first().waitFor({ timeout });
  } catch (e) {
    await road.shot(`timeout-${what}`);
    throw new Error(`${what}: not shown within ${timeout / 1000} s (${e.message.split('\n')[0]})\n${await deployLogTail(road)}`);
  }
  if (await failure.first().isVisible()) {
    await road.shot(`failed-${what}`);
    const logs = await page.evaluate(() => window.__roadEvents ?? []).catch(() => []);
    throw new Error(`${what}: the wizard failed\n${await deployLogTail(road)}${logs.length ? '' : ' (no deployment log)'}`);
  }
}

/** A view of the page that is still a stand-in: the road cannot go on. */
async function requireView(road, realView, standInTitle, what) {
  const standIn = road.page.locator(`[data-view="${standInTitle}"]`);
  await realView.or(standIn).first().waitFor({ timeout: SHORT_TIMEOUT_MS });
  if (await standIn.count()) throw new SkipRoad(`not built yet: ${what}`);
}

/** Whether the condition held within the time (asked every 250 ms). */
async function poll(timeoutMs, condition) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (await condition()) return true;
    await sleep(250);
  }
  return false;
}

const waitPort = async (port, open, timeoutMs) => poll(timeoutMs, async () => (await portOpen(port)) === open);

/** GET http://127.0.0.1:port/ → status, or null when nothing answers. */
export async function gatewayAnswer(port, pathName = '/') {
  try {
    const r = await fetch(`http://127.0.0.1:${port}${pathName}`, { signal: AbortSignal.timeout(5000) });
    await r.arrayBuffer();
    return r.status;
  } catch {
    return null;
  }
}

// The completion panel's line for a background service that could not be installed.
export const SERVICE_MISSING = /后台服务未安装/;

/**
 * One deployment through the wizard. `entry` is "home" (the home page's start button) or
 * "menu" (the title bar's "重新部署"). The "Daemon 后台服务" switch stays as the user finds it
 * (on) unless `daemon` is false. `service` is what the completion panel must say of the
 * background service: "missing" (named as not installed) or "installed" (no such line); left
 * out, the panel is not asked. A wrong line is a problem for `check` when given (the road goes
 * on), else it ends the road. Answers the times of its milestones (ms since 1970).
 */
export async function deploy(road, { label, entry, provider, apiKey, port, expectCleanup, daemon = true, service, check }) {
  const page = road.page;
  const times = {};
  road.gatewayPorts.add(port);
  if (entry === 'home') {
    await page.getByRole('button', { name: '点击开始部署' }).click();
  } else {
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '重新部署' }).click();
  }
  const startButton = page.getByRole('button', { name: '开始部署', exact: true });
  await requireView(road, startButton, '部署向导', 'the deployment wizard page');
  await road.shot(`${label}-wizard`);

  road.log(`${label}: 开始部署`);
  times.start = Date.now();
  await startButton.click();

  // Step 1: the manifest row names the mirror's versions; 17 % once the step has ended.
  const versions = road.mirror.versions;
  await untilShown(road, page.getByText(`Node v${versions.node}, OpenClaw v${versions.openclaw}`), `${label}-step1`, 3 * MINUTE);
  await untilShown(road, page.getByText('17%', { exact: true }), `${label}-step1-done`, 3 * MINUTE);
  await road.shot(`${label}-1-environment`);
  road.log(`${label}: step 1 done`);

  // The earlier deployment goes only now that step 1 found a route and the manifest (after its
  // five-second pause).
  if (expectCleanup) {
    await untilShown(road, page.getByText('清理旧版环境', { exact: true }), `${label}-cleanup`, SHORT_TIMEOUT_MS);
    await road.shot(`${label}-cleanup`);
    await untilShown(road, page.getByText(/^清理完成！共清理 \d+ 项$/), `${label}-cleanup-done`, 5 * MINUTE);
    await road.shot(`${label}-cleanup-done`);
  }

  // Steps 2 and 3: downloads from the local mirror take seconds, the install minutes.
  const installing = page.getByText(/^正在安装/);
  await untilShown(road, page.getByText('下载进度', { exact: true }).or(installing), `${label}-step2`, 5 * MINUTE);
  await road.shot(`${label}-2-download`);
  await untilShown(road, installing, `${label}-step3`, 10 * MINUTE);
  await road.shot(`${label}-3-install`);
  road.log(`${label}: step 2 done, installing`);

  // Step 4: the form.
  await untilShown(road, page.getByText('配置部署参数', { exact: true }), `${label}-step4`, INSTALL_TIMEOUT_MS);
  times.configShown = Date.now();
  road.log(`${label}: step 3 done (${((times.configShown - times.start) / 1000).toFixed(0)} s from the start)`);
  await page.getByLabel('AI 模型 Provider').selectOption({ label: provider });
  if (apiKey) await page.getByPlaceholder('输入 API Key（可选，稍后配置）').fill(apiKey);
  await page.getByLabel('Gateway 端口').fill(String(port));
  await page.getByText(`✅ ${port} 可用`, { exact: true }).waitFor({ timeout: SHORT_TIMEOUT_MS });
  const daemonSwitch = page.getByRole('switch', { name: 'Daemon 后台服务' });
  const found = (await daemonSwitch.getAttribute('aria-checked')) === 'true';
  road.log(`${label}: the background-service switch is ${found ? 'on' : 'off'} as found`);
  if (found !== daemon) await daemonSwitch.click();
  await road.shot(`${label}-4-configuration`);
  // A harness may look at the filled form before it is confirmed.
  await road.atConfigForm?.();
  await page.getByRole('button', { name: '确认配置并继续' }).click();

  // Step 5, then the completion panel: the success panel, or the one of a deployment whose
  // gateway does not run, which ends the wait at once.
  const succeeded = page.getByText('🎉 OpenClaw 已成功部署！', { exact: true });
  const notRunning = page.getByText('OpenClaw 已安装，但 Gateway 未能启动', { exact: true });
  await untilShown(
    road,
    page.getByText('正在检查 OpenClaw 健康状态', { exact: true }).or(succeeded).or(notRunning),
    `${label}-step5`,
    CONFIG_TIMEOUT_MS,
  );
  await road.shot(`${label}-5-health`);
  road.log(`${label}: step 4 done, health check`);
  await untilShown(road, succeeded.or(notRunning), `${label}-complete`, CONFIG_TIMEOUT_MS);
  times.complete = Date.now();
  await road.shot(`${label}-6-complete`);
  if (await notRunning.isVisible()) {
    const why = await page.getByTestId('gateway-problem').textContent().catch(() => '');
    throw new Error(`${label}: the deployment ended without a running gateway: ${why}\n${await deployLogTail(road)}`);
  }
  await page.getByText(`http://127.0.0.1:${port}/`, { exact: true }).waitFor({ timeout: SHORT_TIMEOUT_MS });
  await page.getByText('✅ Gateway 运行中', { exact: true }).waitFor({ timeout: SHORT_TIMEOUT_MS });
  if (service) {
    const line = page.getByTestId('success-panel').getByText(SERVICE_MISSING);
    const named = (await line.count()) > 0;
    const wrong =
      service === 'missing' && !named
        ? `${label}: the completion panel does not say that the background service was not installed`
        : service === 'installed' && named
          ? `${label}: the completion panel says the background service was not installed: ${await line.first().textContent()}`
          : null;
    if (wrong && check) check(false, wrong);
    else if (wrong) throw new Error(`${wrong}\n${await deployLogTail(road)}`);
  }
  road.log(`${label}: deployed (${((times.complete - times.start) / 1000).toFixed(0)} s from the start)`);
  return times;
}

/**
 * From the completion panel to the dashboard, until the gateway it starts by itself answers.
 * Answers the time the port first accepted a connection and the time the page showed it.
 */
export async function openDashboard(road, { label, port }) {
  const page = road.page;
  const portWatch = (async () => {
    const until = Date.now() + GATEWAY_TIMEOUT_MS;
    while (Date.now() < until) {
      if (await portOpen(port, 500)) return Date.now();
      await sleep(100);
    }
    return null;
  })();
  await page.getByRole('button', { name: '打开控制台' }).click();
  await requireView(road, page.getByText('控制面板', { exact: true }), '控制台', 'the dashboard page');
  await road.shot(`${label}-dashboard-opening`);
  const failed = page.getByText('OpenClaw 服务启动失败（已重试 3 次）');
  await page.getByText('OpenClaw 运行中', { exact: true }).or(failed).first().waitFor({ timeout: GATEWAY_TIMEOUT_MS });
  if (await failed.isVisible()) {
    await road.shot(`${label}-dashboard-start-failed`);
    throw new Error(`${label}: the dashboard could not start the gateway`);
  }
  const shown = Date.now();
  const listening = await portWatch;
  if (!listening) throw new Error(`${label}: the page says the gateway runs, but nothing listens on ${port}`);
  await road.shot(`${label}-dashboard-running`);
  return { listening, shown };
}

async function tab(road, name, heading) {
  await road.page.getByRole('button', { name, exact: true }).click();
  await road.page.getByRole('heading', { name: heading, exact: true }).or(road.page.getByText(heading, { exact: true })).first().waitFor();
}

/** The switch of a settings row, found by its title. */
function switchFor(page, title) {
  const byRole = page.getByRole('switch', { name: title });
  const byRow = page
    .getByText(title, { exact: true })
    .locator('xpath=ancestor::*[.//button or .//*[@role="switch"]][1]')
    .locator('[role="switch"], button')
    .first();
  return byRole.or(byRow).first();
}

const waitFile = (file, present, timeoutMs = SHORT_TIMEOUT_MS) => poll(timeoutMs, () => fs.existsSync(file) === present);

/** Status, resources, stop, start, restart and the chat window's address. */
export async function gatewayControls(road, { port, check }) {
  const page = road.page;
  const gateway = readOpenClawConfig(road).gateway ?? {};
  check(gateway.port === port, `openclaw.json has the gateway port ${gateway.port}, not ${port}`);
  check((await gatewayAnswer(port)) !== null, `the gateway does not answer HTTP on ${port}`);
  await page.getByText(/^OpenClaw 2026\.\d+\.\d+ \(/).first().waitFor({ timeout: SHORT_TIMEOUT_MS });
  // The first resource sample replaces the placeholders.
  await page.getByText(/^\d+(\.\d)?%$/).first().waitFor({ timeout: SHORT_TIMEOUT_MS });
  await road.shot('dashboard-status');

  await stopGateway(road, { port, check });
  await startGateway(road, { port, check });
  await restartGateway(road, { port, check });

  // The chat window: the loopback transport has no second window, so its address is read from
  // the page's request.
  const token = readOpenClawConfig(road).gateway?.auth?.token;
  check(typeof token === 'string' && token.length > 0, 'openclaw.json holds no gateway token');
  await page.getByText('打开聊天', { exact: true }).click();
  await poll(SHORT_TIMEOUT_MS, () => road.windowRequests.length > 0);
  const options = road.windowRequests[0]?.options ?? {};
  check(options.label === 'chat-window', `the chat window's label is ${options.label}`);
  check(options.url === `http://127.0.0.1:${port}/#token=${token}`, `the chat window's address is ${options.url}`);
  check((await gatewayAnswer(port, '/')) === 200, 'the chat page does not answer 200');
  await road.shot('dashboard-chat');
}

/** Waits for the page's text of an action's end, or fails at once on its failure notice. */
async function untilActionEnds(road, action, doneText) {
  const page = road.page;
  const failed = page.getByTestId('gateway-notice').getByText(`服务${action}失败`, { exact: true });
  await page.getByText(doneText, { exact: true }).or(failed).first().waitFor({ timeout: GATEWAY_TIMEOUT_MS });
  if (await failed.isVisible()) {
    await road.shot(`dashboard-${doneText}-failed`);
    throw new Error(`"${action}": ${(await page.getByTestId('gateway-notice').textContent()) ?? ''}`);
  }
}

/** "停止服务": the card reads stopped and the port closes. */
export async function stopGateway(road, { port, check }) {
  const page = road.page;
  await page.getByRole('button', { name: /停止服务/ }).click();
  await untilActionEnds(road, '停止', '服务已停止');
  check(await waitPort(port, false, SHORT_TIMEOUT_MS), `the gateway still listens on ${port} after a stop`);
  await page.getByText('OpenClaw 已停止', { exact: true }).waitFor({ timeout: SHORT_TIMEOUT_MS });
  await road.shot('dashboard-stopped');
  road.log('dashboard: stopped');
}

/** "启动服务": the card reads running and the port opens. */
export async function startGateway(road, { port, check }) {
  const page = road.page;
  await page.getByRole('button', { name: /启动服务/ }).click();
  await untilActionEnds(road, '启动', '服务运行中');
  check(await waitPort(port, true, SHORT_TIMEOUT_MS), `nothing listens on ${port} after a start`);
  await road.shot('dashboard-started');
  road.log('dashboard: started');
}

/**
 * "重启服务": the gateway shows as being checked while it restarts (the card is inert), then as
 * running again, under a new process.
 */
export async function restartGateway(road, { port, check }) {
  const page = road.page;
  const before = listenerOf(port);
  const card = page.getByRole('button', { name: /停止服务/ });
  await page.getByText('重启服务', { exact: true }).click();
  await page.getByText('OpenClaw 检测中...', { exact: true }).waitFor({ timeout: SHORT_TIMEOUT_MS });
  const failed = page.getByTestId('gateway-notice').getByText('服务重启失败', { exact: true });
  const settled = await poll(GATEWAY_TIMEOUT_MS, async () => {
    if (await failed.isVisible()) return true;
    return (await card.isEnabled().catch(() => false)) && (await page.getByText('服务运行中', { exact: true }).isVisible());
  });
  if (await failed.isVisible()) {
    await road.shot('dashboard-restart-failed');
    throw new Error(`"重启": ${(await page.getByTestId('gateway-notice').textContent()) ?? ''}`);
  }
  check(settled, 'the dashboard did not show the gateway running again after a restart');
  check(await waitPort(port, true, SHORT_TIMEOUT_MS), `nothing listens on ${port} after a restart`);
  const after = listenerOf(port);
  check(before !== null && after !== null && before !== after, `the restart kept the gateway process (${before} → ${after})`);
  await road.shot('dashboard-restarted');
  road.log('dashboard: restarted');
}

/** A result line with its cause: the whole notice box around the text, when there is one. */
async function noticeText(line) {
  const box = line.locator('xpath=ancestor::*[@role="alert" or @role="status"][1]');
  return ((await box.count()) ? await box.textContent() : await line.textContent()) ?? '';
}

function listenerOf(port) {
  return listenerPids(port)[0] ?? null;
}

/** "AI模型": the configured provider is recognised; another one is checked and saved. */
export async function modelSave(road, { configured, chosen, check }) {
  const page = road.page;
  await tab(road, 'AI模型', 'AI 模型管理');
  const values = async () => page.locator('input').evaluateAll((els) => els.map((e) => e.value));
  const shown = await poll(SHORT_TIMEOUT_MS, async () => (await values()).includes(configured.endpoint));
  check(shown, `the form does not show the configured address ${configured.endpoint}`);
  await road.shot('model-configured');

  await page.getByText(chosen.card, { exact: true }).first().click();
  await page.locator('input[type="password"]').first().fill(chosen.apiKey);
  await page.getByRole('button', { name: '验证 API 连接' }).click();
  await page.getByText('API 验证成功 (HTTP 200)').waitFor({ timeout: SHORT_TIMEOUT_MS });
  await road.shot('model-verified');
  await page.getByRole('button', { name: '保存模型配置' }).click();
  const done = page.getByText('AI 模型配置已保存，Gateway 已重启 ✅', { exact: true });
  const trouble = page.getByText(/^保存失败: /).or(page.getByText('配置已保存，但 Gateway 重启失败，请手动重启服务', { exact: true }));
  await done.or(trouble).first().waitFor({ timeout: CONFIG_TIMEOUT_MS });
  await road.shot('model-saved');
  if (await trouble.first().isVisible()) throw new Error(`model save: ${await noticeText(trouble.first())}`);
  const config = readOpenClawConfig(road);
  const providers = Object.values(config.models?.providers ?? {});
  check(
    providers.some((p) => p.baseUrl === chosen.endpoint && p.apiKey === chosen.apiKey),
    `openclaw.json has no provider ${chosen.endpoint} with the saved key`,
  );
  check(String(config.agents?.defaults?.model?.primary ?? '').endsWith(`/${chosen.model}`), `the primary model is ${config.agents?.defaults?.model?.primary}`);
  road.log('dashboard: model saved');
}

/** "配置管理": a new port is saved and the gateway moves to it; the autostart switch. */
export async function settingsTab(road, { oldPort, newPort, check }) {
  const page = road.page;
  road.gatewayPorts.add(newPort);
  await tab(road, '配置管理', '配置管理');
  await page.locator('input[type="number"]').first().fill(String(newPort));
  await page.getByRole('button', { name: '保存配置' }).click();
  const done = page.getByText('配置已保存，Gateway 已重启生效！', { exact: true });
  const trouble = page.getByText('配置已保存，但 Gateway 重启失败，请手动重启', { exact: true }).or(page.getByText(/^保存配置失败: /));
  await done.or(trouble).first().waitFor({ timeout: GATEWAY_TIMEOUT_MS });
  await road.shot('settings-port-saved');
  if (await trouble.first().isVisible()) throw new Error(`port save: ${await noticeText(trouble.first())}`);
  check(readOpenClawConfig(road).gateway?.port === newPort, 'openclaw.json does not hold the new port');
  check(await waitPort(newPort, true, SHORT_TIMEOUT_MS), `nothing listens on the new port ${newPort}`);
  check(await waitPort(oldPort, false, SHORT_TIMEOUT_MS), `a gateway still listens on the old port ${oldPort}`);
  road.log(`dashboard: port ${oldPort} → ${newPort}`);

  const entry = path.join(road.env.XDG_CONFIG_HOME, 'autostart', 'vantrix.desktop');
  const toggle = switchFor(page, '自动启动');
  await toggle.click();
  check(await waitFile(entry, true), 'turning autostart on wrote no autostart entry');
  if (fs.existsSync(entry))
    check(fs.readFileSync(entry, 'utf8').includes(fs.realpathSync(road.vantrixBin)), 'the autostart entry does not start the program');
  await road.shot('settings-autostart-on');
  await toggle.click();
  check(await waitFile(entry, false), 'turning autostart off left the autostart entry');
  await road.shot('settings-autostart-off');
}

/** "日志中心": the road's entries are there, filter and search narrow them, clearing empties it. */
export async function logsTab(road, { newPort, check }) {
  const page = road.page;
  await tab(road, '日志中心', '日志中心');
  for (const text of [
    '🎉 OpenClaw 部署全部完成！',
    'OpenClaw Gateway 已停止',
    'OpenClaw Gateway 已启动',
    'OpenClaw Gateway 已重启',
    `Gateway 端口已更新为 ${newPort}`,
    'Gateway 已重启，新配置已生效',
  ])
    check((await page.getByText(text, { exact: true }).count()) > 0, `the log has no entry "${text}"`);
  await road.shot('logs');
  await page.getByRole('combobox').first().selectOption({ label: '成功' });
  await page.getByPlaceholder('搜索日志...').fill('gateway');
  check((await page.getByText('OpenClaw Gateway 已启动', { exact: true }).count()) > 0, 'the success filter hides a success entry');
  check((await page.getByText('OpenClaw Gateway 已停止', { exact: true }).count()) === 0, 'the success filter shows an info entry');
  await road.shot('logs-filtered');
  await page.getByRole('combobox').first().selectOption({ label: '全部级别' });
  await page.getByPlaceholder('搜索日志...').fill('');
  await page.getByRole('button', { name: '清空日志' }).click();
  await page.getByText('日志已清空', { exact: true }).waitFor({ timeout: SHORT_TIMEOUT_MS });
  check((await page.getByText('OpenClaw Gateway 已启动', { exact: true }).count()) === 0, 'clearing the log kept old entries');
  await road.shot('logs-cleared');
}
