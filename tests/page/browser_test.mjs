// Browser tests of the page's frame: Debian's chromium, driven by playwright-core, against the
// real program's loopback transport (`vantrix --serve`), with a private home and settings.
//
//   node browser_test.mjs <vantrix> <ui folder> <artefact folder> <home|deployed>
//
// "home":     the home page renders, the initialisation overlay goes away, the title-bar menu
//             opens, closes on a press outside, opens the guide, redeploys, and "退出" ends the program.
// "deployed": a home folder with a deployment redirects to the dashboard route without a new
//             history entry. Exits 77 (skipped) while the back end cannot answer `is_openclaw_deployed`.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../support/chromium.mjs';
import { freePort } from '../support/ports.mjs';

const [vantrix, uiDir, artefacts, scenario] = process.argv.slice(2);
if (!vantrix || !uiDir || !artefacts || !['home', 'deployed'].includes(scenario)) {
  console.error('usage: browser_test.mjs <vantrix> <ui folder> <artefact folder> <home|deployed>');
  process.exit(2);
}
const { chromium } = createRequire(join(uiDir, 'package.json'))('playwright-core');
const SKIP = 77;
const STEP_MS = 20_000;

mkdirSync(artefacts, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'vantrix-page-'));
const dirs = {
  HOME: join(work, 'home'),
  XDG_DATA_HOME: join(work, 'data'),
  XDG_CONFIG_HOME: join(work, 'config'),
  XDG_CACHE_HOME: join(work, 'cache'),
  TMPDIR: join(work, 'tmp'),
  VANTRIX_REGISTRY_ROOT: join(work, 'registry'),
  // An empty runtime folder of the test's own, and (below) no session bus: without one, OpenClaw
  // and systemctl --user fall back to /run/user/<uid>, the real user manager.
  XDG_RUNTIME_DIR: join(work, 'runtime'),
};
for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
delete process.env.DBUS_SESSION_BUS_ADDRESS;
// The browser and its profile stay below the test's folder too.
Object.assign(process.env, dirs);

// The system opener is a stub that writes down what it was asked to open.
const opened = join(work, 'opened.txt');
const opener = join(work, 'opener.sh');
writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(opener, 0o755);

const env = { ...process.env, ...dirs, VANTRIX_OPENER: opener };
for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'NO_PROXY', 'no_proxy']) {
  delete env[k];
}
env.VANTRIX_GUIDE_URL = 'http://127.0.0.1:9/guide';
env.VANTRIX_WEBSITE_URL = 'http://127.0.0.1:9/site';

let server;
let browser;
const problems = [];
const check = (ok, what) => {
  if (!ok) problems.push(what);
};

/** Starts `vantrix --serve` and answers its address once it has printed it. */
function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(vantrix, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    server.exited = new Promise((done) => server.on('exit', (code, signal) => done({ code, signal })));
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`no address from --serve in ${STEP_MS} ms: ${err}`)), STEP_MS);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    server.stderr.on('data', (chunk) => {
      err += chunk;
    });
    server.on('error', reject);
  });
}

/** One command straight over the transport, as the page would send it. */
async function call(address, command, args = {}) {
  const url = new URL(address);
  const response = await fetch(`${url.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'X-Vantrix-Token': url.searchParams.get('token'), 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return response.json();
}

async function waitFor(what, predicate, ms = STEP_MS) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await predicate()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  problems.push(`timed out waiting for ${what}`);
  return false;
}

async function openPage(address) {
  browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS,
    timeout: STEP_MS,
  });
  const page = await browser.newPage({ viewport: { width: 908, height: 688 } });
  page.setDefaultTimeout(STEP_MS);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(address);
  return page;
}

const shot = (page, name) => page.screenshot({ path: join(artefacts, `${scenario}-${name}.png`) });

async function homeScenario(address) {
  const page = await openPage(address);
  await page.getByRole('button', { name: '点击开始部署' }).waitFor();
  await page.getByText('版本: V1.2.20').waitFor();
  await shot(page, 'start');
  // The overlay covers the window until the device identifier is known or every attempt failed.
  await page.getByTestId('init-overlay').waitFor({ state: 'detached' });
  const logo = await page.locator('img[alt="OpenClaw"]').evaluate((img) => img.complete && img.naturalWidth);
  check(logo === 192, `the title-bar logo did not load (${logo})`);
  await shot(page, 'home');

  const menuButton = page.getByRole('button', { name: '菜单' });
  await menuButton.click();
  const entries = await page.getByRole('menuitem').allTextContents();
  check(JSON.stringify(entries) === JSON.stringify(['在线客服', '使用教程', '官方网站', '重新部署', '退出']), `menu entries ${entries}`);
  await shot(page, 'menu');
  await page.mouse.click(450, 600);
  check((await page.getByRole('menu').count()) === 0, 'a press outside did not close the menu');

  await menuButton.click();
  await page.getByRole('menuitem', { name: '使用教程' }).click();
  check((await page.getByRole('menu').count()) === 0, 'the guide entry did not close the menu');
  await waitFor('the guide to be opened', () => existsSync(opened) && readFileSync(opened, 'utf8').includes('http://127.0.0.1:9/guide'));

  await menuButton.click();
  await page.getByRole('menuitem', { name: '重新部署' }).click();
  await waitFor('the wizard route', async () => (await page.evaluate(() => location.hash)) === '#/deploy');
  await page.getByRole('heading', { name: '部署向导' }).waitFor();
  await shot(page, 'redeploy');

  // "退出": the queued events are sent, then the window closes, which ends the loopback server.
  await menuButton.click();
  await page.getByRole('menuitem', { name: '退出' }).click();
  const ended = await Promise.race([server.exited, new Promise((r) => setTimeout(() => r(null), STEP_MS))]);
  check(ended !== null, 'the program kept running after "退出"');
  if (ended) check(ended.code === 0, `the program ended with ${JSON.stringify(ended)}`);
}

async function deployedScenario(address) {
  const answer = await call(address, 'is_openclaw_deployed');
  if (typeof answer.error === 'string' && answer.error.startsWith('尚未实现')) {
    console.log(`skipped: the back end does not answer is_openclaw_deployed yet (${answer.error})`);
    return SKIP;
  }
  check(answer.ok === true, `is_openclaw_deployed answered ${JSON.stringify(answer)} for the deployed home`);
  const page = await openPage(address);
  await waitFor('the dashboard route', async () => (await page.evaluate(() => location.hash)) === '#/dashboard');
  await page.getByRole('heading', { name: '控制面板' }).waitFor();
  await shot(page, 'dashboard');
  // Replaced, not pushed: the back navigation leaves the page instead of showing the home page.
  await page.goBack();
  check(!page.url().startsWith(new URL(address).origin), `going back led to ${page.url()}`);
  return 0;
}

let status = 1;
try {
  if (scenario === 'deployed') {
    const pkg = join(dirs.HOME, 'bhvopenclaw', 'tools', 'openclaw', 'package');
    mkdirSync(pkg, { recursive: true });
    writeFileSync(join(pkg, 'package.json'), '{"name":"openclaw","version":"2026.3.1"}\n');
    writeFileSync(join(pkg, 'openclaw.mjs'), '#!/usr/bin/env node\n');
    // A deployment counts only with its gateway token; the port is a free one of this test's,
    // so the dashboard's checks never look at a gateway of the machine.
    const port = await freePort();
    mkdirSync(join(dirs.HOME, '.openclaw'), { recursive: true });
    writeFileSync(join(dirs.HOME, '.openclaw', 'openclaw.json'),
                  JSON.stringify({ gateway: { mode: 'local', port, auth: { mode: 'token', token: '0123abcd' } } }));
  }
  const address = await startServer();
  check(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(address), `address ${address}`);
  const result = scenario === 'home' ? await homeScenario(address) : await deployedScenario(address);
  status = result === SKIP ? SKIP : problems.length ? 1 : 0;
} catch (e) {
  problems.push(String(e?.stack ?? e));
  status = 1;
} finally {
  await browser?.close().catch(() => {});
  if (server && server.exitCode === null && server.signalCode === null) {
    server.kill('SIGTERM');
    await Promise.race([server.exited, new Promise((r) => setTimeout(r, 5000))]);
    if (server.exitCode === null && server.signalCode === null) server.kill('SIGKILL');
  }
  rmSync(work, { recursive: true, force: true });
}
if (problems.length) console.error(problems.join('\n'));
if (status === 0) console.log(`page browser test (${scenario}): passed; screenshots in ${artefacts}`);
process.exit(status);
