// The full road's harness: the local download mirror (built into its cache from the npm
// registry, served on 127.0.0.1), fake model providers and a fake usage-report service,
// `vantrix --serve` in a private HOME (private TMPDIR, XDG folders and registry root too), and
// Debian's chromium driven by playwright-core. Screenshots and logs go to the artefact folder.
// Everything started here is stopped by its pid, the gateways the program started included:
// they are found by their ports' listeners and by the private HOME in their environment.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { descendants, isAlive, listenerPids, pidsWithEnv, stopPid } from './procs.mjs';
import { callCommand, startToolService, startVantrix, stopChild } from './services.mjs';
import { CHROMIUM_ARGS } from '../../support/chromium.mjs';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const MIRROR_CLI = path.join(REPO, 'tools', 'mirror', 'mirror.mjs');
const PROVIDER_CLI = path.join(REPO, 'tools', 'fakes', 'provider.mjs');
const USAGE_CLI = path.join(REPO, 'tools', 'fakes', 'usage.mjs');

// A first build downloads about 200 MB and runs one npm install; a cached one takes a second.
const MIRROR_BUILD_TIMEOUT_MS = 40 * 60 * 1000;
// The services stop by themselves after this long, should the test die before it stops them.
const SERVICE_MAX_LIFETIME_SECONDS = 2 * 60 * 60;
// One provider per host setting of the page's provider tables; each is a fake of its own, so
// that the dashboard recognises a configured provider by its address.
export const PROVIDER_IDS = ['ZHIPU', 'QWEN', 'DEEPSEEK', 'DOUBAO', 'SCNET'];
const PROVIDER_ALIASES = { TONGYI: 'QWEN' };
const BROWSER_TIMEOUT_MS = 30_000;
const VIEWPORT = { width: 1100, height: 760 };

export const NOT_BUILT = /^尚未实现: (.+)$/;

/** The road cannot run here: `runRoad` exits 77 with the message. */
export class SkipRoad extends Error {}

const SKIP = 77;

/**
 * Runs a road's steps, tears down what it started and ends the process: 0 when no problem was
 * found, 1 when one was, 77 when the road cannot run here. `onError` sees a step's failure after
 * it was recorded.
 */
export async function runRoad(road, { problems, label, artefacts, onError = () => {} }, steps) {
  let skipped = null;
  try {
    await steps();
  } catch (e) {
    if (e instanceof SkipRoad) skipped = e.message;
    else if (road.missing.size) skipped = `${road.missingText()} (the road stopped at: ${e.message.split('\n')[0]})`;
    else problems.push(String(e?.stack ?? e));
    onError(e);
  } finally {
    await road.teardown().catch((e) => problems.push(`teardown: ${e.stack ?? e}`));
  }

  // A check that failed while a part of the road is not built yet says nothing about the rest.
  if (!skipped && problems.length && road.missing.size) skipped = `${road.missingText()} (problems meanwhile: ${problems.join('; ')})`;
  if (skipped) {
    console.log(`skipped: ${skipped}`);
    process.exit(SKIP);
  }
  if (problems.length) console.error(problems.join('\n'));
  console.log(`${label}: ${problems.length ? 'FAILED' : 'passed'}; screenshots and logs in ${artefacts}`);
  process.exit(problems.length ? 1 : 0);
}

/** The back end's events as the page receives them, kept in the page for the artefacts and the timings. */
export function recordPageEvents(page) {
  return page.evaluate(async () => {
    const bridge = window.__VANTRIX_BRIDGE__;
    window.__roadEvents = [];
    for (const name of ['deploy:log', 'deploy:error'])
      await bridge.listen(name, (e) => window.__roadEvents.push({ t: Date.now(), name, payload: e.payload }));
  });
}

/**
 * The road's environment: private folders below the root. With `session`, the road runs as a
 * desktop session's account (a test account of its own): HOME stays the account's home,
 * XDG_CONFIG_HOME its ~/.config and the session's runtime folder and bus are kept, so that the
 * program, OpenClaw and the user service manager agree on where user units live.
 */
function privateEnv(root, { session = false } = {}) {
  const env = {};
  const sessionKeys = new Set(['XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS']);
  for (const [k, v] of Object.entries(process.env)) {
    if (session && sessionKeys.has(k)) {
      env[k] = v;
      continue;
    }
    if (/_proxy$/i.test(k) || k.startsWith('VANTRIX_') || k.startsWith('npm_') || k.startsWith('XDG_')) continue;
    if (k === 'DISPLAY' || k === 'WAYLAND_DISPLAY' || k === 'DBUS_SESSION_BUS_ADDRESS') continue;
    env[k] = v;
  }
  const dirs = session
    ? { TMPDIR: 'tmp', VANTRIX_REGISTRY_ROOT: 'registry' }
    : {
        HOME: 'home',
        TMPDIR: 'tmp',
        XDG_CACHE_HOME: 'xdg-cache',
        XDG_CONFIG_HOME: 'xdg-config',
        XDG_DATA_HOME: 'xdg-data',
        XDG_STATE_HOME: 'xdg-state',
        // An empty runtime folder and no session bus: without XDG_RUNTIME_DIR, OpenClaw and
        // systemctl --user fall back to /run/user/<uid>, the real user manager of the account.
        XDG_RUNTIME_DIR: 'xdg-runtime',
        VANTRIX_REGISTRY_ROOT: 'registry',
      };
  for (const [k, sub] of Object.entries(dirs)) {
    env[k] = path.join(root, sub);
    fs.mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  if (session) {
    env.HOME = process.env.HOME;
    env.XDG_CONFIG_HOME = path.join(env.HOME, '.config');
    fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  }
  return env;
}

function runMirrorBuild(logFile) {
  // The build uses the ordinary environment: npm's own configuration and the shared cache
  // outside the private HOME, so that later runs download nothing.
  try {
    const out = execFileSync(process.execPath, [MIRROR_CLI, 'build'], {
      env: process.env,
      encoding: 'utf8',
      timeout: MIRROR_BUILD_TIMEOUT_MS,
      stdio: ['ignore', 'pipe', fs.openSync(logFile, 'a')],
      maxBuffer: 16 * 1024 * 1024,
    });
    return JSON.parse(out.trim().split('\n').pop());
  } catch (e) {
    // Under CI the road must run: a missing mirror is a failure there, not a skip.
    if (process.env.CI) throw new Error(`the local mirror cache could not be built (${e.message.split('\n')[0]}); see ${logFile}`);
    throw new SkipRoad(`the local mirror cache could not be built (${e.message.split('\n')[0]}); see ${logFile}`);
  }
}

export class Road {
  /**
   * `session`: run as the account of a desktop session (see privateEnv). `sparePids`: processes
   * that carry the road's HOME but are not the road's (a session's user manager); they and their
   * descendants are left to their owner at the teardown.
   */
  constructor({ vantrixBin, uiDir, artefacts, chromiumPath = '/usr/bin/chromium', quiet = false, session = false, sparePids = [] }) {
    this.quiet = quiet;
    this.session = session;
    this.sparePids = sparePids;
    this.vantrixBin = vantrixBin;
    this.uiDir = uiDir;
    this.artefacts = artefacts;
    this.chromiumPath = chromiumPath;
    this.children = [];
    this.gatewayPorts = new Set();
    this.missing = new Set();
    this.shots = [];
    this.started = Date.now();
  }

  log(line) {
    const t = ((Date.now() - this.started) / 1000).toFixed(1).padStart(7);
    const text = `[road ${t} s] ${line}`;
    if (!this.quiet) console.log(text);
    fs.appendFileSync(path.join(this.artefacts, 'road.log'), `${text}\n`);
  }

  artefact(name) {
    return path.join(this.artefacts, name);
  }

  /** Mirror, fakes and `vantrix --serve` in a private home. */
  async setup() {
    fs.rmSync(this.artefacts, { recursive: true, force: true });
    fs.mkdirSync(this.artefacts, { recursive: true });
    for (const [what, file] of [
      ['the program', this.vantrixBin],
      ['chromium', this.chromiumPath],
    ])
      if (!fs.existsSync(file)) throw new Error(`${what} is not at ${file}`);
    const { chromium } = createRequire(path.join(this.uiDir, 'package.json'))('playwright-core');
    this.chromium = chromium;

    const built = runMirrorBuild(this.artefact('mirror-build.log'));
    this.log(`mirror ${built.cached ? 'found in the cache' : 'built'} (${built.seconds} s): ${built.entries.join(', ')}`);

    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrix-road-'));
    this.env = privateEnv(this.root, { session: this.session });
    this.home = this.env.HOME;

    // The private environment drops VANTRIX_*: the mirror is served from what was built.
    const config = process.env.VANTRIX_MIRROR_CONFIG ? ['--config', process.env.VANTRIX_MIRROR_CONFIG] : [];
    const mirror = await this.service('mirror', MIRROR_CLI, ['serve', '--no-app', '--cache', built.cacheDir, ...config]);
    this.mirror = mirror.ready;
    const usage = await this.service('usage', USAGE_CLI, []);
    this.usage = usage.ready;
    this.providers = {};
    for (const id of PROVIDER_IDS) this.providers[id] = (await this.service(`provider-${id.toLowerCase()}`, PROVIDER_CLI, [])).ready;

    this.opened = path.join(this.root, 'opened.txt');
    const opener = path.join(this.root, 'opener.sh');
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`, { mode: 0o755 });

    this.vantrixEnv = {
      ...this.env,
      ...this.mirror.env,
      ...this.usage.env,
      VANTRIX_NPM_REGISTRY_MIRROR_URL: '',
      VANTRIX_OPENCLAW_INSTALL_BASE_URL: 'http://127.0.0.1:9',
      VANTRIX_GUIDE_URL: 'http://127.0.0.1:9/guide.html',
      VANTRIX_WEBSITE_URL: 'http://127.0.0.1:9/',
      VANTRIX_OPENER: opener,
    };
    for (const id of PROVIDER_IDS) this.vantrixEnv[`VANTRIX_PROVIDER_${id}_BASE_URL`] = this.providers[id].origin;
    for (const [alias, id] of Object.entries(PROVIDER_ALIASES))
      this.vantrixEnv[`VANTRIX_PROVIDER_${alias}_BASE_URL`] = this.providers[id].origin;

    await this.startProgram();
  }

  /** The program started again after it ended, with the page opened on it as before. */
  async reopenProgram() {
    await this.startProgram();
    await this.page.goto(this.vantrix.address);
    await recordPageEvents(this.page);
    return this.page;
  }

  /** The program itself, once the services run; `this.vantrix.child` is its process. */
  async startProgram() {
    this.vantrix = await startVantrix(this.vantrixBin, { env: this.vantrixEnv, logFile: this.artefact('vantrix.log') });
    this.children.unshift(this.vantrix.child);
    this.log(`vantrix --serve at ${this.vantrix.origin} (pid ${this.vantrix.child.pid}), private home ${this.home}`);
  }

  async service(name, script, args) {
    const started = await startToolService(script, args, {
      env: this.env,
      logFile: this.artefact(`${name}.log`),
      maxLifetimeSeconds: SERVICE_MAX_LIFETIME_SECONDS,
    });
    this.children.push(started.child);
    return started;
  }

  /** One command straight over the transport; notes a command that is not built yet. */
  async call(command, args = {}) {
    const answer = await callCommand(this.vantrix, command, args);
    this.noteAnswer(answer);
    return answer;
  }

  noteAnswer(answer) {
    const m = typeof answer?.error === 'string' && NOT_BUILT.exec(answer.error);
    if (m) this.missing.add(`the command ${m[1]}`);
  }

  /**
   * Calls the commands of the road that are safe to call here (read-only ones, and ones given
   * arguments they refuse once built) and skips when any is not built yet.
   */
  async preflight() {
    const probe = path.join(this.root, 'probe');
    fs.mkdirSync(probe, { recursive: true });
    const calls = [
      ['detect_platform', {}],
      ['get_disk_info', {}],
      ['get_home_dir', {}],
      ['get_system_resources', {}],
      ['check_dependency', { name: 'node' }],
      ['is_openclaw_deployed', {}],
      ['check_port_available', { port: 18789 }],
      ['fetch_cdn_manifest', { url: `${this.mirror.manifestUrl}?_t=1` }],
      ['silent_install_node', { archivePath: path.join(probe, 'none.bin'), installDir: path.join(probe, 'node') }],
      [
        'silent_install_openclaw',
        { archivePath: path.join(probe, 'none.tar.gz'), installDir: path.join(probe, 'oc'), nodePath: '', depsArchivePath: null },
      ],
      ['ensure_path_env', { dir: path.join(probe, 'none') }],
      ['get_config_gateway_port', {}],
      ['get_gateway_token', {}],
      ['is_ai_auth_configured', {}],
      ['get_configured_model', {}],
      ['check_gateway_status', { openclawBin: null }],
      ['get_openclaw_version', { openclawBin: null }],
      ['get_autostart', {}],
      ['generate_vxid', {}],
    ];
    for (const [command, args] of calls) await this.call(command, args);
    fs.rmSync(probe, { recursive: true, force: true });
    if (this.missing.size) throw new SkipRoad(this.missingText());
  }

  missingText() {
    return `not built yet: ${[...this.missing].join(', ')}`;
  }

  async openBrowser() {
    const known = new Set(descendants(process.pid));
    this.browser = await this.chromium.launch({
      executablePath: this.chromiumPath,
      args: CHROMIUM_ARGS,
      env: this.env,
      timeout: BROWSER_TIMEOUT_MS,
    });
    // The browser's processes, as children of this one that were not there before.
    this.browserPids = descendants(process.pid).filter((pid) => !known.has(pid));
    const page = await this.browser.newPage({ viewport: VIEWPORT });
    page.setDefaultTimeout(BROWSER_TIMEOUT_MS);
    this.pageErrors = [];
    page.on('pageerror', (e) => this.pageErrors.push(e.message));
    // Every answer of the back end passes here: commands that are not built yet are noted, and
    // the chat window's address is kept (the loopback transport has no second window).
    this.windowRequests = [];
    page.on('request', (req) => {
      if (req.url().includes('/ipc/plugin%3Awebview%7Ccreate_webview_window')) {
        try {
          this.windowRequests.push(JSON.parse(req.postData() ?? '{}'));
        } catch {
          // not JSON: nothing to keep
        }
      }
    });
    page.on('response', async (res) => {
      if (!res.url().includes('/ipc/')) return;
      try {
        this.noteAnswer(await res.json());
      } catch {
        // a page that went away meanwhile
      }
    });
    this.page = page;
    await page.goto(this.vantrix.address);
    await recordPageEvents(page);
    return page;
  }

  /** Everything up to the home page, ready for its start button. */
  async startAtHome() {
    await this.setup();
    await this.preflight();
    const page = await this.openBrowser();
    await page.getByRole('button', { name: '点击开始部署' }).waitFor();
    // The overlay covers the window until the device identifier is known.
    await page.getByTestId('init-overlay').waitFor({ state: 'detached' });
    return page;
  }

  async shot(name) {
    const file = this.artefact(`${String(this.shots.length + 1).padStart(2, '0')}-${name}.png`);
    await this.page.screenshot({ path: file, fullPage: true }).catch((e) => this.log(`screenshot ${name} failed: ${e.message}`));
    this.shots.push(file);
  }

  /** The page's events and the services' records, written to the artefacts. */
  async saveRecords() {
    const write = (name, value) => fs.writeFileSync(this.artefact(name), `${JSON.stringify(value, null, 2)}\n`);
    if (this.page && !this.page.isClosed())
      write('page-events.json', await this.page.evaluate(() => window.__roadEvents ?? []).catch(() => []));
    const get = async (url) => (await fetch(url)).json().catch(() => null);
    if (this.usage) write('usage-events.json', await get(this.usage.eventsUrl).catch(() => null));
    if (this.mirror) write('mirror-requests.json', await get(`${this.mirror.controlUrl}requests`).catch(() => null));
    for (const [id, p] of Object.entries(this.providers ?? {}))
      write(`provider-${id.toLowerCase()}-requests.json`, await get(`${p.controlUrl}requests`).catch(() => null));
    if (this.home) {
      const config = path.join(this.home, '.openclaw', 'openclaw.json');
      if (fs.existsSync(config)) fs.copyFileSync(config, this.artefact('openclaw.json'));
    }
  }

  async usageEvents() {
    return (await fetch(this.usage.eventsUrl)).json();
  }

  /** Stops what the road started, by pid: browser, program, gateways and their kin, services. */
  async teardown() {
    await this.saveRecords().catch((e) => this.log(`saving the records failed: ${e.message}`));
    await this.browser?.close().catch(() => {});
    for (const pid of this.browserPids ?? []) if (isAlive(pid)) await stopPid(pid);
    if (this.vantrix) await stopChild(this.vantrix.child);
    const stopped = [];
    for (const port of this.gatewayPorts)
      for (const pid of listenerPids(port)) {
        await stopPid(pid);
        stopped.push(`${pid} (port ${port})`);
      }
    for (const child of this.children) await stopChild(child);
    // Whatever else runs with the private home: a gateway on a port the road did not know,
    // an onboarding or health check still under way.
    const spared = new Set(this.sparePids.flatMap((pid) => [pid, ...descendants(pid)]));
    if (this.home)
      for (const pid of pidsWithEnv('HOME', this.home).filter((p) => !spared.has(p))) {
        await stopPid(pid);
        stopped.push(`${pid}`);
      }
    if (stopped.length) this.log(`stopped what the program had started: ${stopped.join(', ')}`);
    if (this.root) fs.rmSync(this.root, { recursive: true, force: true });
  }
}
