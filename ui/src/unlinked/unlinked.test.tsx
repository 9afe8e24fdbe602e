import '../testing/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reportEvent } from '../reporting';
import { initialAppState, useAppStore } from '../state';
import { fakeBridge, flushMicrotasks } from '../testing/fakeBridge';
import { ConfigPage, HelpPage, LogsPage, MonitorPage, SettingsPage } from '.';
import { exportFileName, exportText } from './LogsPage';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    guideUrl: 'http://127.0.0.1:9/guide.html',
    websiteUrl: 'http://site.test:8080/home',
  };
});
vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../reporting', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../reporting')>()),
  reportEvent: vi.fn(),
}));

const flush = () => act(() => flushMicrotasks());
const button = (name: string) => screen.getByRole('button', { name });

function renderAt(element: ReactElement) {
  return render(
    <MemoryRouter initialEntries={['/page']}>
      <Routes>
        <Route path="/" element={<p>home</p>} />
        <Route path="/page" element={element} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  useAppStore.setState(initialAppState());
  fakeBridge.reset();
  fakeBridge
    .answer('detect_platform', { os: 'linux', arch: 'x64' })
    .answer('get_home_dir', '/home/u')
    .answer('open_directory', null)
    .answer('plugin:shell|open', null)
    .answer('get_system_resources', {
      cpu_usage: 5.55,
      memory_used_bytes: 512,
      memory_total_bytes: 1024,
      disk_used_bytes: 0,
      disk_total_bytes: 0,
    })
    .answer('check_gateway_status', { running: true, port: 18789, pid: null });
  vi.mocked(reportEvent).mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('ConfigPage', () => {
  it('fills the folders, resets and saves with a 3 s notice, and goes home', async () => {
    renderAt(<ConfigPage />);
    await flush();
    expect(useAppStore.getState().deploymentConfig).toMatchObject({
      installPath: '/home/u/bhvopenclaw',
      openclawWorkDir: '/home/u/.openclaw',
    });
    useAppStore.getState().updateDeploymentConfig({ port: 9000, autoStart: true });
    fireEvent.click(button('重置默认'));
    await flush();
    expect(useAppStore.getState().deploymentConfig).toMatchObject({ port: 8080, autoStart: false });
    expect(screen.getByRole('status').textContent).toBe('配置已重置为默认值');
    fireEvent.click(button('保存配置'));
    expect(screen.getByRole('status').textContent).toBe('配置已保存成功！');
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.queryByRole('status')).toBeNull();
    expect(useAppStore.getState().logs.map((e) => `${e.level}: ${e.message}`)).toEqual([
      'success: 配置已保存',
      'info: 配置已重置为默认值',
    ]);

    fakeBridge.fail('open_directory', '目录不存在: /home/u/bhvopenclaw');
    fireEvent.click(screen.getAllByRole('button', { name: '打开目录' })[0]);
    await flush();
    expect(useAppStore.getState().logs[0]).toMatchObject({
      level: 'error',
      message: '打开目录失败: 目录不存在: /home/u/bhvopenclaw',
    });
    fireEvent.click(button('返回首页'));
    expect(screen.getByText('home')).toBeTruthy();
    expect(reportEvent).not.toHaveBeenCalled();
  });
});

describe('MonitorPage', () => {
  it('polls every 3 s and 10 s while shown and stops both polls when left', async () => {
    renderAt(<MonitorPage />);
    await flush();
    expect(screen.getByTestId('monitor-CPU使用率').textContent).toBe('5.5%');
    expect(screen.getByTestId('monitor-内存使用').textContent).toBe('50.0%');
    expect(screen.getByText('512 B / 1 KB')).toBeTruthy();
    expect(screen.getByTestId('tile-运行状态').textContent).toBe('正常运行');
    expect(screen.getByTestId('tile-运行时长').textContent).toBe('2小时 34分');
    expect(screen.getByTestId('tile-磁盘使用').textContent).toBe('0 B');
    const counts = () => [
      fakeBridge.callsOf('get_system_resources').length,
      fakeBridge.callsOf('check_gateway_status').length,
    ];
    await act(() => vi.advanceTimersByTimeAsync(9000));
    expect(counts()).toEqual([4, 1]);
    fakeBridge.fail('check_gateway_status', 'x');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(counts()).toEqual([4, 2]);
    expect(screen.getByTestId('tile-Gateway 状态').textContent).toBe('已停止');
    fireEvent.click(button('返回首页'));
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(counts()).toEqual([4, 2]);
  });
});

describe('LogsPage', () => {
  it('exports every entry in store order, an empty log as an empty file, under the UTC date', () => {
    expect(exportText([])).toBe('');
    expect(
      exportText([
        { id: '2', timestamp: '2025/3/7 09:05:02', level: 'error', message: 'b' },
        { id: '1', timestamp: '2025/3/7 09:05:01', level: 'info', message: 'a' },
      ]),
    ).toBe('[2025/3/7 09:05:02] [ERROR] b\n[2025/3/7 09:05:01] [INFO] a');
    expect(exportFileName(new Date(Date.UTC(2025, 2, 7, 23, 59)))).toBe('openclaw-logs-2025-03-07.txt');
  });

  it('counts all entries whatever the filter, searches ignoring case, and clears to one entry', () => {
    const { addLog } = useAppStore.getState();
    addLog('success', 'Gateway 已启动');
    addLog('warning', 'slow GATEWAY');
    addLog('error', 'broken');
    renderAt(<LogsPage />);
    fireEvent.change(screen.getByRole('textbox', { name: '搜索日志' }), { target: { value: 'gateway' } });
    expect(screen.getAllByTestId('log-row').map((r) => r.querySelector('p')?.textContent)).toEqual([
      'Gateway 已启动',
      'slow GATEWAY',
    ]);
    expect(['总日志数', '成功', '警告', '错误'].map((l) => screen.getByTestId(`count-${l}`).textContent)).toEqual([
      '3',
      '1',
      '1',
      '1',
    ]);
    fireEvent.change(screen.getByRole('combobox', { name: '日志级别' }), { target: { value: 'info' } });
    expect(screen.getByText('没有匹配的日志')).toBeTruthy();
    fireEvent.click(button('清空日志'));
    expect(useAppStore.getState().logs.map((e) => e.message)).toEqual(['日志已清空']);
  });

  it('saves the export through a download link', () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    const created = vi.fn(() => 'blob:1');
    Object.assign(URL, { createObjectURL: created, revokeObjectURL: vi.fn() });
    renderAt(<LogsPage />);
    fireEvent.click(button('导出日志'));
    expect(created).toHaveBeenCalledTimes(1);
    const anchor = click.mock.contexts[0] as HTMLAnchorElement;
    expect(anchor.download).toMatch(/^openclaw-logs-\d{4}-\d{2}-\d{2}\.txt$/);
    click.mockRestore();
  });
});

describe('HelpPage', () => {
  it('opens the guide and the website without reporting, and the contact dialog from both entries', async () => {
    renderAt(<HelpPage />);
    expect(screen.getByText('访问 site.test:8080')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /使用教程/ }));
    fireEvent.click(screen.getByRole('button', { name: /官方网站/ }));
    await flush();
    expect(fakeBridge.callsOf('plugin:shell|open').map((c) => c.args?.path)).toEqual([
      'http://127.0.0.1:9/guide.html',
      'http://site.test:8080/home',
    ]);
    fireEvent.click(button('联系客服'));
    expect(screen.getByRole('dialog', { name: '联系客服' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    fireEvent.click(screen.getByRole('button', { name: /在线客服/ }));
    expect(screen.getByRole('dialog', { name: '联系客服' })).toBeTruthy();
    expect(reportEvent).not.toHaveBeenCalled();
  });
});

describe('SettingsPage', () => {
  it('resets the deployment settings, touches no update switch, and shows its notices', async () => {
    localStorage.setItem('openclaw_auto_update', '0');
    useAppStore.getState().updateDeploymentConfig({ port: 1, logLevel: 'debug', autoStart: true });
    renderAt(<SettingsPage />);
    expect(screen.getAllByRole('checkbox').every((c) => (c as HTMLInputElement).checked)).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: '自动更新' }));
    expect(localStorage.getItem('openclaw_auto_update')).toBe('0');
    fireEvent.click(button('重置所有设置'));
    await flush();
    expect(useAppStore.getState().deploymentConfig).toMatchObject({
      installPath: '/home/u/bhvopenclaw',
      port: 8080,
      logLevel: 'info',
      autoStart: false,
    });
    expect(screen.getByRole('status').textContent).toBe('所有设置已重置为默认值');
    fireEvent.click(button('清除缓存数据'));
    expect(screen.getByRole('status').textContent).toBe('缓存数据已清除');
    fireEvent.click(button('保存设置'));
    expect(screen.getByRole('status').textContent).toBe('设置已保存成功！');
    expect(useAppStore.getState().logs.map((e) => e.message)).toEqual([
      '系统设置已保存',
      '缓存数据已清除',
      '所有设置已重置',
    ]);
  });
});
