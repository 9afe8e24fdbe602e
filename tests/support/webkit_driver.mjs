// The real window under WebKit's own automation: the program started with --automation and an
// inspector address of its own, WebKitWebDriver attached to it, and a small W3C WebDriver client.
// Clicks go through WebKit's automation, which feeds the window real GTK input events.
//
// `WindowPage` answers the part of playwright-core's page and locator interface that the road's
// steps use (getByRole, getByText, getByLabel, getByPlaceholder, getByTestId, locator, or, first,
// waitFor, click, fill, selectOption, ...), so the same steps drive the browser and the window.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const WEBKIT_DRIVER = '/usr/bin/WebKitWebDriver';
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const DEFAULT_TIMEOUT_MS = 30_000;
const POLL_MS = 200;
const START_TIMEOUT_MS = 60_000;
const SCRIPT_TIMEOUT_MS = 10 * 60_000;
const STOP_GRACE_MS = 5000;
// A picture is taken in a moment; one that hangs must not hold the road up for long.
const SCREENSHOT_TIMEOUT_MS = 60_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A free TCP port on 127.0.0.1, picked by the system. */
export function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function portAccepts(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
    s.setTimeout(1000, () => {
      s.destroy();
      resolve(false);
    });
  });
}

function spawnLogged(file, args, { env, logFile }) {
  fs.mkdirSync(path.dirname(logFile), { recursive: true });
  const log = fs.openSync(logFile, 'a');
  const child = spawn(file, args, { env, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  child.exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  return child;
}

/** Ends a child this module started: SIGTERM, then SIGKILL after a grace. */
export async function stopStarted(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const ended = await Promise.race([child.exited, sleep(STOP_GRACE_MS).then(() => null)]);
  if (!ended) {
    child.kill('SIGKILL');
    await Promise.race([child.exited, sleep(STOP_GRACE_MS)]);
  }
}

async function untilAccepts(port, child, what, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${what} ended (${child.exitCode ?? child.signalCode})`);
    if (await portAccepts(port)) return;
    await sleep(POLL_MS);
  }
  throw new Error(`${what} did not listen on ${port} within ${timeoutMs} ms`);
}

/**
 * Starts the program's window under automation and WebKitWebDriver attached to it, and opens a
 * session. Resolves with {program, driver, session}; both children are ours, stop them with
 * `closeWindowSession`.
 */
export async function openWindowSession({ vantrixBin, env, logDir }) {
  const inspectorPort = await freeLoopbackPort();
  const program = spawnLogged(vantrixBin, ['--automation'], {
    env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    logFile: path.join(logDir, 'vantrix.log'),
  });
  let driver = null;
  try {
    await untilAccepts(inspectorPort, program, 'the program', START_TIMEOUT_MS);
    const driverPort = await freeLoopbackPort();
    driver = spawnLogged(WEBKIT_DRIVER, [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      env,
      logFile: path.join(logDir, 'webkit-driver.log'),
    });
    await untilAccepts(driverPort, driver, 'WebKitWebDriver', START_TIMEOUT_MS);
    const session = await Session.create(`http://127.0.0.1:${driverPort}`);
    return { program, driver, session };
  } catch (e) {
    await stopStarted(driver);
    await stopStarted(program);
    throw e;
  }
}

export async function closeWindowSession({ program, driver, session }) {
  await session?.delete().catch(() => {});
  await stopStarted(driver);
  await stopStarted(program);
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`.trim());
    this.code = value?.error;
  }
}

export class Session {
  static async create(base) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: {} } });
    const session = new Session(base, value.sessionId);
    await session.cmd('POST', '/timeouts', { script: SCRIPT_TIMEOUT_MS, pageLoad: START_TIMEOUT_MS, implicit: 0 });
    return session;
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  cmd(method, route, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${route}`, body, timeoutMs);
  }

  delete() {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }

  /** Runs a function's source in the page with JSON arguments; answers its JSON result. */
  execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  /** Like execute, for a function that answers a promise. */
  async executeAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e && e.message ? e.message : e) }));`;
    const r = await this.cmd('POST', '/execute/async', { script, args });
    if (r && typeof r === 'object' && 'error' in r) throw new Error(r.error);
    return r?.ok;
  }

  async screenshot(file) {
    const base64 = await this.cmd('GET', '/screenshot', undefined, SCREENSHOT_TIMEOUT_MS);
    fs.writeFileSync(file, Buffer.from(base64, 'base64'));
  }

  click(elementId) {
    return this.cmd('POST', `/element/${elementId}/click`, {});
  }
}

async function request(base, method, route, body, timeoutMs = SCRIPT_TIMEOUT_MS + 60_000) {
  const res = await fetch(`${base}${route}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`WebKitWebDriver answered ${res.status}: ${text.slice(0, 200)}`);
  }
  if (!res.ok) throw new WebDriverError(res.status, json.value);
  return json.value;
}

// ---- the page side: finding elements the way playwright-core's locators do ------------------

// Runs in the page. `steps` is a locator's chain; answers the matching elements in document
// order. Roles, accessible names and text matching follow the ARIA rules the page relies on.
function resolveInPage(steps) {
  const norm = (s) => String(s ?? '').replace(/\s+/g, ' ').trim();
  const matcher = (want, exact) => {
    if (want && typeof want === 'object' && 'source' in want) {
      const re = new RegExp(want.source, want.flags);
      return (s) => re.test(norm(s));
    }
    const w = norm(want);
    return exact ? (s) => norm(s) === w : (s) => norm(s).toLowerCase().includes(w.toLowerCase());
  };
  const visible = (el) => {
    if (!el.isConnected) return false;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const hiddenForAria = (el) => {
    for (let e = el; e; e = e.parentElement) {
      if (e.getAttribute('aria-hidden') === 'true' || e.hidden) return true;
      if (getComputedStyle(e).display === 'none') return true;
    }
    return getComputedStyle(el).visibility === 'hidden';
  };
  const roleOf = (el) => {
    const explicit = el.getAttribute('role');
    if (explicit) return explicit.split(/\s+/)[0];
    const tag = el.tagName.toLowerCase();
    if (tag === 'button') return 'button';
    if (tag === 'a' && el.hasAttribute('href')) return 'link';
    if (/^h[1-6]$/.test(tag)) return 'heading';
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'option') return 'option';
    if (tag === 'input') {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button';
      if (type === 'checkbox') return 'checkbox';
      if (type === 'radio') return 'radio';
      if (type === 'number') return 'spinbutton';
      if (['text', 'password', 'email', 'search', 'tel', 'url'].includes(type)) return 'textbox';
    }
    return null;
  };
  const labelText = (el) => {
    const parts = [];
    if (el.id) for (const l of document.querySelectorAll(`label[for="${CSS.escape(el.id)}"]`)) parts.push(l.textContent);
    const wrapping = el.closest('label');
    if (wrapping) parts.push(wrapping.textContent);
    return parts;
  };
  const nameOf = (el) => {
    const by = el.getAttribute('aria-labelledby');
    if (by)
      return by
        .split(/\s+/)
        .map((id) => document.getElementById(id)?.textContent ?? '')
        .join(' ');
    const aria = el.getAttribute('aria-label');
    if (aria) return aria;
    const tag = el.tagName.toLowerCase();
    if (['input', 'select', 'textarea'].includes(tag)) {
      const labels = labelText(el);
      if (labels.length) return labels.join(' ');
      if (tag === 'input' && ['button', 'submit', 'reset'].includes(el.type)) return el.value;
      return el.getAttribute('title') || el.getAttribute('placeholder') || '';
    }
    const text = el.textContent;
    return norm(text) ? text : el.getAttribute('title') || '';
  };
  const ownText = (el) => {
    if (el.tagName === 'INPUT' && ['button', 'submit', 'reset'].includes(el.type)) return el.value;
    return el.textContent;
  };
  const all = (root) => [...root.querySelectorAll('*')].filter((e) => !['SCRIPT', 'STYLE', 'HEAD', 'TITLE', 'NOSCRIPT'].includes(e.tagName));
  const inOrder = (els) => {
    const unique = [...new Set(els)];
    return unique.sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  };
  const byText = (roots, want, exact) => {
    const m = matcher(want, exact);
    const out = [];
    for (const root of roots)
      for (const el of all(root)) {
        if (!m(ownText(el))) continue;
        // The innermost element that holds the text, as playwright-core picks it.
        if ([...el.children].some((c) => m(ownText(c)))) continue;
        out.push(el);
      }
    return out;
  };
  const apply = (roots, step) => {
    switch (step.kind) {
      case 'css':
        return roots.flatMap((r) => [...r.querySelectorAll(step.selector)]);
      case 'xpath':
        return roots.flatMap((r) => {
          const found = document.evaluate(step.selector, r, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
          const out = [];
          for (let i = 0; i < found.snapshotLength; i++) out.push(found.snapshotItem(i));
          return out;
        });
      case 'text':
        return byText(roots, step.text, step.exact);
      case 'role': {
        const m = step.name === undefined ? null : matcher(step.name, step.exact);
        return roots.flatMap((r) => all(r).filter((el) => roleOf(el) === step.role && !hiddenForAria(el) && (!m || m(nameOf(el)))));
      }
      case 'label': {
        const m = matcher(step.text, step.exact);
        return roots.flatMap((r) =>
          all(r).filter(
            (el) =>
              ['INPUT', 'SELECT', 'TEXTAREA'].includes(el.tagName) &&
              (labelText(el).some((t) => m(t)) || m(el.getAttribute('aria-label') ?? '\u0000')),
          ),
        );
      }
      case 'placeholder': {
        const m = matcher(step.text, step.exact);
        return roots.flatMap((r) => [...r.querySelectorAll('[placeholder]')].filter((el) => m(el.getAttribute('placeholder'))));
      }
      case 'testid':
        return roots.flatMap((r) => [...r.querySelectorAll(`[data-testid="${CSS.escape(step.id)}"]`)]);
      case 'or':
        return inOrder([...roots.flatMap((r) => window.__windowRoadResolve(step.a, r)), ...roots.flatMap((r) => window.__windowRoadResolve(step.b, r))]);
      case 'first':
        return roots.length ? [roots[0]] : [];
      default:
        throw new Error(`unknown locator step ${step.kind}`);
    }
  };
  window.__windowRoadResolve = (chain, root) => chain.reduce((els, step) => inOrder(apply(els, step)), [root]);
  window.__windowRoadVisible = visible;
  return window.__windowRoadResolve(steps, document);
}

// Installs the resolver once per page load and runs an action on the matches.
const IN_PAGE = `
  const resolve = ${resolveInPage};
  const steps = arguments[0], action = arguments[1], arg = arguments[2];
  const els = resolve(steps);
  const visible = window.__windowRoadVisible;
  const first = els[0];
  switch (action) {
    case 'count': return els.length;
    case 'visible': return els.some(visible);
    case 'enabled': return !!first && !first.disabled && first.getAttribute('aria-disabled') !== 'true';
    case 'element': {
      const target = els.find(visible);
      if (!target) return null;
      target.scrollIntoView({ block: 'center', inline: 'center' });
      return target;
    }
    case 'attribute': return first ? first.getAttribute(arg) : null;
    case 'text': return first ? first.textContent : null;
    case 'values': return els.map((e) => e.value);
    case 'fill': {
      const target = els.find(visible);
      if (!target) return false;
      target.focus();
      const proto = target.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(target, arg);
      target.dispatchEvent(new Event('input', { bubbles: true }));
      target.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    }
    case 'select': {
      const target = els.find(visible);
      if (!target) return false;
      const option = [...target.options].find((o) => o.label.trim() === arg || o.textContent.trim() === arg);
      if (!option) return false;
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(target, option.value);
      target.dispatchEvent(new Event('input', { bubbles: true }));
      target.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    }
    default: throw new Error('unknown action ' + action);
  }
`;

const toStep = (text) => (text instanceof RegExp ? { source: text.source, flags: text.flags } : text);

export class WindowLocator {
  constructor(page, steps) {
    this.page = page;
    this.steps = steps;
  }

  with(step) {
    return new WindowLocator(this.page, [...this.steps, step]);
  }

  getByText(text, o = {}) {
    return this.with({ kind: 'text', text: toStep(text), exact: !!o.exact });
  }
  getByRole(role, o = {}) {
    return this.with({ kind: 'role', role, name: o.name === undefined ? undefined : toStep(o.name), exact: !!o.exact });
  }
  getByLabel(text, o = {}) {
    return this.with({ kind: 'label', text: toStep(text), exact: !!o.exact });
  }
  getByPlaceholder(text, o = {}) {
    return this.with({ kind: 'placeholder', text: toStep(text), exact: !!o.exact });
  }
  getByTestId(id) {
    return this.with({ kind: 'testid', id });
  }
  locator(selector) {
    return this.with(selector.startsWith('xpath=') ? { kind: 'xpath', selector: selector.slice(6) } : { kind: 'css', selector });
  }
  or(other) {
    return new WindowLocator(this.page, [{ kind: 'or', a: this.steps, b: other.steps }]);
  }
  first() {
    return this.with({ kind: 'first' });
  }

  run(action, arg = null) {
    return this.page.session.cmd('POST', '/execute/sync', { script: IN_PAGE, args: [this.steps, action, arg] });
  }

  async until(condition, timeout, what) {
    const limit = timeout ?? this.page.defaultTimeout;
    const until = Date.now() + limit;
    for (;;) {
      this.page.checkAlive();
      try {
        const v = await condition();
        if (v) return v;
      } catch (e) {
        // A page that is loading again answers nothing for a moment.
        if (!/JavaScript|stale|no such|script/i.test(String(e.message))) throw e;
      }
      if (Date.now() >= until) throw new Error(`${what}: timed out after ${limit} ms (${JSON.stringify(this.steps)})`);
      await sleep(POLL_MS);
    }
  }

  async waitFor({ state = 'visible', timeout } = {}) {
    const test = {
      visible: async () => this.run('visible'),
      hidden: async () => !(await this.run('visible')),
      attached: async () => (await this.run('count')) > 0,
      detached: async () => (await this.run('count')) === 0,
    }[state];
    await this.until(test, timeout, `waitFor ${state}`);
  }

  count() {
    return this.run('count');
  }
  isVisible() {
    return this.run('visible');
  }
  isEnabled() {
    return this.run('enabled');
  }
  getAttribute(name) {
    return this.run('attribute', name);
  }
  textContent() {
    return this.run('text');
  }
  async evaluateAll(fn) {
    if (String(fn).includes('e.value')) return this.run('values');
    throw new Error('evaluateAll: only reading the values is supported');
  }

  /** A real click through WebKit's automation, once the element shows and is enabled. */
  async click({ timeout } = {}) {
    await this.until(
      async () => {
        const el = await this.run('element');
        if (!el || !(await this.run('enabled'))) return false;
        try {
          await this.page.session.click(el[ELEMENT_KEY]);
          return true;
        } catch (e) {
          if (e.code === 'element click intercepted' || e.code === 'stale element reference' || e.code === 'element not interactable')
            return false;
          throw e;
        }
      },
      timeout,
      'click',
    );
  }

  async fill(value, { timeout } = {}) {
    await this.until(() => this.run('fill', String(value)), timeout, 'fill');
  }

  async selectOption({ label }, { timeout } = {}) {
    await this.until(() => this.run('select', label), timeout, `selectOption ${label}`);
  }
}

/** The window's page, as the road's steps use a playwright-core page. */
export class WindowPage {
  constructor(session, { isAlive = () => true } = {}) {
    this.session = session;
    this.defaultTimeout = DEFAULT_TIMEOUT_MS;
    this.isAlive = isAlive;
    this.root = new WindowLocator(this, []);
  }

  checkAlive() {
    if (!this.isAlive()) throw new Error('the program ended: the window is gone');
  }

  setDefaultTimeout(ms) {
    this.defaultTimeout = ms;
  }
  getByText(...a) {
    return this.root.getByText(...a);
  }
  getByRole(...a) {
    return this.root.getByRole(...a);
  }
  getByLabel(...a) {
    return this.root.getByLabel(...a);
  }
  getByPlaceholder(...a) {
    return this.root.getByPlaceholder(...a);
  }
  getByTestId(...a) {
    return this.root.getByTestId(...a);
  }
  locator(...a) {
    return this.root.locator(...a);
  }
  isClosed() {
    return !this.isAlive();
  }

  /** Runs a function in the page (it may answer a promise) with one JSON argument. */
  evaluate(fn, arg) {
    this.checkAlive();
    return this.session.executeAsync(String(fn), arg === undefined ? null : arg);
  }

  async screenshot({ path: file }) {
    this.checkAlive();
    await this.session.screenshot(file);
  }
}
