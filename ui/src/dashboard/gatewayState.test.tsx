// What the dashboard says of the gateway over time: while its own work runs, after one slow
// answer, when the gateway goes away by itself, and when an action fails. Fake timers and held
// answers set the order of events; nothing here depends on real time.
import '../testing/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { DashboardPage } from './DashboardPage';
import { errorToast } from '../shared/toasts';
import { advance, endDashboardTest, flush, logLines, prepareDashboardTest } from './dashboardTesting';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    providerBaseUrls: { DEEPSEEK: 'https://api.deepseek.test' },
  };
});
vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../reporting', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../reporting')>()),
  reportEvent: vi.fn(),
}));
vi.mock('../shared/toasts', () => ({ errorToast: vi.fn(), successToast: vi.fn() }));

const statusText = () => screen.getByTestId('gateway-status').textContent;
const cardState = () => screen.getByTestId('gateway-card-state').textContent;
const card = () => screen.getByTestId('gateway-card') as HTMLButtonElement;
const notice = () => screen.queryByTestId('gateway-notice');
const RUNNING = { running: true, port: 18789, pid: 42, started_at_ms: 1 };

/** Every text the header showed from now on, in order, repeats dropped. */
function headerHistory(): string[] {
  const seen: string[] = [statusText() ?? ''];
  const observer = new MutationObserver(() => {
    const text = statusText() ?? '';
    if (seen.at(-1) !== text) seen.push(text);
  });
  observer.observe(screen.getByTestId('gateway-status'), { subtree: true, childList: true, characterData: true });
  return seen;
}

async function openPage() {
  render(<DashboardPage />);
  await flush();
}

beforeEach(() => {
  prepareDashboardTest();
  fakeBridge.answer('check_gateway_status', { ...RUNNING, started_at_ms: Date.now() });
});
afterEach(endDashboardTest);

describe('while gateway work runs', () => {
  // Each way the page starts, stops or restarts the gateway: what it holds, how it is begun.
  const cases: Array<[string, string, (b: FakeBridge) => Promise<void>]> = [
    [
      '启动服务',
      'start_gateway',
      async () => {
        fireEvent.click(card()); // stop first, so the card offers the start
        await flush();
        fireEvent.click(card());
      },
    ],
    [
      '重启服务',
      'restart_gateway',
      async () => {
        fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
      },
    ],
    [
      'a model save',
      'restart_gateway',
      async (b) => {
        b.answer('run_onboard', true);
        fireEvent.click(screen.getByRole('button', { name: 'AI模型' }));
        await flush();
        fireEvent.click(screen.getByTestId('provider-deepseek'));
        fireEvent.change(document.getElementById('api-key') as HTMLInputElement, { target: { value: 'sk-new-key' } });
        fireEvent.click(screen.getByRole('button', { name: '保存模型配置' }));
      },
    ],
    [
      'a port save',
      'start_gateway',
      async () => {
        fireEvent.click(screen.getByRole('button', { name: '配置管理' }));
        fireEvent.click(screen.getByRole('button', { name: '保存配置' }));
      },
    ],
  ];

  it.each(cases)('the poll leaves the state to %s until it ends', async (_, held, begin) => {
    await openPage();
    await begin(fakeBridge.hold(held));
    await flush();
    // From here the gateway is down while it restarts: the status check would say so.
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    const history = headerHistory();
    await advance(110_000);
    expect(fakeBridge.pending(held)).toHaveLength(1);
    fakeBridge.answer('check_gateway_status', { ...RUNNING, started_at_ms: Date.now() });
    await act(async () => fakeBridge.settle(held, { ok: true }));
    await flush();
    expect(history).toEqual(['OpenClaw 检测中...', 'OpenClaw 运行中']);
  });

  it('the card says which work runs, not the state it is about to change', async () => {
    await openPage();
    fakeBridge.hold('start_gateway').hold('stop_gateway');
    fireEvent.click(card());
    await flush();
    expect(cardState()).toBe('服务停止中...');
    await act(async () => fakeBridge.settle('stop_gateway', { ok: true }));
    await flush();
    expect(cardState()).toBe('服务已停止');
    fireEvent.click(card());
    await flush();
    expect(cardState()).toBe('服务启动中...');
    expect(screen.getByText('检测中')).toBeTruthy();
  });

  it('the automatic start is not overwritten by the poll between its attempts', async () => {
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null }).hold('start_gateway');
    await openPage();
    const history = headerHistory();
    await advance(30_000);
    fakeBridge.answer('check_gateway_status', RUNNING);
    await act(async () => fakeBridge.settle('start_gateway', { ok: true }));
    await flush();
    expect(history).toEqual(['OpenClaw 检测中...', 'OpenClaw 运行中']);
  });

  it('the chat check during a restart answers the press without changing the state', async () => {
    await openPage();
    fakeBridge.hold('restart_gateway');
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    fakeBridge.answer('check_gateway_status', { running: false });
    fireEvent.click(screen.getByTestId('chat-card'));
    await flush();
    expect(errorToast).toHaveBeenLastCalledWith('OpenClaw 服务未启动，请先启动服务后再打开聊天');
    expect(statusText()).toBe('OpenClaw 检测中...');
  });

  it('an answer asked for before the work began is dropped', async () => {
    await openPage();
    fakeBridge.hold('check_gateway_status');
    await advance(10_000); // the poll asks, and waits
    fakeBridge.hold('restart_gateway');
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    await act(async () => fakeBridge.settle('check_gateway_status', { ok: { running: false } }));
    await flush();
    expect(statusText()).toBe('OpenClaw 检测中...');
    expect(notice()).toBeNull();
  });
});

describe('a running gateway that misses a check', () => {
  it.each([
    ['answers late once', { ok: { running: false, port: 18789, pid: null } }],
    ['fails one check', { error: 'check timed out' }],
  ])('stays running when it %s, with its running time kept', async (_, miss) => {
    await openPage();
    await advance(188_000);
    expect(screen.getByTestId('uptime').textContent).toBe('3分钟');
    fakeBridge.sequence('check_gateway_status', miss);
    const history = headerHistory();
    await advance(10_000);
    expect(history).toEqual(['OpenClaw 运行中']);
    expect(screen.getByTestId('uptime').textContent).toBe('3分钟');
    expect(notice()).toBeNull();
  });

  it('reads stopped within one poll when it is really gone, and says it stopped by itself', async () => {
    await openPage();
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    const checks = fakeBridge.callsOf('check_gateway_status').length;
    await advance(10_000);
    expect(fakeBridge.callsOf('check_gateway_status')).toHaveLength(checks + 2);
    expect(statusText()).toBe('OpenClaw 已停止');
    expect(notice()?.getAttribute('data-type')).toBe('warning');
    expect(notice()?.textContent).toContain('OpenClaw Gateway 意外停止');
    // The log holds the detail the notice sends the user there for.
    expect(logLines()).toEqual([
      'warning: OpenClaw Gateway 意外停止: 端口 18789 上已没有 Gateway 应答，它的进程已退出或不再响应',
    ]);
    // Told once, not at every poll; the notice stays until dismissed.
    await advance(30_000);
    expect(logLines()).toHaveLength(1);
    fireEvent.click(within(notice() as HTMLElement).getByRole('button', { name: '关闭提示' }));
    expect(notice()).toBeNull();
  });

  it('is not told as stopped by itself when the user stopped it', async () => {
    await openPage();
    fireEvent.click(card());
    await flush();
    fakeBridge.answer('check_gateway_status', { running: false });
    await advance(30_000);
    expect(notice()).toBeNull();
  });
});

describe('a gateway action that fails', () => {
  it.each([
    ['启动', 'start_gateway', '端口 18789 已被其他程序占用: python3 (pid 7)'],
    ['停止', 'stop_gateway', 'Gateway 停止失败: busy'],
    ['重启', 'restart_gateway', '端口 18789 已被其他程序占用: python3 (pid 7)'],
  ])('服务%s失败 shows its cause where it was pressed until dismissed', async (verb, cmd, cause) => {
    await openPage();
    if (verb === '启动') {
      fireEvent.click(card());
      await flush();
      fakeBridge.answer('check_gateway_status', { running: false });
    }
    fakeBridge.fail(cmd, cause);
    if (verb === '重启') fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    else fireEvent.click(card());
    await flush();
    expect(notice()?.getAttribute('data-type')).toBe('error');
    expect(notice()?.textContent).toBe(`服务${verb}失败原因: ${cause}`);
    await advance(60_000);
    expect(notice()).not.toBeNull();
    fireEvent.click(within(notice() as HTMLElement).getByRole('button', { name: '关闭提示' }));
    expect(notice()).toBeNull();
  });

  it('clears the old notice when the next action begins', async () => {
    fakeBridge.fail('restart_gateway', 'boom');
    await openPage();
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    expect(notice()).not.toBeNull();
    fakeBridge.answer('restart_gateway', true);
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    expect(notice()).toBeNull();
  });
});

describe('status answers that come late or overlap', () => {
  const uptime = () => screen.getByTestId('uptime').textContent;
  const restartLink = () => screen.getByRole('link', { name: '重启服务' });

  it('drops an answer asked for before a restart that has ended by the time it lands', async () => {
    await openPage();
    fakeBridge.hold('check_gateway_status');
    await advance(10_000); // the poll asks, and waits
    fireEvent.click(restartLink());
    await flush();
    // The restart's own check answers first: the gateway runs.
    const [, restartCheck] = fakeBridge.pending('check_gateway_status');
    await act(async () => restartCheck.resolve({ ...RUNNING, started_at_ms: Date.now() }));
    await flush();
    expect(statusText()).toBe('OpenClaw 运行中');
    // Then the poll's answer from before the restart; a confirming check would miss as well.
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    await act(async () => fakeBridge.settle('check_gateway_status', { ok: { running: false } }));
    await flush();
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(notice()).toBeNull();
    expect(logLines()).not.toContain('warning: OpenClaw Gateway 意外停止');
  });

  it('keeps one status poll in flight when a check outlasts the poll period', async () => {
    await openPage();
    fakeBridge.hold('check_gateway_status');
    await advance(30_000);
    expect(fakeBridge.pending('check_gateway_status')).toHaveLength(1);
    await act(async () => fakeBridge.settle('check_gateway_status', { ok: RUNNING }));
    await advance(10_000);
    expect(fakeBridge.pending('check_gateway_status')).toHaveLength(1);
  });

  it('shows no running time from a start before the last stop', async () => {
    fakeBridge.answer('check_gateway_status', { ...RUNNING, started_at_ms: Date.now() - 600_000 });
    await openPage();
    expect(uptime()).toBe('10分钟');
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    await advance(10_000);
    expect(statusText()).toBe('OpenClaw 已停止');
    // Back, started outside the page, and nobody knows when.
    fakeBridge.answer('check_gateway_status', { ...RUNNING, started_at_ms: null });
    await advance(10_000);
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(uptime()).toBe('--');
  });

  it('counts a start that finds the gateway already running from that process start', async () => {
    await openPage();
    fireEvent.click(card());
    await flush();
    expect(statusText()).toBe('OpenClaw 已停止');
    // Started outside the page two minutes ago: "启动服务" finds it ("Gateway 已在运行 (PID 42)").
    fakeBridge.answer('check_gateway_status', { ...RUNNING, started_at_ms: Date.now() - 125_000 });
    fireEvent.click(card());
    await flush();
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(uptime()).toBe('2分钟');
  });
});

describe('outcome lines that a later state or action contradicts', () => {
  const STOPPED = { running: false, port: 18789, pid: null };
  const tab = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
  const configMessage = () => screen.queryByTestId('config-message');
  const modelMessage = () => screen.queryByTestId('model-message');

  async function failedPortSave() {
    await openPage();
    fakeBridge.fail('start_gateway', 'Gateway 启动失败: 端口未就绪').answer('check_gateway_status', STOPPED);
    tab('配置管理');
    fireEvent.click(screen.getByRole('button', { name: '保存配置' }));
    await flush();
    expect(configMessage()?.textContent).toContain('配置已保存，但 Gateway 重启失败，请手动重启');
    expect(statusText()).toBe('OpenClaw 已停止');
    fakeBridge.answer('start_gateway', true).answer('check_gateway_status', RUNNING);
  }

  async function savedModel(restart: 'ok' | string) {
    await openPage();
    fakeBridge.answer('run_onboard', true);
    if (restart !== 'ok') fakeBridge.fail('restart_gateway', restart);
    tab('AI模型');
    await flush();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    fireEvent.change(document.getElementById('api-key') as HTMLInputElement, { target: { value: 'sk-new-key' } });
    fireEvent.click(screen.getByRole('button', { name: '保存模型配置' }));
    await flush();
  }

  it.each([
    [
      'the user starts it',
      async () => {
        tab('首页');
        fireEvent.click(card());
        await flush();
        tab('配置管理');
      },
    ],
    ['it is seen running again', () => advance(10_000)],
  ])('"请手动重启" goes once %s', async (_, contradict) => {
    await failedPortSave();
    await contradict();
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(configMessage()).toBeNull();
  });

  it('"意外停止" and a failed automatic start go once the gateway is seen running again', async () => {
    fakeBridge.answer('check_gateway_status', STOPPED).fail('start_gateway', 'busy');
    await openPage();
    await advance(6000);
    expect(screen.queryByTestId('auto-start-failed')).not.toBeNull();
    fakeBridge.answer('check_gateway_status', RUNNING);
    await advance(10_000);
    expect(screen.queryByTestId('auto-start-failed')).toBeNull();
    fakeBridge.answer('check_gateway_status', STOPPED);
    await advance(10_000);
    expect(notice()?.textContent).toContain('意外停止');
    fakeBridge.answer('check_gateway_status', RUNNING);
    await advance(10_000);
    expect(notice()).toBeNull();
  });

  it('"Gateway 已重启 ✅" goes once the gateway is seen stopped', async () => {
    await savedModel('ok');
    expect(modelMessage()?.textContent).toContain('AI 模型配置已保存，Gateway 已重启 ✅');
    fakeBridge.answer('check_gateway_status', STOPPED);
    await advance(10_000);
    expect(statusText()).toBe('OpenClaw 已停止');
    expect(modelMessage()).toBeNull();
  });

  it('a failed restart keeps its warning while the old gateway still answers', async () => {
    await savedModel('Gateway 停止失败: busy');
    await advance(60_000);
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(modelMessage()?.textContent).toContain('配置已保存，但 Gateway 重启失败，请手动重启服务');
  });
});
