// Test helpers of the dashboard: a bridge scripted as a deployed machine whose gateway answers,
// the common set-up of the page tests, and what they read back. The test files mock the bridge,
// the usage reporter and the toasts themselves (mocks are declared per file).
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import { reportEvent } from '../reporting';
import { initialAppState, useAppStore } from '../state';
import { fakeBridge, flushMicrotasks, type FakeBridge } from '../testing/fakeBridge';

export const RESOURCES = {
  cpu_usage: 12.34,
  memory_used_bytes: 1536,
  memory_total_bytes: 1048576,
  disk_used_bytes: 0,
  disk_total_bytes: 0,
};

/** A machine whose gateway runs on 18789; each test changes what it needs. */
export function scriptDeployedMachine(bridge: FakeBridge, { running = true } = {}): FakeBridge {
  return bridge
    .answer('detect_platform', { os: 'linux', arch: 'x64' })
    .answer('get_home_dir', '/home/u')
    .answer('get_config_gateway_port', 18789)
    .answer('get_autostart', false)
    .answer('get_openclaw_version', '2026.3.1')
    .answer('check_gateway_status', { running, port: 18789, pid: null })
    .answer('get_system_resources', RESOURCES)
    .answer('start_gateway', true)
    .answer('stop_gateway', true)
    .answer('restart_gateway', true)
    .answer('is_ai_auth_configured', true)
    .answer('get_gateway_token', 'tok')
    .answer('get_configured_model', null)
    .answer('plugin:webview|get_all_webviews', [{ label: 'main', windowLabel: 'main' }])
    .answer('plugin:webview|create_webview_window', null)
    .answer('plugin:window|set_focus', null)
    .answer('plugin:shell|open', null)
    .answer('open_directory', null)
    .answer('update_gateway_port', null)
    .answer('set_autostart', (args: Record<string, unknown> | undefined) => args?.enabled);
}

/** The provider hosts the tests configure (loopback-style names, no public host). */
export const TEST_PROVIDER_HOSTS = {
  ZHIPU: 'https://zhipu.test',
  TONGYI: 'https://dashscope.tongyi.test',
  DEEPSEEK: 'https://api.deepseek.test',
  DOUBAO: 'https://ark.cn-beijing.volces.test',
  SCNET: 'https://api.scnet.test',
};

/** Fresh store, scripted bridge, fake timers, quiet console; mocks of earlier tests forgotten. */
export function prepareDashboardTest(): void {
  vi.useFakeTimers();
  vi.clearAllMocks();
  useAppStore.setState(initialAppState());
  fakeBridge.reset();
  scriptDeployedMachine(fakeBridge);
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
}

export function endDashboardTest(): void {
  vi.useRealTimers();
  vi.restoreAllMocks();
}

/** Lets every settled answer's continuations run inside React's act. */
export const flush = () => act(() => flushMicrotasks());
export const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
/** The usage events reported so far, by number. */
export const reported = () => vi.mocked(reportEvent).mock.calls.map((c) => c[0]);
/** The user-visible log, oldest first, as "level: message". */
export const logLines = () =>
  useAppStore
    .getState()
    .logs.map((e) => `${e.level}: ${e.message}`)
    .reverse();
