// The full road in the real GTK window under Xvfb, driven by WebKitWebDriver: the real back end,
// the real Node.js and OpenClaw from the local mirror and the fake model providers, in a private
// home: "开始部署" → the six steps → the dashboard with its gateway running → a restart → a model
// save → "退出". The steps are the browser road's own (tests/road/lib); only the page under them
// is the window. Any moment the program is found gone fails the road at once; screenshots of
// each step, the program's log and the services' records land in the artefact folder.
//
//   node window_road_test.mjs <vantrix> <ui folder> <artefact folder>
//
// Exits 77 (skipped) when the mirror cache cannot be built.
import path from 'node:path';

import { freePort } from '../road/lib/procs.mjs';
import { Road, runRoad } from '../road/lib/road.mjs';
import { deploy, modelSave, openDashboard, restartGateway } from '../road/lib/steps.mjs';
import { closeWindowSession, openWindowSession, WindowPage } from '../support/webkit_driver.mjs';

const PAGE_READY_TIMEOUT_MS = 60_000;
const EXIT_TIMEOUT_MS = 30_000;

const [vantrixBin, uiDir, artefacts] = process.argv.slice(2).map((a) => path.resolve(a));
if (process.argv.length !== 5) {
  console.error('usage: window_road_test.mjs <vantrix> <ui folder> <artefact folder>');
  process.exit(2);
}

/** The road with the window in place of `vantrix --serve` and the browser. */
class WindowRoad extends Road {
  async startProgram() {
    const env = {
      ...this.vantrixEnv,
      // The window needs the display and session bus of xvfb-run and dbus-run-session.
      ...Object.fromEntries(['DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS'].filter((k) => process.env[k]).map((k) => [k, process.env[k]])),
      // Xvfb has no GPU: WebKit draws into shared memory instead of DMA buffers.
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    };
    this.window = await openWindowSession({ vantrixBin: this.vantrixBin, env, logDir: this.artefacts });
    const program = this.window.program;
    this.vantrix = { child: program };
    this.children.unshift(program);
    this.alive = () => program.exitCode === null && program.signalCode === null;
    this.page = new WindowPage(this.window.session, { isAlive: this.alive });
    await this.page.evaluate(async (timeoutMs) => {
      const until = Date.now() + timeoutMs;
      while (!window.__VANTRIX_BRIDGE__ || document.readyState !== 'complete') {
        if (Date.now() > until) throw new Error('the page bridge never appeared');
        await new Promise((r) => setTimeout(r, 100));
      }
    }, PAGE_READY_TIMEOUT_MS);
    this.log(`the window runs (pid ${program.pid}) under WebKitWebDriver, private home ${this.home}`);
  }

  async call(command, args = {}) {
    const answer = await this.page.evaluate(
      async ([c, a]) => {
        try {
          return { ok: await window.__VANTRIX_BRIDGE__.invoke(c, a) };
        } catch (e) {
          return { error: String(e) };
        }
      },
      [command, args],
    );
    this.noteAnswer(answer);
    return answer;
  }

  async openBrowser() {
    const page = this.page;
    page.setDefaultTimeout(30_000);
    this.windowRequests = [];
    await page.evaluate(async () => {
      window.__roadPageErrors = [];
      window.addEventListener('error', (e) => window.__roadPageErrors.push(String(e.message)));
      window.addEventListener('unhandledrejection', (e) => window.__roadPageErrors.push(String(e.reason)));
      const bridge = window.__VANTRIX_BRIDGE__;
      window.__roadEvents = [];
      for (const name of ['deploy:log', 'deploy:error'])
        await bridge.listen(name, (e) => window.__roadEvents.push({ t: Date.now(), name, payload: e.payload }));
    });
    return page;
  }

  /** At the window's default size the form's actions are in view without scrolling. */
  async atConfigForm() {
    const seen = await this.page.evaluate(() => {
      const out = { width: window.innerWidth, height: window.innerHeight, buttons: {} };
      for (const b of document.querySelectorAll('button')) {
        const text = b.textContent.trim();
        if (text !== '确认配置并继续' && text !== '跳过配置') continue;
        const r = b.getBoundingClientRect();
        out.buttons[text] = { top: r.top, bottom: r.bottom };
      }
      return out;
    });
    this.log(`step 4 at ${seen.width}x${seen.height}: ${JSON.stringify(seen.buttons)}`);
    for (const name of ['确认配置并继续', '跳过配置']) {
      const b = seen.buttons[name];
      this.check(b && b.top >= 0 && b.bottom <= seen.height, `"${name}" is out of view at ${seen.width}x${seen.height} (${JSON.stringify(b)})`);
    }
  }

  async pageErrors() {
    return this.page.evaluate(() => window.__roadPageErrors ?? []);
  }

  async teardown() {
    // The page's records while the page is there, then the driver; then the program, the
    // gateways and the services, by their pids.
    if (this.page && !this.page.isClosed()) await this.saveRecords().catch((e) => this.log(`saving the records failed: ${e.message}`));
    this.page = { isClosed: () => true };
    if (this.window) await closeWindowSession({ ...this.window, program: null });
    await super.teardown();
  }
}

const road = new WindowRoad({ vantrixBin, uiDir, artefacts });
const problems = [];
const check = (ok, what) => {
  if (!ok) {
    problems.push(what);
    road.log(`problem: ${what}`);
  }
};
road.check = check;

const onError = () => {
  if (road.alive && !road.alive()) problems.push(`the program died (${road.vantrix.child.exitCode ?? road.vantrix.child.signalCode}); see ${road.artefact('vantrix.log')}`);
};
await runRoad(road, { problems, label: 'window road', artefacts, onError }, async () => {
  const page = await road.startAtHome();
  await road.shot('home');
  const providers = road.providers;
  const port = await freePort();
  await deploy(road, { label: 'window', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-window-road', port });
  await openDashboard(road, { label: 'window', port });
  await restartGateway(road, { port, check });
  await modelSave(road, {
    configured: { endpoint: `${providers.DEEPSEEK.origin}/v1` },
    chosen: { card: '智谱GLM', apiKey: 'sk-window-second', endpoint: `${providers.ZHIPU.origin}/api/paas/v4`, model: 'glm-5' },
    check,
  });
  check(road.alive(), 'the program ended during the road');
  const errors = await road.pageErrors();
  check(errors.length === 0, `page errors: ${errors.join(' | ')}`);

  // "退出" from the title bar's menu: the program ends by itself, with 0.
  await page.getByRole('button', { name: '菜单' }).click();
  await page.getByRole('menuitem', { name: '退出' }).click().catch((e) => {
    // The window may be gone before the driver hears back from the click.
    if (road.alive()) throw e;
  });
  const ended = await Promise.race([road.vantrix.child.exited, new Promise((r) => setTimeout(() => r(null), EXIT_TIMEOUT_MS))]);
  check(ended?.code === 0, `the program did not end with 0 after "退出" (${JSON.stringify(ended)})`);
});
