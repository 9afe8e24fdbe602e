import '../testing/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../state';
import { fakeBridge } from '../testing/fakeBridge';
import { DashboardPage } from './DashboardPage';
import {
  advance,
  endDashboardTest,
  flush,
  logLines,
  prepareDashboardTest,
  reported,
  scriptDeployedMachine,
} from './dashboardTesting';
import { errorToast } from '../shared/toasts';
import { withEscapedBreaks } from '../shared/DeployLogBox';

vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../reporting', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../reporting')>()),
  reportEvent: vi.fn(),
}));
vi.mock('../shared/toasts', () => ({ errorToast: vi.fn(), successToast: vi.fn() }));

const statusText = () => screen.getByTestId('gateway-status').textContent;
const card = () => screen.getByTestId('gateway-card') as HTMLButtonElement;
const notice = () => screen.queryByTestId('gateway-notice');
const RUNNING = { running: true, port: 18789, pid: 42, started_at_ms: 1 };

async function openPage() {
  const view = render(<DashboardPage />);
  await flush();
  return view;
}

beforeEach(prepareDashboardTest);
afterEach(endDashboardTest);

describe('opening the dashboard', () => {
  it('runs the three activities, writes paths and port into the store and starts nothing when the gateway runs', async () => {
    fakeBridge.answer('get_config_gateway_port', 18800).answer('get_autostart', true);
    await openPage();
    expect(fakeBridge.commands()).toEqual([
      'get_install_root',
      'check_gateway_status',
      'get_system_resources',
      'get_openclaw_version',
      'check_gateway_status',
      'detect_platform',
      'get_home_dir',
      'detect_platform',
      'get_home_dir',
      'get_config_gateway_port',
      'get_autostart',
    ]);
    expect(fakeBridge.callsOf('check_gateway_status').every((c) => c.args?.openclawBin === null)).toBe(true);
    expect(fakeBridge.callsOf('get_openclaw_version')[0].args).toEqual({ openclawBin: null });
    expect(reported()).toEqual([5]);
    const { deploymentConfig, openclawConfig } = useAppStore.getState();
    expect(deploymentConfig).toMatchObject({
      installPath: '/home/u/bhvopenclaw',
      openclawWorkDir: '/home/u/.openclaw',
    });
    expect(openclawConfig.gatewayPort).toBe(18800);
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(screen.getByTestId('openclaw-version').textContent).toBe('2026.3.1');
    expect(screen.getByTestId('figure-CPU使用率').textContent).toBe('12.3%');
    expect(screen.getByTestId('figure-内存使用').textContent).toBe('1.5 KB / 1 MB');
    expect(screen.getByTestId('figure-磁盘空间').textContent).toBe('0 B / 0 B');
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(0);

    // Switch to the settings tab: the autostart switch follows the answer.
    fireEvent.click(screen.getByRole('button', { name: '配置管理' }));
    expect(screen.getByRole('switch', { name: '自动启动' }).getAttribute('aria-checked')).toBe('true');
  });

  it('shows placeholders before the first answers and keeps them when the commands fail', async () => {
    fakeBridge
      .fail('get_system_resources', 'no sample')
      .fail('get_openclaw_version', '未安装或版本获取失败')
      .fail('get_config_gateway_port');
    fakeBridge.hold('check_gateway_status');
    await openPage();
    expect(statusText()).toBe('OpenClaw 检测中...');
    expect(screen.getByTestId('figure-CPU使用率').textContent).toBe('--');
    expect(screen.getByTestId('figure-内存使用').textContent).toBe('--');
    expect(screen.getByTestId('openclaw-version').textContent).toBe('未安装');
    // Not yet known: neither the overview nor the card calls it stopped.
    expect(screen.getByText('检测中')).toBeTruthy();
    expect(screen.getByTestId('gateway-card-state').textContent).toBe('服务检测中...');
    expect(useAppStore.getState().openclawConfig.gatewayPort).toBe(18789);
    expect(console.warn).toHaveBeenCalledWith('读取配置端口失败，使用默认值');
  });

  it('polls resources every 5 s and the status every 10 s, counts the uptime, and stops everything when closed', async () => {
    fakeBridge.answer('check_gateway_status', { running: true, port: 18789, pid: 42, started_at_ms: Date.now() });
    const view = await openPage();
    const counts = () => [
      fakeBridge.callsOf('get_system_resources').length,
      fakeBridge.callsOf('check_gateway_status').length,
    ];
    expect(counts()).toEqual([1, 2]);
    await advance(5000);
    expect(counts()).toEqual([2, 2]);
    await advance(5000);
    expect(counts()).toEqual([3, 3]);
    expect(screen.getByTestId('uptime').textContent).toBe('10秒');
    await advance(50_000);
    expect(screen.getByTestId('uptime').textContent).toBe('1分钟');
    fireEvent.click(screen.getByRole('button', { name: '刷新' }));
    await flush();
    expect(counts()).toEqual([14, 8]);
    view.unmount();
    await advance(60_000);
    expect(counts()).toEqual([14, 8]);
  });
});

describe('the running time', () => {
  const uptime = () => screen.getByTestId('uptime').textContent;
  const runningSince = (ms: number) => ({ running: true, port: 18789, pid: 42, started_at_ms: ms });

  it.each([
    // Reopened over a gateway up for 3 min 8 s: the figure is the process's own.
    ['the back end knows the start', () => runningSince(Date.now() - 188_000), '3分钟', '4分钟'],
    // The page did not see this start and nobody knows it: no figure rather than a wrong one.
    ['nobody knows the start', () => ({ running: true, port: 18789, pid: null }), '--', '--'],
    ['the answer names no usable start', () => ({ running: true, started_at_ms: 'soon' }), '--', '--'],
  ])('over a gateway this page did not start, when %s', async (_, status, atOpening, aMinuteLater) => {
    fakeBridge.answer('check_gateway_status', status());
    await openPage();
    expect(uptime()).toBe(atOpening);
    await advance(60_000);
    expect(uptime()).toBe(aMinuteLater);
  });

  it('counts from each start the page sees, keeps counting through polls that name no start, and stops with the gateway', async () => {
    fakeBridge.answer('check_gateway_status', { running: true, port: 18789, pid: null });
    await openPage();
    expect(uptime()).toBe('--');
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    fireEvent.click(card());
    await flush();
    expect(statusText()).toBe('OpenClaw 已停止');
    expect(uptime()).toBe('--');
    await advance(120_000);
    expect(uptime()).toBe('--');
    fakeBridge.answer('check_gateway_status', { running: true, port: 18789, pid: null });
    fireEvent.click(card());
    await flush();
    expect(uptime()).toBe('0秒');
    await advance(25_000);
    expect(uptime()).toBe('25秒');
    // A restart is a new start; a gateway the poll finds gone has no running time.
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    expect(uptime()).toBe('0秒');
    await advance(3000);
    fakeBridge.answer('check_gateway_status', { running: false });
    await advance(10_000);
    expect(uptime()).toBe('--');
  });

  it('takes the process start from a later answer, as after a restart outside the page', async () => {
    const opened = Date.now();
    fakeBridge.answer('check_gateway_status', runningSince(opened - 600_000));
    await openPage();
    expect(uptime()).toBe('10分钟');
    fakeBridge.answer('check_gateway_status', runningSince(opened + 5000));
    await advance(10_000);
    expect(uptime()).toBe('5秒');
  });

  it('counts from the automatic start, not from the opening of the page', async () => {
    fakeBridge.answer('check_gateway_status', { running: false }).fail('start_gateway', 'busy');
    await openPage();
    expect(uptime()).toBe('--');
    fakeBridge.answer('start_gateway', true).answer('check_gateway_status', { running: true });
    await advance(3000);
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(uptime()).toBe('0秒');
    await advance(2000);
    expect(uptime()).toBe('2秒');
  });

  it('follows the clock when the window delivers its timers late', async () => {
    fakeBridge.answer('check_gateway_status', runningSince(Date.now()));
    await openPage();
    // A hidden or busy window may run a 1 s timer once in a long while.
    vi.setSystemTime(Date.now() + 90_000);
    await advance(1000);
    expect(uptime()).toBe('1分钟');
  });
});

describe('the automatic start', () => {
  it('tries three times 3000 ms apart, logging each failure, then offers a retry', async () => {
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    fakeBridge.fail('start_gateway', 'Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor');
    await openPage();
    const trying = () => screen.getByTestId('auto-start-trying').textContent;
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(1);
    expect(trying()).toContain('正在启动 OpenClaw 服务（第 1/3 次尝试）...');
    expect(trying()).toContain('上次错误: Gateway 启动失败');
    expect(card().disabled).toBe(true);

    await advance(2999);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(1);
    await advance(1);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(2);
    expect(trying()).toContain('第 2/3 次尝试');
    await advance(3000);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(3);
    await flush();

    const text = 'Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor';
    expect(logLines()).toEqual([
      `warning: OpenClaw 启动尝试 1/3 失败: ${text}，3秒后重试...`,
      `warning: OpenClaw 启动尝试 2/3 失败: ${text}，3秒后重试...`,
      `error: OpenClaw 自动启动失败（已重试3次）: ${text}`,
    ]);
    expect(screen.queryByTestId('auto-start-trying')).toBeNull();
    const failed = screen.getByTestId('auto-start-failed');
    expect(failed.textContent).toContain('OpenClaw 服务启动失败（已重试 3 次）');
    expect(failed.textContent).toContain(
      '错误信息: Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor',
    );
    expect(statusText()).toBe('OpenClaw 已停止');
    // Nothing starts it again by itself.
    await advance(60_000);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(3);
    expect(reported()).toEqual([5]);

    fakeBridge.answer('start_gateway', true).answer('check_gateway_status', { running: true, port: 18789, pid: null });
    fireEvent.click(within(failed).getByRole('button', { name: '重新尝试' }));
    await flush();
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(4);
    expect(screen.queryByTestId('auto-start-failed')).toBeNull();
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(logLines().at(-1)).toBe('success: OpenClaw Gateway 自动启动成功');
  });

  it('leads from the failure box to the log tab', async () => {
    fakeBridge.answer('check_gateway_status', { running: false }).fail('start_gateway', 'boom');
    await openPage();
    await advance(6000);
    fireEvent.click(screen.getByRole('button', { name: '查看日志' }));
    expect(screen.getByText('日志中心', { selector: 'h2' })).toBeTruthy();
    expect(screen.getAllByTestId('log-row')).toHaveLength(3);
  });

  it('keeps the line breaks of a multi-line error in the start box and the log tab, beside the deployment log', async () => {
    const error = 'Gateway 进程已退出\nGateway 输出的最后几行:\nError: port in use';
    useAppStore.setState({ deployLogs: ['[10:00:00] 依赖安装完成 ✅', '[10:00:01] npm install 输出:\nstdout: a'] });
    fakeBridge.answer('check_gateway_status', { running: false }).fail('start_gateway', error);
    await openPage();
    const trying = screen.getByTestId('auto-start-trying');
    const lastError = within(trying).getByText((_, el) => el?.textContent === `上次错误: ${error}`);
    expect(lastError.className).toContain('whitespace-pre-wrap');

    await advance(6000);
    fireEvent.click(screen.getByRole('button', { name: '查看日志' }));
    const row = screen.getAllByTestId('log-row')[0];
    const message = within(row).getByText((_, el) => el?.tagName === 'P' && (el.textContent ?? '').includes(error));
    expect(message.className).toContain('whitespace-pre-wrap');
    const section = screen.getByTestId('deploy-log-section');
    expect(
      within(section)
        .getAllByTestId('deploy-log-line')
        .map((l) => l.textContent),
    ).toEqual(['[10:00:00] 依赖安装完成 ✅', '[10:00:01] npm install 输出:\nstdout: a']);
    // The search text narrows the deployment log too.
    fireEvent.change(screen.getByLabelText('搜索日志'), { target: { value: 'NPM' } });
    expect(within(section).getAllByTestId('deploy-log-line')).toHaveLength(1);
  });

  it('fails an attempt whose start resolves while the check reports not running', async () => {
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    await openPage();
    expect(screen.getByTestId('auto-start-trying').textContent).toContain('上次错误: Error: 启动后状态检测为未运行');
    expect(logLines()[0]).toBe('warning: OpenClaw 启动尝试 1/3 失败: Error: 启动后状态检测为未运行，3秒后重试...');
  });

  it('ends on the first confirmed start', async () => {
    fakeBridge
      .sequence('check_gateway_status', { ok: { running: false } }, { ok: { running: false } })
      .sequence('start_gateway', { error: 'port busy' });
    await openPage();
    await advance(3000);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(2);
    expect(logLines()).toEqual([
      'warning: OpenClaw 启动尝试 1/3 失败: port busy，3秒后重试...',
      'success: OpenClaw Gateway 自动启动成功',
    ]);
    await advance(10_000);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(2);
  });
  it('stops its attempts when the page closes, dropping the answer of the one in flight', async () => {
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    fakeBridge.fail('start_gateway', 'Gateway 启动失败');
    const view = await openPage();
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(1);
    view.unmount();
    await advance(10_000);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(1);

    // Closed while a start is in flight: no status check after it, no log line, no second attempt.
    useAppStore.setState({ logs: [] });
    fakeBridge.reset();
    scriptDeployedMachine(fakeBridge, { running: false });
    fakeBridge.hold('start_gateway');
    const second = await openPage();
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(1);
    const checks = fakeBridge.callsOf('check_gateway_status').length;
    second.unmount();
    fakeBridge.settle('start_gateway', { error: 'Gateway 启动失败' });
    await advance(10_000);
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(1);
    expect(fakeBridge.callsOf('check_gateway_status')).toHaveLength(checks);
    expect(logLines()).toEqual([]);
  });
});

describe('gateway actions', () => {
  it('keeps a stop after "停止服务" while the poll goes on looking, and a start resumes the gateway', async () => {
    await openPage();
    fakeBridge.answer('check_gateway_status', { running: false, port: 18789, pid: null });
    fireEvent.click(card());
    await flush();
    expect(reported()).toEqual([5, 58]);
    expect(fakeBridge.callsOf('stop_gateway')[0].args).toEqual({ openclawBin: null });
    expect(statusText()).toBe('OpenClaw 已停止');
    expect(logLines()).toEqual(['info: OpenClaw Gateway 已停止']);
    const checks = fakeBridge.callsOf('check_gateway_status').length;
    await advance(30_000);
    // One check per period (no confirming second one for a gateway already stopped).
    expect(fakeBridge.callsOf('check_gateway_status')).toHaveLength(checks + 3);
    expect(statusText()).toBe('OpenClaw 已停止');
    expect(notice()).toBeNull();
    // Stopped by the user: no automatic start either.
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(0);

    fakeBridge.answer('check_gateway_status', RUNNING);
    fireEvent.click(card());
    await flush();
    expect(reported()).toEqual([5, 58, 57]);
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(logLines().at(-1)).toBe('success: OpenClaw Gateway 已启动');
  });

  it('keeps "停止服务" after a failed stop while the gateway still answers', async () => {
    fakeBridge.fail('stop_gateway', 'Gateway 停止失败: busy');
    await openPage();
    fireEvent.click(card());
    await flush();
    expect(card().textContent).toContain('停止服务');
    expect(logLines()).toEqual(['error: 服务停止失败: Gateway 停止失败: busy']);
    await advance(20_000);
    expect(card().textContent).toContain('停止服务');
    expect(statusText()).toBe('OpenClaw 运行中');
  });

  it('disables the card while an action runs and restarts from the link by Enter or mouse, once', async () => {
    fakeBridge.hold('restart_gateway');
    await openPage();
    fireEvent.keyDown(screen.getByRole('link', { name: '重启服务' }), { key: 'Enter' });
    await flush();
    expect(card().disabled).toBe(true);
    expect(statusText()).toBe('OpenClaw 检测中...');
    expect(screen.getByTestId('gateway-card-state').textContent).toBe('服务重启中...');
    await advance(10_000);
    expect(card().disabled).toBe(true);
    // No second restart from a second press: the link is gone while the restart runs.
    expect(screen.queryByRole('link', { name: /重启/ })).toBeNull();
    fireEvent.click(card());
    expect(fakeBridge.callsOf('restart_gateway')).toHaveLength(1);
    // The link never triggers the card's own action.
    expect(fakeBridge.callsOf('stop_gateway')).toHaveLength(0);
    await act(async () => fakeBridge.settle('restart_gateway', { ok: true }));
    await flush();
    expect(card().disabled).toBe(false);
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(logLines()).toEqual(['success: OpenClaw Gateway 已重启']);
    expect(reported()).toEqual([5, 59]);

    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    expect(fakeBridge.callsOf('restart_gateway')).toHaveLength(2);
    expect(fakeBridge.callsOf('stop_gateway')).toHaveLength(0);
  });

  it('logs a failed restart and settles the state from a fresh check', async () => {
    fakeBridge.fail('restart_gateway', 'Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor');
    await openPage();
    fakeBridge.answer('check_gateway_status', { running: false });
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    expect(logLines()).toEqual([
      'error: 服务重启失败: Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor',
    ]);
    expect(statusText()).toBe('OpenClaw 已停止');
  });

  it('logs a restart after which the gateway does not answer as failed, not as done', async () => {
    await openPage();
    fakeBridge.answer('check_gateway_status', { running: false });
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    expect(logLines()).toEqual(['error: 服务重启失败: Error: 重启后状态检测为未运行']);
    expect(statusText()).toBe('OpenClaw 已停止');
  });

  it('settles the state from a check after a failed start, and leaves "loading" when that check fails too', async () => {
    fakeBridge.answer('check_gateway_status', { running: false }).fail('start_gateway', 'boom');
    await openPage();
    await advance(6000);
    fakeBridge.fail('check_gateway_status', 'no answer');
    fireEvent.click(card());
    await flush();
    expect(logLines().at(-1)).toBe('error: 服务启动失败: boom');
    expect(statusText()).toBe('OpenClaw 检测中...');
    await advance(10_000);
    expect(statusText()).toBe('OpenClaw 已停止');
  });
});

describe('the chat window', () => {
  it('opens OpenClaw at the store port with the token, and focuses the window on the second press', async () => {
    await openPage();
    useAppStore.getState().updateOpenClawConfig({ gatewayPort: 18790 });
    const chat = screen.getByTestId('chat-card');
    fireEvent.click(chat);
    await flush();
    expect(fakeBridge.callsOf('plugin:webview|create_webview_window').map((c) => c.args)).toEqual([
      {
        options: {
          label: 'chat-window',
          url: 'http://127.0.0.1:18790/#token=tok',
          title: 'OpenClaw Chat',
          width: 960,
          height: 720,
          center: true,
          resizable: true,
        },
      },
    ]);
    fakeBridge.answer('plugin:webview|get_all_webviews', [{ label: 'main' }, { label: 'chat-window' }]);
    fireEvent.click(chat);
    await flush();
    expect(fakeBridge.callsOf('plugin:webview|create_webview_window')).toHaveLength(1);
    expect(fakeBridge.callsOf('plugin:window|set_focus').map((c) => c.args)).toEqual([{ label: 'chat-window' }]);
    expect(reported()).toEqual([5, 60, 60]);
  });

  it('opens the port that serves when the gateway serves another one than the configured', async () => {
    fakeBridge.answer('check_gateway_status', {
      running: true,
      port: 18789,
      pid: null,
      started_at_ms: Date.now(),
      state: 'running',
      serving_port: 40444,
    });
    await openPage();
    fireEvent.click(screen.getByTestId('chat-card'));
    await flush();
    const calls = fakeBridge.callsOf('plugin:webview|create_webview_window');
    expect(calls.map((c) => (c.args as { options: { url: string } }).options.url)).toEqual([
      'http://127.0.0.1:40444/#token=tok',
    ]);
  });

  it.each([
    ['an empty token', (b: typeof fakeBridge) => b.answer('get_gateway_token', '')],
    ['a failing token read', (b: typeof fakeBridge) => b.fail('get_gateway_token', '配置文件中未找到 gateway token')],
  ])('opens the address without a token after %s', async (_, script) => {
    script(fakeBridge);
    await openPage();
    fireEvent.click(screen.getByTestId('chat-card'));
    await flush();
    expect(fakeBridge.callsOf('plugin:webview|create_webview_window')[0].args).toMatchObject({
      options: { url: 'http://127.0.0.1:18789' },
    });
  });

  it('refuses while the gateway is down, even with the poll paused, and sends an unconfigured model to the AI tab', async () => {
    await openPage();
    fireEvent.click(card()); // stop: the poll pauses
    await flush();
    fakeBridge.answer('check_gateway_status', { running: false });
    fireEvent.click(screen.getByTestId('chat-card'));
    await flush();
    expect(errorToast).toHaveBeenLastCalledWith('OpenClaw 服务未启动，请先启动服务后再打开聊天');
    expect(fakeBridge.callsOf('is_ai_auth_configured')).toHaveLength(0);

    fakeBridge.answer('check_gateway_status', { running: true }).answer('is_ai_auth_configured', false);
    fireEvent.click(screen.getByTestId('chat-card'));
    await flush();
    expect(statusText()).toBe('OpenClaw 运行中');
    expect(errorToast).toHaveBeenLastCalledWith('尚未配置 AI 模型，请先在「AI模型」页面选择服务商并保存 API Key', 5000);
    expect(screen.getByText('AI 模型管理')).toBeTruthy();
    expect(fakeBridge.callsOf('get_configured_model')).toHaveLength(1);
    expect(fakeBridge.callsOf('plugin:webview|create_webview_window')).toHaveLength(0);
  });

  it('goes on when the model check fails, and tells the user when the window cannot be made', async () => {
    fakeBridge
      .fail('is_ai_auth_configured', '无法获取 HOME 目录')
      .fail('plugin:webview|create_webview_window', 'no display');
    await openPage();
    fireEvent.click(screen.getByTestId('chat-card'));
    await flush();
    expect(console.warn).toHaveBeenCalledWith('检查 AI auth 配置失败:', '无法获取 HOME 目录');
    expect(errorToast).toHaveBeenLastCalledWith('打开聊天窗口失败: no display');
  });
});

describe('the tab column', () => {
  it('shows the five tabs in order and reports the help tab', async () => {
    await openPage();
    const nav = screen.getByRole('navigation', { name: '控制台' });
    expect(
      within(nav)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['首页', 'AI模型', '配置管理', '日志中心', '帮助中心']);
    fireEvent.click(within(nav).getByRole('button', { name: '帮助中心' }));
    expect(reported()).toEqual([5, 64]);
    expect(within(nav).getByRole('button', { name: '帮助中心' }).getAttribute('aria-current')).toBe('page');
  });
});

describe('the deployment log in the log tab', () => {
  it('shows a doctor line with escaped breaks in the deployment log as the lines it holds', async () => {
    const doctor = 'gateway timeout after 1ms\\nGateway target: ws://127.0.0.1:18789\\nSource: local loopback';
    useAppStore.setState({ deployLogs: [`[10:00:02] ${doctor}`] });
    await openPage();
    fireEvent.click(screen.getByRole('button', { name: '日志中心' }));
    const line = within(screen.getByTestId('deploy-log-section')).getByTestId('deploy-log-line');
    expect(line.textContent).toBe(
      '[10:00:02] gateway timeout after 1ms\nGateway target: ws://127.0.0.1:18789\nSource: local loopback',
    );
  });

  it.each([
    ['a\\r\\nb', 'a\nb'],
    ['real\nbreak', 'real\nbreak'],
    // An escaped backslash before an "n" is text; one more backslash makes it a break again.
    ['C:\\\\new', 'C:\\\\new'],
    ['x\\\\\\ny', 'x\\\\\ny'],
  ])('reads %j as %j', (line, shown) => {
    expect(withEscapedBreaks(line)).toBe(shown);
  });
});
