import '../testing/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reportEvent } from '../reporting';
import { useAppStore, type LogLevel } from '../state';
import { DEPLOY_LOG_STORAGE_KEY } from '../state/deployLogStorage';
import { fakeBridge } from '../testing/fakeBridge';
import { CustomerServiceDialog } from '../shared/CustomerServiceDialog';
import { DashboardPage } from './DashboardPage';
import { endDashboardTest, flush, logLines, prepareDashboardTest, reported } from './dashboardTesting';
import { visibleLogs } from '../shared/logs';
import { portFromField } from './settings';
import { errorToast, successToast } from '../shared/toasts';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    guideUrl: 'http://127.0.0.1:9/guide.html',
    customerServiceQq: '12345678',
    customerServiceQqBaseUrl: 'http://127.0.0.1:9',
  };
});

vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../reporting', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../reporting')>()),
  reportEvent: vi.fn(),
}));
vi.mock('../shared/toasts', () => ({ errorToast: vi.fn(), successToast: vi.fn() }));

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const portField = () => document.getElementById('gateway-port') as HTMLInputElement;
const sw = (name: string) => screen.getByRole('switch', { name });

async function openTab(name: string) {
  render(<DashboardPage />);
  await flush();
  fireEvent.click(button(name));
  vi.mocked(reportEvent).mockClear();
}

beforeEach(prepareDashboardTest);
afterEach(endDashboardTest);

describe('the port field', () => {
  it.each([
    ['18790', 18790],
    ['18790.9', 18790],
    ['1', 1],
    ['65535', 65535],
    ['', null],
    ['0', null],
    ['-5', null],
    ['70000', null],
    ['1e3', null],
  ])('reads %j as %s', (text, port) => {
    expect(portFromField(text)).toBe(port);
  });

  it('may be empty while a port is typed over the old one, and the typed port is saved', async () => {
    await openTab('配置管理');
    // Backspace to nothing, then the new port digit by digit.
    for (const text of ['1878', '187', '18', '1', '', '3', '39', '395', '3950', '39500']) {
      fireEvent.change(portField(), { target: { value: text } });
      expect(portField().value).toBe(text);
    }
    expect(useAppStore.getState().openclawConfig.gatewayPort).toBe(39500);
    expect(fakeBridge.callsOf('update_gateway_port')).toHaveLength(0);
    fireEvent.click(button('保存配置'));
    await flush();
    expect(fakeBridge.callsOf('update_gateway_port').map((c) => c.args)).toEqual([{ port: 39500 }]);
    expect(portField().value).toBe('39500');
  });

  it.each(['19000.0', '019000'])('shows the saved port as the number saved after saving %j', async (text) => {
    await openTab('配置管理');
    fireEvent.change(portField(), { target: { value: text } });
    expect(portField().value).toBe(text);
    fireEvent.click(button('保存配置'));
    await flush();
    expect(fakeBridge.callsOf('update_gateway_port').map((c) => c.args)).toEqual([{ port: 19000 }]);
    expect(portField().value).toBe('19000');
  });

  it.each(['', '0', '70000'])('refuses to save %j, naming the range, and keeps the text', async (text) => {
    await openTab('配置管理');
    fireEvent.change(portField(), { target: { value: text } });
    fireEvent.click(button('保存配置'));
    await flush();
    expect(errorToast).toHaveBeenCalledWith('保存配置失败: 端口必须是 1 到 65535 之间的整数');
    expect(fakeBridge.callsOf('stop_gateway')).toHaveLength(0);
    expect(fakeBridge.callsOf('update_gateway_port')).toHaveLength(0);
    expect(portField().value).toBe(text);
    expect(button('保存配置').disabled).toBe(false);
  });

  it('shows the folders and opens them, with a toast when one is missing', async () => {
    fakeBridge.sequence('open_directory', { ok: null }, { error: '目录不存在: /home/u/.openclaw' });
    await openTab('配置管理');
    expect((document.getElementById('install-path') as HTMLInputElement).value).toBe('/home/u/bhvopenclaw');
    const openButtons = screen.getAllByRole('button', { name: '打开目录' });
    expect(openButtons[0].getAttribute('title')).toBe('在文件管理器中打开');
    fireEvent.click(openButtons[0]);
    fireEvent.click(openButtons[1]);
    await flush();
    expect(fakeBridge.callsOf('open_directory').map((c) => c.args?.path)).toEqual([
      '/home/u/bhvopenclaw',
      '/home/u/.openclaw',
    ]);
    expect(errorToast).toHaveBeenCalledWith('打开目录失败: 目录不存在: /home/u/.openclaw');
  });

  it('shows and opens the folder the deployment lies in when the user chose it', async () => {
    fakeBridge.answer('get_install_root', '/data/我的程序');
    await openTab('配置管理');
    expect((document.getElementById('install-path') as HTMLInputElement).value).toBe('/data/我的程序');
    fireEvent.click(screen.getAllByRole('button', { name: '打开目录' })[0]);
    await flush();
    expect(fakeBridge.callsOf('open_directory').map((c) => c.args?.path)).toEqual(['/data/我的程序']);
    expect(errorToast).not.toHaveBeenCalled();
  });
});

describe('saving the settings', () => {
  const saveCommands = () =>
    fakeBridge
      .commands()
      .filter((c) => ['stop_gateway', 'update_gateway_port', 'start_gateway', 'restart_gateway'].includes(c));

  it('stops the old gateway before the new port takes effect, then starts it on the new port', async () => {
    await openTab('配置管理');
    fireEvent.change(portField(), { target: { value: '18790' } });
    fakeBridge.hold('stop_gateway');
    fireEvent.click(button('保存配置'));
    await flush();
    expect(reported()).toEqual([69]);
    expect(button('保存中...').disabled).toBe(true);
    // Nothing is written while the old gateway may still listen on the old port.
    expect(saveCommands()).toEqual(['stop_gateway']);
    await act(async () => fakeBridge.settle('stop_gateway', { ok: true }));
    await flush();
    expect(saveCommands()).toEqual(['stop_gateway', 'update_gateway_port', 'start_gateway']);
    expect(fakeBridge.callsOf('update_gateway_port')[0].args).toEqual({ port: 18790 });
    expect(fakeBridge.callsOf('start_gateway')[0].args).toEqual({ openclawBin: null });
    expect(logLines()).toEqual(['info: Gateway 端口已更新为 18790', 'success: Gateway 已重启，新配置已生效']);
    expect(screen.getByRole('status').textContent).toBe('配置已保存，Gateway 已重启生效！');
    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(screen.queryByText('配置已保存，Gateway 已重启生效！')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByText('配置已保存，Gateway 已重启生效！')).toBeNull();
  });

  it('writes nothing when the old gateway cannot be stopped', async () => {
    fakeBridge.fail('stop_gateway', 'Gateway 停止失败: still listening');
    await openTab('配置管理');
    fireEvent.click(button('保存配置'));
    await flush();
    expect(saveCommands()).toEqual(['stop_gateway']);
    expect(logLines()).toEqual(['error: 保存配置失败: Gateway 停止失败: still listening']);
    expect(errorToast).toHaveBeenCalledWith('保存配置失败: Gateway 停止失败: still listening');
    expect(button('保存配置').disabled).toBe(false);
  });

  it('brings the gateway back on its old port when the port cannot be written', async () => {
    fakeBridge.fail('update_gateway_port', '写入配置文件失败: Permission denied (os error 13)');
    await openTab('配置管理');
    fireEvent.change(portField(), { target: { value: '18790' } });
    fireEvent.click(button('保存配置'));
    await flush();
    expect(saveCommands()).toEqual(['stop_gateway', 'update_gateway_port', 'start_gateway']);
    expect(logLines()).toEqual(['error: 保存配置失败: 写入配置文件失败: Permission denied (os error 13)']);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows a start that fails after the port was written as a warning with its cause, until dismissed', async () => {
    const cause = 'Gateway 启动失败: 端口 18790 已被其他程序占用: node (pid 42)';
    fakeBridge.fail('start_gateway', cause);
    await openTab('配置管理');
    fakeBridge.answer('check_gateway_status', { running: false });
    fireEvent.click(button('保存配置'));
    await flush();
    expect(logLines().at(-1)).toBe(`warning: 配置已保存，但 Gateway 重启失败: ${cause}`);
    const line = screen.getByTestId('config-message');
    expect(line.getAttribute('data-type')).toBe('warning');
    expect(line.getAttribute('role')).toBe('alert');
    expect(line.textContent).toBe(`配置已保存，但 Gateway 重启失败，请手动重启原因: ${cause}`);
    // The page no longer claims a running gateway.
    expect(screen.getByTestId('gateway-status').textContent).toBe('OpenClaw 已停止');
    // No timer takes it away, not even the one its own save started.
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByTestId('config-message').textContent).toContain(cause);
    fireEvent.click(button('关闭提示'));
    expect(screen.queryByTestId('config-message')).toBeNull();
  });

  it('resumes the status poll after the user had stopped the gateway', async () => {
    render(<DashboardPage />);
    await flush();
    fireEvent.click(screen.getByTestId('gateway-card'));
    await flush();
    fireEvent.click(button('配置管理'));
    fireEvent.click(button('保存配置'));
    await flush();
    const checks = fakeBridge.callsOf('check_gateway_status').length;
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fakeBridge.callsOf('check_gateway_status')).toHaveLength(checks + 1);
    expect(screen.getByTestId('gateway-status').textContent).toBe('OpenClaw 运行中');
  });

  it("lets the first save's timer clear the line of a second save", async () => {
    await openTab('配置管理');
    fireEvent.click(button('保存配置'));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    fireEvent.click(button('保存配置'));
    await flush();
    expect(screen.getByRole('status')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('the switches', () => {
  it('sets autostart through the back end and keeps the old position on failure', async () => {
    fakeBridge.hold('set_autostart');
    await openTab('配置管理');
    fireEvent.click(sw('自动启动'));
    expect(sw('自动启动').getAttribute('aria-busy')).toBe('true');
    fireEvent.click(sw('自动启动'));
    expect(fakeBridge.callsOf('set_autostart')).toHaveLength(1);
    await act(async () => fakeBridge.settle('set_autostart', { ok: true }));
    await flush();
    expect(sw('自动启动').getAttribute('aria-checked')).toBe('true');

    fireEvent.click(sw('自动启动'));
    await act(async () => fakeBridge.settle('set_autostart', { error: '写入注册表失败: denied' }));
    await flush();
    expect(errorToast).toHaveBeenCalledWith('设置自启动失败: 写入注册表失败: denied');
    expect(sw('自动启动').getAttribute('aria-checked')).toBe('true');
    expect(fakeBridge.callsOf('set_autostart').map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }]);
  });

  it('starts debug mode on and writes the log level; the update switch lives in local storage', async () => {
    await openTab('配置管理');
    expect(sw('调试模式').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(sw('调试模式'));
    expect(useAppStore.getState().deploymentConfig.logLevel).toBe('info');
    fireEvent.click(sw('调试模式'));
    expect(useAppStore.getState().deploymentConfig.logLevel).toBe('debug');

    expect(sw('自动更新').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(sw('自动更新'));
    expect(localStorage.getItem('openclaw_auto_update')).toBe('0');
    fireEvent.click(sw('自动更新'));
    expect(localStorage.getItem('openclaw_auto_update')).toBe('1');
  });

  it.each([
    ['1', 'true'],
    ['0', 'false'],
    ['yes', 'false'],
  ])('shows the update switch for a stored %j as %s', async (stored, checked) => {
    localStorage.setItem('openclaw_auto_update', stored);
    await openTab('配置管理');
    expect(sw('自动更新').getAttribute('aria-checked')).toBe(checked);
  });
});

describe('the log tab', () => {
  it('shows a full log of 1000 entries oldest first', () => {
    for (let i = 0; i < 1001; i++) useAppStore.getState().addLog('info', `line ${i}`);
    const shown = visibleLogs(useAppStore.getState().logs, 'all', '');
    expect(shown).toHaveLength(1000);
    expect([shown[0].message, shown[999].message]).toEqual(['line 1', 'line 1000']);
  });

  function seed(entries: Array<[LogLevel, string]>) {
    for (const [level, message] of entries) useAppStore.getState().addLog(level, message);
  }
  const rows = () => screen.queryAllByTestId('log-row').map((r) => r.textContent);

  it('filters by level and case-blind search, oldest first', async () => {
    await openTab('日志中心');
    seed([
      ['warning', 'Gateway 还未就绪'],
      ['info', 'Gateway 端口已更新为 18790'],
      ['warning', '磁盘空间不足'],
      ['warning', 'gateway restart slow'],
    ]);
    await flush();
    expect(rows()).toHaveLength(4);
    expect(rows()[0]).toContain('Gateway 还未就绪');
    expect(rows()[0]).toContain('WARNING');
    fireEvent.change(screen.getByRole('combobox', { name: '日志级别' }), { target: { value: 'warning' } });
    fireEvent.change(screen.getByRole('textbox', { name: '搜索日志' }), { target: { value: 'GATEWAY' } });
    expect(rows().map((r) => r?.replace(/\d{4}\/.*$/, ''))).toEqual(['Gateway 还未就绪', 'gateway restart slow']);
    fireEvent.change(screen.getByRole('textbox', { name: '搜索日志' }), { target: { value: 'nothing like this' } });
    expect(screen.getByText('没有匹配的日志记录')).toBeTruthy();
  });

  it('empties the log to one info entry, and shows the empty text without a filter', async () => {
    await openTab('日志中心');
    expect(screen.getByText('暂无日志记录')).toBeTruthy();
    seed(Array.from({ length: 30 }, (_, i) => ['info', `line ${i}`] as [LogLevel, string]));
    await flush();
    expect(rows()[0]).toContain('line 0');
    expect(rows()[29]).toContain('line 29');
    fireEvent.click(button('清空日志'));
    expect(useAppStore.getState().logs.map((e) => [e.level, e.message])).toEqual([['info', '日志已清空']]);
  });

  it('clears the deployment log shown beside it too, also across a restart', async () => {
    useAppStore.getState().clearDeployLogs();
    useAppStore.getState().addDeployLog('OpenClaw CLI 安装完成');
    await openTab('日志中心');
    const section = screen.getByTestId('deploy-log-section');
    expect(within(section).getAllByTestId('deploy-log-line')).toHaveLength(1);
    fireEvent.click(button('清空日志'));
    expect(within(section).queryAllByTestId('deploy-log-line')).toHaveLength(0);
    expect(within(section).getByText('暂无部署日志')).toBeTruthy();
    expect(within(section).getByText('最近一次部署的详细输出')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(DEPLOY_LOG_STORAGE_KEY) ?? '{}').lines).toEqual([]);
  });
});

describe('the help tab', () => {
  it('reports and opens the guide, and the contact button opens the QQ link', async () => {
    await openTab('帮助中心');
    expect(screen.getByText(/^服务时间：法定工作日/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /使用教程/ }));
    fireEvent.click(button('联系客服'));
    await flush();
    expect(reported()).toEqual([64, 65]);
    expect(fakeBridge.callsOf('plugin:shell|open').map((c) => c.args?.path)).toEqual([
      'http://127.0.0.1:9/guide.html',
      'http://127.0.0.1:9/msgrd?v=3&uin=12345678&site=qq&menu=yes',
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the contact dialog', () => {
  function renderDialog(onClose = vi.fn()) {
    const outside = vi.fn();
    render(
      <div onMouseDown={outside} onClick={outside} onPointerDown={outside}>
        <CustomerServiceDialog open onClose={onClose} />
      </div>,
    );
    return { onClose, outside };
  }

  it('draws into the body, stops presses from reaching the page, and closes by its cross or backdrop only', () => {
    const { onClose, outside } = renderDialog();
    const dialog = screen.getByRole('dialog', { name: '联系客服' });
    expect(screen.getByTestId('customer-service-layer').parentElement).toBe(document.body);
    expect(within(dialog).getByAltText('微信客服二维码')).toBeTruthy();
    expect(within(dialog).getByTestId('qq-number').textContent).toBe('12345678');
    fireEvent.pointerDown(dialog);
    fireEvent.mouseDown(dialog);
    fireEvent.click(dialog);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(outside).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('customer-service-backdrop'));
    fireEvent.click(within(dialog).getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(outside).not.toHaveBeenCalled();
  });

  it('copies the number, shows "已复制" for 2 s from the first copy, and reports a failed copy', async () => {
    const exec = vi.fn(() => true);
    Object.defineProperty(document, 'execCommand', { configurable: true, value: exec });
    renderDialog();
    fireEvent.click(button('复制'));
    expect(exec).toHaveBeenCalledWith('copy');
    expect(successToast).toHaveBeenCalledWith('QQ号已复制到剪贴板');
    expect(button('已复制')).toBeTruthy();
    // The temporary text area is gone again.
    expect(document.querySelector('textarea')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(button('已复制'));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(button('复制')).toBeTruthy();

    exec.mockReturnValue(false);
    fireEvent.click(button('复制'));
    expect(errorToast).toHaveBeenCalledWith('复制失败，请手动复制');
    expect(button('复制')).toBeTruthy();
  });
});
