import '../testing/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../testing/fakeBridge';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const VXID = '0123456789ABCDEF0123456789ABCDEF';

interface Page {
  bridge: FakeBridge;
  checkForUpdate: ReturnType<typeof vi.fn>;
  flush: () => Promise<void>;
}

/**
 * One page load: fresh modules (store, reporter, start-up guards), a scripted bridge, and the
 * page drawn at the given address. `script` adjusts the bridge before anything runs.
 */
async function loadPage({
  hash = '',
  script,
}: { hash?: string; script?: (bridge: FakeBridge) => void } = {}): Promise<Page> {
  vi.resetModules();
  window.history.replaceState(null, '', `/${hash}`);
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    guideUrl: 'http://127.0.0.1:9/guide',
    websiteUrl: 'http://127.0.0.1:9/site',
  };
  const { fakeBridge, flushMicrotasks } = await import('../testing/fakeBridge');
  fakeBridge.reset();
  fakeBridge
    .answer('plugin:app|version', '1.2.20')
    .answer('is_openclaw_deployed', false)
    .answer('generate_vxid', VXID)
    .answer('get_union_id_cmd', 7)
    .answer('send_event_report', 1);
  for (const op of ['minimize', 'maximize', 'unmaximize', 'close', 'start_dragging', 'internal_toggle_maximize']) {
    fakeBridge.answer(`plugin:window|${op}`, null);
  }
  fakeBridge.answer('plugin:window|is_maximized', false).answer('plugin:shell|open', null);
  script?.(fakeBridge);

  const { useUpgradeStore } = await import('../upgrade');
  const checkForUpdate = vi.fn(async () => {});
  useUpgradeStore.setState({ checkForUpdate });
  const { AppRoot } = await import('./AppRoot');
  render(<AppRoot />);
  const flush = () => act(() => flushMicrotasks());
  return { bridge: fakeBridge, checkForUpdate, flush };
}

const sent = (bridge: FakeBridge) => bridge.callsOf('send_event_report').map((c) => `${c.args?.endpoint}:${c.args?.m}`);
const overlayShown = () => screen.queryByText('正在初始化设备信息...') !== null;
const button = (name: string) => screen.getByRole('button', { name });
const menuEntry = (name: string) => screen.getByRole('menuitem', { name });

// The first load compiles every view of the page; done once here, so no test pays for it.
beforeAll(async () => {
  await import('./AppRoot');
});

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__;
});

describe('start-up', () => {
  it('issues its first requests in order, then queues APP_START before the act report', async () => {
    const page = await loadPage({ script: (b) => b.hold('generate_vxid') });
    // Home page's version, the deployed check, initDevice, then the reporter's init.
    expect(page.bridge.commands()).toEqual([
      'plugin:app|version',
      'is_openclaw_deployed',
      'generate_vxid',
      'generate_vxid',
    ]);
    expect(overlayShown()).toBe(true);
    expect(page.checkForUpdate).not.toHaveBeenCalled();

    await act(async () => {
      page.bridge.settle('generate_vxid', { ok: VXID }); // initDevice
      page.bridge.settle('generate_vxid', { ok: VXID }); // the reporter
    });
    await page.flush();
    expect(overlayShown()).toBe(false);
    expect(page.checkForUpdate).toHaveBeenCalledTimes(1);
    expect(page.bridge.commands().slice(4)).toEqual([
      'plugin:app|version',
      'get_union_id_cmd',
      'send_event_report',
      'send_event_report',
    ]);
    expect(sent(page.bridge)).toEqual(['clientevent:3', 'clientact:1']);
    expect(page.bridge.callsOf('send_event_report')[0].args).toEqual({
      endpoint: 'clientevent',
      v: '1.2.20.0',
      a: 701,
      u: 7,
      p: VXID,
      m: 3,
    });
    // Nothing starts a second time.
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(page.bridge.callsOf('is_openclaw_deployed')).toHaveLength(1);
    expect(page.checkForUpdate).toHaveBeenCalledTimes(1);
  });

  it('keeps the overlay until every device attempt failed, then runs the update check once', async () => {
    const page = await loadPage({ script: (b) => b.fail('generate_vxid', 'no library') });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await page.flush();
    await act(() => vi.advanceTimersByTimeAsync(6999));
    expect(overlayShown()).toBe(true);
    expect(page.checkForUpdate).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(overlayShown()).toBe(false);
    expect(page.checkForUpdate).toHaveBeenCalledTimes(1);
    // Without an identifier nothing is sent.
    expect(sent(page.bridge)).toEqual([]);
  });

  it('replaces the home page by the dashboard when OpenClaw is deployed', async () => {
    const historyLength = window.history.length;
    const page = await loadPage({ script: (b) => b.answer('is_openclaw_deployed', true) });
    await page.flush();
    expect(window.location.hash).toBe('#/dashboard');
    expect(screen.getByText('控制面板')).toBeTruthy();
    // Replaced, not pushed: going back does not lead to the home page.
    expect(window.history.length).toBe(historyLength);
  });

  it.each([
    ['answers false', (b: FakeBridge) => b.answer('is_openclaw_deployed', false)],
    ['fails', (b: FakeBridge) => b.fail('is_openclaw_deployed', '检测失败')],
    ['answers a non-boolean', (b: FakeBridge) => b.answer('is_openclaw_deployed', 'true')],
  ])('stays on the home page when the deployed check %s', async (_, script) => {
    await loadPage({ script });
    const { flushMicrotasks } = await import('../testing/fakeBridge');
    await act(() => flushMicrotasks());
    expect(window.location.hash === '' || window.location.hash === '#/').toBe(true);
    expect(button('点击开始部署')).toBeTruthy();
  });

  it('does not redirect when the page started on another route', async () => {
    const page = await loadPage({ hash: '#/deploy', script: (b) => b.answer('is_openclaw_deployed', true) });
    await page.flush();
    expect(window.location.hash).toBe('#/deploy');
    expect(screen.getByText('部署向导')).toBeTruthy();
  });

  it('shows each route without a link inside the frame', async () => {
    for (const [hash, title] of [
      ['#/config', '配置管理'],
      ['#/monitor', '系统监控'],
      ['#/logs', '日志中心'],
      ['#/help', '帮助中心'],
      ['#/settings', '系统设置'],
    ]) {
      const page = await loadPage({ hash });
      await page.flush();
      expect(screen.getByRole('heading', { name: title, level: 1 })).toBeTruthy();
      expect(screen.getByTestId('title-bar')).toBeTruthy();
      const { cleanup } = await import('@testing-library/react');
      cleanup();
    }
  });
});

describe('title bar', () => {
  it('drags from the bar itself and toggles maximised on a double press', async () => {
    const page = await loadPage();
    await page.flush();
    page.bridge.calls = [];
    const bar = screen.getByTestId('title-bar');
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.mouseDown(button('最小化'), { button: 0, detail: 2 });
    expect(page.bridge.commands()).toEqual(['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
  });

  it('minimises, and maximises or restores by asking first', async () => {
    const page = await loadPage({
      script: (b) => b.sequence('plugin:window|is_maximized', { ok: false }, { ok: true }, { error: 'no window' }),
    });
    await page.flush();
    page.bridge.calls = [];
    fireEvent.click(button('最小化'));
    await page.flush();
    for (let i = 0; i < 3; i++) {
      fireEvent.click(button('最大化'));
      await page.flush();
    }
    expect(page.bridge.calls.map((c) => `${c.cmd} ${JSON.stringify(c.args ?? null)}`)).toEqual([
      'plugin:window|minimize {"label":"main"}',
      'plugin:window|is_maximized {"label":"main"}',
      'plugin:window|maximize {"label":"main"}',
      'plugin:window|is_maximized {"label":"main"}',
      'plugin:window|unmaximize {"label":"main"}',
      'plugin:window|is_maximized {"label":"main"}',
    ]);
  });

  it('opens the contact dialog and reports OPEN_CUSTOMER_SERVICE', async () => {
    const page = await loadPage();
    await page.flush();
    fireEvent.click(button('在线客服'));
    await page.flush();
    expect(screen.getByRole('dialog', { name: '联系客服' })).toBeTruthy();
    expect(sent(page.bridge)).toContain('clientevent:65');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('title-bar menu', () => {
  async function openMenu() {
    const page = await loadPage();
    await page.flush();
    const menuButton = button('菜单');
    menuButton.getBoundingClientRect = () => ({ bottom: 34, right: 800 }) as DOMRect;
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 908 });
    fireEvent.click(menuButton);
    return { page, menuButton };
  }

  it('opens below its button, right edges aligned, and closes by its button or a press outside', async () => {
    const { menuButton } = await openMenu();
    const menu = screen.getByRole('menu');
    expect(menu.style.top).toBe('42px');
    expect(menu.style.right).toBe('108px');
    // Drawn at the top of the document, outside the clipping card.
    expect(menu.parentElement).toBe(document.body);
    expect(screen.getAllByRole('menuitem').map((e) => e.textContent)).toEqual([
      '在线客服',
      '使用教程',
      '官方网站',
      '重新部署',
      '退出',
    ]);

    fireEvent.mouseDown(screen.getByRole('separator'));
    expect(screen.queryByRole('menu')).not.toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).not.toBeNull();
    fireEvent.mouseDown(menuButton);
    fireEvent.click(menuButton);
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.click(menuButton);
    expect(screen.queryByRole('menu')).not.toBeNull();
    fireEvent.mouseDown(button('点击开始部署'));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('opens the guide and the website and reports them', async () => {
    const { page, menuButton } = await openMenu();
    fireEvent.click(menuEntry('使用教程'));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(menuButton);
    fireEvent.click(menuEntry('官方网站'));
    await page.flush();
    expect(page.bridge.callsOf('plugin:shell|open').map((c) => c.args)).toEqual([
      { path: 'http://127.0.0.1:9/guide' },
      { path: 'http://127.0.0.1:9/site' },
    ]);
    expect(sent(page.bridge)).toEqual(expect.arrayContaining(['clientevent:67', 'clientevent:66']));
  });

  it('opens the contact dialog from its first entry', async () => {
    const { page } = await openMenu();
    fireEvent.click(menuEntry('在线客服'));
    await page.flush();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('dialog', { name: '联系客服' })).toBeTruthy();
    expect(sent(page.bridge)).toContain('clientevent:65');
  });

  it('redeploys into the wizard, keeping a wizard that is already shown', async () => {
    const { page, menuButton } = await openMenu();
    fireEvent.click(menuEntry('重新部署'));
    await page.flush();
    expect(window.location.hash).toBe('#/deploy');
    const wizard = screen.getByText('部署向导');
    fireEvent.click(menuButton);
    fireEvent.click(menuEntry('重新部署'));
    await page.flush();
    expect(screen.getByText('部署向导')).toBe(wizard);
    expect(sent(page.bridge).filter((e) => e === 'clientevent:68')).toHaveLength(2);
  });
});

describe('exit sequence', () => {
  it('sends every queued event once, even without an identifier, then closes the window', async () => {
    const page = await loadPage({ script: (b) => b.fail('generate_vxid', 'no library') });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await page.flush();
    await act(() => vi.advanceTimersByTimeAsync(7000));
    expect(sent(page.bridge)).toEqual([]);

    fireEvent.click(button('关闭'));
    await page.flush();
    expect(sent(page.bridge)).toEqual(['clientevent:3', 'clientact:1', 'clientevent:4']);
    expect(page.bridge.callsOf('send_event_report').every((c) => c.args?.p === '')).toBe(true);
    expect(page.bridge.commands().at(-1)).toBe('plugin:window|close');
    expect(page.bridge.callsOf('plugin:window|close')[0].args).toEqual({ label: 'main' });
  });

  it('runs once when close is pressed twice, and closes only after the flush', async () => {
    const page = await loadPage();
    await page.flush();
    page.bridge.calls = [];
    page.bridge.hold('send_event_report');
    fireEvent.click(button('关闭'));
    fireEvent.click(button('关闭'));
    await page.flush();
    expect(sent(page.bridge)).toEqual(['clientevent:4']);
    expect(page.bridge.callsOf('plugin:window|close')).toHaveLength(0);
    await act(async () => page.bridge.settle('send_event_report', { ok: 1 }));
    // The exit flush looks every 50 ms whether the running flush has ended.
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(page.bridge.callsOf('plugin:window|close')).toHaveLength(1);
    expect(sent(page.bridge)).toEqual(['clientevent:4']);
  });

  it('closes by the deadline when the report service does not answer', async () => {
    const page = await loadPage();
    await page.flush();
    page.bridge.hold('send_event_report');
    const { cleanup } = await import('@testing-library/react');
    fireEvent.click(button('菜单'));
    fireEvent.click(menuEntry('退出'));
    expect(screen.queryByRole('menu')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(9999));
    expect(page.bridge.callsOf('plugin:window|close')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await page.flush();
    expect(page.bridge.callsOf('plugin:window|close')).toHaveLength(1);
    cleanup();
  });
});
