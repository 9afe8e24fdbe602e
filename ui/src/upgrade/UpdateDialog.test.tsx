import '../testing/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { formatTransferSize, progressText } from './format';
import { UpdateDialog } from './UpdateDialog';
import { initialUpgradeFields, useUpgradeStore, type UpgradeState } from './upgradeStore';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const show = (patch: Partial<UpgradeState>) =>
  act(() => useUpgradeStore.setState({ hasUpdate: true, localVersion: '1.2.20', remoteVersion: '1.3.0', ...patch }));
const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent);

beforeEach(() => {
  useUpgradeStore.setState(initialUpgradeFields());
});

describe('UpdateDialog', () => {
  it('draws nothing without an update or while idle, checking or skipped', () => {
    render(<UpdateDialog />);
    for (const upgradePhase of ['idle', 'checking', 'skipped'] as const) {
      show({ upgradePhase });
      expect(screen.queryByRole('dialog')).toBeNull();
    }
    act(() => useUpgradeStore.setState({ hasUpdate: false, upgradePhase: 'prompt' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers the update with its notes, and a forced one without a way past', () => {
    render(<UpdateDialog />);
    show({ upgradePhase: 'prompt', releaseNotes: '修复问题\n\n  \n新功能' });
    expect(screen.getByRole('dialog', { name: '发现新版本' })).toBeTruthy();
    expect(screen.getByText('Vantrix v1.3.0 现已发布')).toBeTruthy();
    expect(screen.getByText('v1.2.20')).toBeTruthy();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['• 修复问题', '• 新功能']);
    expect(buttons()).toEqual(['暂不升级', '立即升级']);
    fireEvent.click(screen.getByText('暂不升级'));
    expect(useUpgradeStore.getState().upgradePhase).toBe('skipped');

    show({ upgradePhase: 'prompt', isForced: true, releaseNotes: '' });
    expect(screen.getByRole('dialog', { name: '需要升级' })).toBeTruthy();
    expect(screen.getByText('当前版本过旧，需要升级到 v1.3.0 才能继续使用')).toBeTruthy();
    expect(screen.queryByText('更新内容')).toBeNull();
    expect(buttons()).toEqual(['立即升级']);
    // The backdrop closes nothing.
    fireEvent.click(screen.getByTestId('update-dialog'));
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('shows the download progress, the install note and the error with its buttons', () => {
    render(<UpdateDialog />);
    show({
      upgradePhase: 'downloading',
      downloadProgress: 50,
      downloadedBytes: 1536,
      totalBytes: 3 * 1048576,
      downloadSpeed: 0,
    });
    expect(screen.getByTestId('update-bytes').textContent).toBe('1.5 KB / 3.0 MB');
    expect(screen.getByTestId('update-percent').textContent).toBe('50%');
    act(() => useUpgradeStore.setState({ downloadSpeed: 2560 }));
    expect(screen.getByTestId('update-percent').textContent).toBe('50% · 2.5 MB/s');
    expect(buttons()).toEqual([]);

    show({ upgradePhase: 'installing' });
    expect(screen.getByText('正在启动安装程序，应用即将关闭...')).toBeTruthy();

    show({ upgradePhase: 'error', errorMessage: '' });
    expect(screen.getByTestId('update-error').textContent).toBe('未知错误');
    expect(buttons()).toEqual(['暂时跳过', '重试']);
    show({ upgradePhase: 'error', errorMessage: 'HTTP 错误: 404 Not Found', isForced: true });
    expect(buttons()).toEqual(['重试']);
    fireEvent.click(screen.getByText('重试'));
    expect(useUpgradeStore.getState().upgradePhase).toBe('prompt');
  });

  it.each([
    [0, '0 B'],
    [-3, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
  ])('writes %i bytes as %s', (n, text) => {
    expect(formatTransferSize(n)).toBe(text);
  });

  it('leaves the speed out at 0', () => {
    expect(progressText(7, 0)).toBe('7%');
    expect(progressText(7, 1024)).toBe('7% · 1.0 MB/s');
  });
});
