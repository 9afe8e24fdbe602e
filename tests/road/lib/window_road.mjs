// The road with the real GTK window in place of `vantrix --serve` and the browser: the program
// started under WebKit's automation (Xvfb and a session bus from the caller's environment), the
// page driven through WebKitWebDriver. The steps of steps.mjs drive it as they drive the browser.
import { recordPageEvents, Road } from './road.mjs';
import { closeWindowSession, openWindowSession, WindowPage } from '../../support/webkit_driver.mjs';

const PAGE_READY_TIMEOUT_MS = 60_000;

/** The road with the window in place of `vantrix --serve` and the browser. */
export class WindowRoad extends Road {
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
    await page.evaluate(() => {
      window.__roadPageErrors = [];
      window.addEventListener('error', (e) => window.__roadPageErrors.push(String(e.message)));
      window.addEventListener('unhandledrejection', (e) => window.__roadPageErrors.push(String(e.reason)));
    });
    await recordPageEvents(page);
    return page;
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

