// The deployment wizard end to end in Debian's chromium (playwright-core) against the real
// program's loopback transport (`vantrix --serve`) and its real back end. The local download
// mirror (tools/mirror) serves the real portable Node.js and the scripted fake OpenClaw package
// (tests/support/fake_openclaw) as the download service and the official Node.js site.
//
//   node browser_test.mjs <vantrix> <repository> <artefact folder> <cdn|official>
//
// "cdn":      the official site answers 404 to the route probe, so the CDN route is chosen and
//             every archive comes from the download service, checked against the manifest.
// "official": the CDN's probe is throttled once, so the official route is chosen: Node.js comes
//             from the official site, checked against its SHASUMS256.txt, OpenClaw from the CDN.
// Both then install, configure with a provider, check health and end on the completion panel;
// the test checks what landed on disk and what the mirror served, and takes screenshots.
// Exits 77 (skipped) while the back end cannot serve a deployment yet.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../support/chromium.mjs';
import { freePort } from '../support/ports.mjs';

const [vantrix, repo, artefacts, route] = process.argv.slice(2);
if (!vantrix || !repo || !artefacts || !['cdn', 'official'].includes(route)) {
  console.error('usage: browser_test.mjs <vantrix> <repository> <artefact folder> <cdn|official>');
  process.exit(2);
}
const uiDir = join(repo, 'ui');
const { chromium } = createRequire(join(uiDir, 'package.json'))('playwright-core');
const SKIP = 77;
const STEP_MS = 20_000;
/** A whole deployment: the Node.js archive, unpacking, npm and onboarding. */
const DEPLOY_MS = 300_000;
const SERVICE_LIFETIME_S = 900;
const LISTEN_DELAY_MS = 25_000;
const fakePackage = join(repo, 'tests', 'support', 'fake_openclaw');
const mirrorCli = join(repo, 'tools', 'mirror', 'mirror.mjs');

// The mirror keeps its built archives in the user's cache (never in the test's private home).
const mirrorCache =
  process.env.VANTRIX_MIRROR_CACHE || join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'vantrix-mirror');

mkdirSync(artefacts, { recursive: true });
const work = mkdtempSync(join(tmpdir(), `vantrix-wizard-${route}-`));
const dirs = {
  HOME: join(work, 'home'),
  XDG_DATA_HOME: join(work, 'data'),
  XDG_CONFIG_HOME: join(work, 'config'),
  XDG_CACHE_HOME: join(work, 'cache'),
  XDG_STATE_HOME: join(work, 'state'),
  TMPDIR: join(work, 'tmp'),
  VANTRIX_REGISTRY_ROOT: join(work, 'registry'),
  // An empty runtime folder of the test's own, and (below) no session bus: without one, OpenClaw
  // and systemctl --user fall back to /run/user/<uid>, the real user manager.
  XDG_RUNTIME_DIR: join(work, 'runtime'),
};
for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
const baseEnv = { ...process.env, ...dirs };
delete baseEnv.DBUS_SESSION_BUS_ADDRESS;
for (const k of Object.keys(baseEnv)) {
  if (/_proxy$/i.test(k) || (k.startsWith('VANTRIX_') && !(k in dirs))) delete baseEnv[k];
}
// The browser and its profile stay below the test's folder too.
Object.assign(process.env, dirs);

const problems = [];
const check = (ok, what) => {
  if (!ok) problems.push(what);
};
const children = [];
let browser;

/** Starts a program and resolves with its first line of standard output. */
function startChild(command, args, env, what) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    child.exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${DEPLOY_MS} ms: ${err}`)), DEPLOY_MS);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve({ child, line: out.slice(0, nl).trim() });
      }
    });
    child.stderr.on('data', (chunk) => {
      err = (err + chunk).slice(-200_000);
      child.errTail = err;
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`${what} exited ${code}: ${err}`)));
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const ended = await Promise.race([child.exited, new Promise((r) => setTimeout(() => r(null), 5000))]);
  if (!ended) child.kill('SIGKILL');
}

/**
 * The gateway is started detached by the program and outlives it; find every process that runs
 * from the test's own folder (by its pid in /proc) and stop it, so no port stays taken.
 */
async function stopStrays(dir) {
  const strays = () =>
    readdirSync('/proc')
      .filter((name) => /^\d+$/.test(name) && Number(name) !== process.pid)
      .filter((pid) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(dir);
        } catch {
          return false;
        }
      })
      .map(Number);
  for (const [signal, wait] of [['SIGTERM', 3000], ['SIGKILL', 1000]]) {
    const pids = strays();
    if (!pids.length) return;
    for (const pid of pids) {
      try {
        process.kill(pid, signal);
      } catch {}
    }
    for (let waited = 0; waited < wait && strays().length; waited += 100) await new Promise((r) => setTimeout(r, 100));
  }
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

const unimplemented = (answer) => typeof answer?.error === 'string' && answer.error.startsWith('尚未实现');

/** The mirror's configuration: the pinned real Node.js and npm, the fake OpenClaw as a local tarball. */
function mirrorConfig() {
  const pinned = JSON.parse(readFileSync(join(repo, 'tools', 'mirror', 'mirror.config.json'), 'utf8'));
  const src = join(work, 'fake-openclaw-src');
  cpSync(fakePackage, join(src, 'package'), { recursive: true });
  // Packed the same way every time, so the mirror's cache keeps one entry for it.
  const tar = join(work, 'fake-openclaw.tar');
  execFileSync('tar', ['--sort=name', '--mtime=@0', '--owner=0', '--group=0', '--numeric-owner', '-cf', tar, '-C', src, 'package']);
  execFileSync('gzip', ['-n', tar]);
  const tarball = `${tar}.gz`;
  const version = JSON.parse(readFileSync(join(fakePackage, 'package.json'), 'utf8')).version;
  const file = join(work, 'mirror.config.json');
  writeFileSync(
    file,
    JSON.stringify({ node: pinned.node, npm: pinned.npm, openclaw: { version, tarball }, deps: { install: false } }, null, 2),
  );
  return file;
}

async function startMirror() {
  const args = [mirrorCli, 'serve', '--config', mirrorConfig(), '--cache', mirrorCache, '--no-app', '--max-lifetime', String(SERVICE_LIFETIME_S)];
  const { line } = await startChild(process.execPath, args, baseEnv, 'the mirror');
  const ready = JSON.parse(line);
  const manifest = await (await fetch(ready.manifestUrl)).json();
  const control = (path, body) =>
    fetch(`${ready.controlUrl}${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then((r) => r.json());
  const cdnPath = (url) => new URL(url, ready.cdnBaseUrl).pathname;
  const nodeVersion = ready.versions.node;
  const nodeSource =
    route === 'cdn' ? cdnPath(manifest.node.packages['linux-x64'].url) : `/dist/v${nodeVersion}/node-v${nodeVersion}-linux-x64.tar.gz`;
  // A few seconds of download, so the download panel can be seen and checked.
  await control('faults', { [nodeSource]: 'throttle:20000000' });
  if (route === 'official') {
    // The official route's probe asks for the default Node.js release; let it measure the served
    // archive, and let the CDN's probe (the OpenClaw archive) crawl once.
    await control('aliases', {
      '/dist/v24.2.0/node-v24.2.0-linux-x64.tar.gz': `/dist/v${nodeVersion}/node-v${nodeVersion}-linux-x64.tar.gz`,
    });
    await control('faults', { [cdnPath(manifest.openclaw.packages.unix.url)]: 'throttle:4000,times:1' });
  }
  return { ready, manifest, control, cdnPath, nodeSource };
}

async function startServer(mirror) {
  const opener = join(work, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(work, 'opened.txt')}'\n`);
  chmodSync(opener, 0o755);
  const env = {
    ...baseEnv,
    ...mirror.ready.env,
    VANTRIX_OPENER: opener,
    VANTRIX_GUIDE_URL: 'http://127.0.0.1:9/guide.html',
    VANTRIX_WEBSITE_URL: 'http://127.0.0.1:9/',
    VANTRIX_PROVIDER_ZHIPU_BASE_URL: 'http://127.0.0.1:9',
    // The fake OpenClaw's older style counts a closed gateway after onboarding as saved.
    FAKE_OPENCLAW_STYLE: '2026.3.1',
    FAKE_OPENCLAW_CALLS: join(work, 'openclaw-calls.jsonl'),
    // Each start takes longer than one status poll (10 s), so the dashboard's restart below
    // spans polls, as on a loaded machine.
    FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS: String(LISTEN_DELAY_MS),
    FAKE_OPENCLAW_GATEWAY_LIFETIME_MS: '240000',
  };
  const { child, line } = await startChild(vantrix, ['--serve'], env, 'vantrix --serve');
  check(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(line), `address ${line}`);
  return { child, address: line };
}

async function openPage(address) {
  browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS,
    // Scroll bars drawn as the window draws them, so the test sees which panes show theirs.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    timeout: STEP_MS,
  });
  const page = await browser.newPage({ viewport: { width: 908, height: 688 } });
  page.setDefaultTimeout(STEP_MS);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(address);
  return page;
}

const started = Date.now();
/** A screenshot of one stage, and how long the test took to reach it. */
const shot = (page, name) => {
  console.log(`${((Date.now() - started) / 1000).toFixed(1)} s: ${name}`);
  return page.screenshot({ path: join(artefacts, `${route}-${name}.png`) });
};
/**
 * At the window's size, whether what the user must read or press can be reached: in view, or
 * inside a pane that scrolls and shows its scroll bar (one that takes room, not an overlay).
 */
function reachable(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    if (r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth) return true;
    for (let p = el.parentElement; p; p = p.parentElement) {
      const overflow = getComputedStyle(p).overflowY;
      if ((overflow === 'auto' || overflow === 'scroll') && p.scrollHeight > p.clientHeight) {
        return p.offsetWidth - p.clientWidth > 0;
      }
    }
    return false;
  });
}

/** Texts that show whole: neither cut at the side (an ellipsis) nor at the bottom (a line clamp). */
async function cutTexts(locator) {
  return locator.evaluateAll((els) =>
    els.filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1).map((el) => el.textContent),
  );
}

const rowStatus = (page, id) => page.getByTestId(`env-row-${id}`).getAttribute('data-status');

async function deploy(page, mirror) {
  await page.getByRole('button', { name: '点击开始部署' }).click();
  await page.getByRole('heading', { name: '部署向导' }).waitFor();
  const home = dirs.HOME;
  const defaultPath = join(home, 'bhvopenclaw');
  await page.waitForFunction((p) => document.querySelector('#install-path')?.value === p, defaultPath);
  // The official route deploys into a folder of the user's choice, one that holds a file of theirs.
  const installPath = route === 'official' ? join(work, 'chosen', '我的程序') : defaultPath;
  if (installPath !== defaultPath) {
    mkdirSync(installPath, { recursive: true });
    writeFileSync(join(installPath, 'notes.txt'), 'mine');
    await page.locator('#install-path').fill(installPath);
  }
  await shot(page, '1-idle');

  await page.getByRole('button', { name: '开始部署' }).click();
  await page.getByTestId('env-check-panel').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="env-row-net_cdn"]')?.dataset.status === 'pass', null, {
    timeout: 60_000,
  });
  await shot(page, '2-environment');
  const cutRows = await cutTexts(page.locator('[data-testid^="env-row-"] .text-xs'));
  check(cutRows.length === 0, `environment rows cut off at 908x688: ${cutRows}`);
  check((await rowStatus(page, 'cdn')) === 'pass', 'the manifest row did not pass');
  check((await page.getByTestId('env-row-platform').textContent()).includes('Linux (x64)'), 'the platform row');

  await page.getByTestId('download-panel').getByText(/实时速率/).waitFor({ timeout: 60_000 });
  const banner = await page.getByTestId('cdn-banner').count();
  check(banner === (route === 'cdn' ? 1 : 0), `the CDN banner showed ${banner} times on the ${route} route`);
  await shot(page, '3-download');

  await page.getByTestId('config-form').waitFor({ timeout: DEPLOY_MS });
  // A free port of the test's own: the default 18789 may be a developer's or another test's gateway.
  const gatewayPort = await freePort();
  // Typed as a user types over the default: the emptied field must not refill it.
  const portField = page.getByLabel('Gateway 端口');
  await portField.click();
  await portField.press('End');
  for (let i = 0; i < 5; i++) await portField.press('Backspace');
  check((await portField.inputValue()) === '', `the emptied port field shows "${await portField.inputValue()}"`);
  // Then the whole port at once: typed digit by digit, a prefix another program holds would move the field on.
  await portField.fill(String(gatewayPort));
  await page.getByTestId('port-status').filter({ hasText: `${gatewayPort} 可用` }).waitFor();
  check((await portField.inputValue()) === String(gatewayPort), `the port field shows "${await portField.inputValue()}"`);
  await shot(page, '4-configure');
  await page.getByLabel('AI 模型 Provider').selectOption('zhipu');
  await page.getByPlaceholder('输入 API Key（可选，稍后配置）').fill('sk-test-1234');
  // With a provider the form is longer than the window: the daemon row must still be reachable.
  await shot(page, '4-configure-provider');
  check(await reachable(page.getByRole('switch', { name: 'Daemon 后台服务' })), 'the daemon row is out of reach at 908x688');
  await page.getByRole('button', { name: '确认配置并继续' }).click();

  await page.getByTestId('success-panel').waitFor({ timeout: DEPLOY_MS });
  await shot(page, '5-done');
  const done = await page.getByTestId('success-panel').textContent();
  check(done.includes('🎉 OpenClaw 已成功部署！'), 'no success heading');
  check(done.includes(`Gateway 地址: http://127.0.0.1:${gatewayPort}/`), `gateway address: ${done}`);
  const steps = await page.locator('[data-testid^="step-"]').evaluateAll((els) => els.map((e) => e.dataset.status));
  check(steps.join() === Array(6).fill('success').join(), `step states ${steps}`);
  check((await page.getByTestId('overall-progress').textContent()).includes('100%'), 'overall progress is not 100%');

  // What the deployment left on disk.
  const nodeVersion = mirror.ready.versions.node;
  const downloads = join(installPath, 'downloads');
  for (const name of [`node-v${nodeVersion}.tar.gz`, `openclaw-${mirror.manifest.openclaw.version}.tar.gz`]) {
    check(existsSync(join(downloads, name)), `no ${name} in the downloads folder`);
  }
  const nodeBin = join(installPath, 'tools', `node-v${nodeVersion}-linux-x64`, 'bin', 'node');
  check(existsSync(nodeBin), `no ${nodeBin}`);
  check(existsSync(join(installPath, 'tools', 'openclaw', 'package', 'openclaw.mjs')), 'no OpenClaw package');
  const config = JSON.parse(readFileSync(join(home, '.openclaw', 'openclaw.json'), 'utf8'));
  check(config.gateway?.port === gatewayPort, `gateway port in openclaw.json: ${config.gateway?.port}`);
  const providers = Object.values(config.models?.providers ?? {});
  check(providers.length === 1 && providers[0].apiKey === 'sk-test-1234', 'the provider was not configured');
  check(providers[0]?.baseUrl === 'http://127.0.0.1:9/api/paas/v4', `provider base ${providers[0]?.baseUrl}`);
  const calls = readFileSync(join(work, 'openclaw-calls.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l).argv[0]);
  check(calls.includes('onboard') && calls.includes('doctor'), `OpenClaw ran ${calls}`);

  // What the mirror served: each archive once, from the route's source.
  const served = (await mirror.control('requests')).filter((r) => r.method === 'GET' && r.complete && r.status === 200).map((r) => r.path);
  check(served.filter((p) => p === mirror.nodeSource).length === 1, `Node.js from ${mirror.nodeSource}: ${served}`);
  check(served.includes(mirror.cdnPath(mirror.manifest.openclaw.packages.unix.url)), `OpenClaw: ${served}`);
  if (route === 'official') check(served.includes(`/dist/v${nodeVersion}/SHASUMS256.txt`), `the digest list was not fetched: ${served}`);

  await page.getByRole('button', { name: '打开控制台' }).click();
  await page.waitForFunction(() => location.hash === '#/dashboard');
  await page.getByTestId('gateway-status').filter({ hasText: 'OpenClaw 运行中' }).waitFor({ timeout: 60_000 });
  await shot(page, '6-dashboard');
  for (const name of ['刷新', '打开聊天']) {
    check(await reachable(page.getByRole('button', { name }).first()), `"${name}" is out of reach at 908x688`);
  }
  await restartSpanningPolls(page);

  // The AI tab: every provider's description whole, the model form and its buttons reachable.
  await page.getByRole('button', { name: 'AI模型' }).click();
  await page.getByText('AI 模型管理').waitFor();
  const cutCards = await cutTexts(page.locator('[data-testid^="provider-"] p'));
  check(cutCards.length === 0, `provider descriptions cut off at 908x688: ${cutCards}`);
  await page.getByTestId('provider-deepseek').click();
  await shot(page, '7-ai-model');
  for (const name of ['验证 API 连接', '保存模型配置']) {
    check(await reachable(page.getByRole('button', { name })), `"${name}" is out of reach at 908x688`);
  }
  return installPath;
}

/**
 * "重启服务" while the status poll keeps running: the new gateway listens only after the listen
 * delay, so polls come and go while the back end restarts it. The header shows the restart under
 * way and then the running gateway, never "已停止" in between.
 */
async function restartSpanningPolls(page) {
  await page.evaluate(() => {
    const el = document.querySelector('[data-testid="gateway-status"]');
    const seen = [el.textContent];
    window.__vantrixHeaderSeen = seen;
    new MutationObserver(() => {
      if (seen.at(-1) !== el.textContent) seen.push(el.textContent);
    }).observe(el, { subtree: true, childList: true, characterData: true });
  });
  const began = Date.now();
  await page.getByRole('link', { name: '重启服务' }).click();
  await page.getByTestId('gateway-card-state').filter({ hasText: '服务重启中...' }).waitFor();
  await page.getByTestId('gateway-card-state').filter({ hasText: '服务运行中' }).waitFor({ timeout: DEPLOY_MS });
  const seen = await page.evaluate(() => window.__vantrixHeaderSeen);
  check(Date.now() - began >= LISTEN_DELAY_MS, 'the restart did not wait for the new gateway to listen');
  check(
    seen.join(' > ') === 'OpenClaw 运行中 > OpenClaw 检测中... > OpenClaw 运行中',
    `the header during a restart: ${seen.join(' > ')}`,
  );
  check((await page.getByTestId('gateway-notice').count()) === 0, 'a notice after a restart that succeeded');
}

/** After a restart of the page the deployment is found where it was put: the dashboard opens and shows its folder. */
async function reopen(page, address, installPath) {
  await page.goto(address);
  await page.waitForFunction(() => location.hash === '#/dashboard', null, { timeout: 30_000 });
  await page.getByRole('button', { name: '配置管理' }).click();
  await page.waitForFunction((p) => document.querySelector('#install-path')?.value === p, installPath, { timeout: 30_000 });
  await shot(page, '8-settings');
  // "重新部署" replaces the deployment where it lies: the wizard proposes its folder, also a chosen one.
  await page.getByRole('button', { name: '菜单' }).click();
  await page.getByRole('menuitem', { name: '重新部署' }).click();
  await page.getByRole('heading', { name: '部署向导' }).waitFor();
  // The wizard has measured the disk once it has chosen its path: until then the field may still
  // show what the dashboard left in the store.
  await page.waitForFunction(() => {
    const text = document.querySelector('[data-testid="disk-space"]')?.textContent ?? '';
    return text !== '' && !text.startsWith('0.0 KB / 0.0 KB');
  }, null, { timeout: 30_000 });
  const proposed = await page.locator('#install-path').inputValue();
  check(proposed === installPath, `"重新部署" proposed ${proposed}, not the deployment's folder ${installPath}`);
  await shot(page, '9-redeploy');
}

let status = 1;
try {
  if (!existsSync(join(fakePackage, 'openclaw.mjs'))) {
    console.log(`skipped: no fake OpenClaw package at ${fakePackage} yet`);
    status = SKIP;
  } else {
    const mirror = await startMirror();
    const { address } = await startServer(mirror);
    // Probes that answer at once without changing anything: a missing archive, a missing folder,
    // a command that cannot be started.
    const missing = [];
    const none = join(work, 'none');
    for (const [cmd, args] of [
      ['silent_install_node', { archivePath: `${none}.tar.gz`, installDir: none }],
      ['silent_install_openclaw', { archivePath: `${none}.tar.gz`, installDir: none, nodePath: '', depsArchivePath: null }],
      ['ensure_path_env', { dir: none }],
      ['run_doctor', { openclawBin: none }],
      ['fetch_cdn_manifest', { url: mirror.ready.manifestUrl }],
    ]) {
      if (unimplemented(await call(address, cmd, args))) missing.push(cmd);
    }
    if (missing.length) {
      console.log(`skipped: the back end does not serve ${missing.join(', ')} yet`);
      status = SKIP;
    } else {
      const page = await openPage(address);
      const installPath = await deploy(page, mirror);
      await reopen(page, address, installPath);
      status = problems.length ? 1 : 0;
    }
  }
} catch (e) {
  problems.push(String(e?.stack ?? e));
  status = 1;
} finally {
  await browser?.close().catch(() => {});
  for (const child of children.reverse()) await stopChild(child);
  await stopStrays(work);
  if (status !== 0 && status !== SKIP) {
    // The programs' own words, for whoever reads the failure.
    for (const [i, child] of children.entries()) writeFileSync(join(artefacts, `${route}-stderr-${i}.txt`), child.errTail ?? '');
  }
  rmSync(work, { recursive: true, force: true });
}
if (problems.length) console.error(problems.join('\n'));
if (status === 0) console.log(`wizard browser test (${route}): passed; screenshots in ${artefacts}`);
process.exit(status);
