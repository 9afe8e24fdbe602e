import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, flushMicrotasks } from '../testing/fakeBridge';
import { initialAppState, MAX_DEPLOY_LOG_LINES, MAX_LOG_ENTRIES, useAppStore } from './appStore';
import { getDefaultInstallPath, getOpenClawWorkDir } from './config';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

beforeEach(() => {
  fakeBridge.reset();
  useAppStore.setState(initialAppState());
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

const state = () => useAppStore.getState();

describe('useAppStore', () => {
  it('starts from the initial values', () => {
    const s = state();
    expect(s.vxid).toBe('');
    expect(s.appStateMachine).toBe('INIT');
    expect(s.deploymentConfig).toEqual({
      installPath: '',
      openclawWorkDir: '',
      port: 8080,
      autoStart: true,
      logLevel: 'info',
    });
    expect(s.systemStatus).toEqual({ isRunning: false });
    expect(s.logs).toEqual([]);
    expect(s.platform).toBeNull();
    expect(s.networkTest).toBeNull();
    expect(s.openclawConfig).toEqual({
      authChoice: 'skip',
      apiKey: '',
      customBaseUrl: '',
      customModelId: '',
      customCompatibility: 'openai',
      workspacePath: '~/.openclaw/workspace',
      gatewayPort: 18789,
      installDaemon: true,
    });
    expect(s.dependencies).toEqual({});
    expect(s.deployLogs).toEqual([]);
  });

  it('writes log entries newest first with the creation time, and keeps the newest 1000', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 7, 9, 5, 1, 250));
    state().addLog('info', 'first');
    const at = new Date(2025, 2, 7, 9, 5, 1, 250).getTime();
    expect(state().logs).toEqual([{ id: String(at), timestamp: '2025/3/7 09:05:01', level: 'info', message: 'first' }]);

    // Two entries within the same millisecond share their id.
    state().addLog('error', 'second');
    expect(state().logs.map((l) => l.message)).toEqual(['second', 'first']);
    expect(state().logs[0].id).toBe(state().logs[1].id);

    const full = Array.from({ length: MAX_LOG_ENTRIES }, (_, i) => ({
      id: String(i),
      timestamp: 't',
      level: 'info' as const,
      message: `m${i}`,
    }));
    useAppStore.setState({ logs: full });
    vi.setSystemTime(new Date(2025, 11, 31, 23, 59, 59));
    state().addLog('success', 'newest');
    const logs = state().logs;
    expect(logs).toHaveLength(MAX_LOG_ENTRIES);
    expect(logs[0]).toMatchObject({ level: 'success', message: 'newest', timestamp: '2025/12/31 23:59:59' });
    expect(logs[1].message).toBe('m0');
    expect(logs.at(-1)?.message).toBe(`m${MAX_LOG_ENTRIES - 2}`);

    state().clearLogs();
    expect(state().logs).toEqual([]);
  });

  it('appends time-stamped deployment lines and keeps the last 500', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 0, 2, 7, 8, 9));
    state().addDeployLog('  开始部署 ✅');
    expect(state().deployLogs).toEqual(['[07:08:09]   开始部署 ✅']);

    useAppStore.setState({ deployLogs: Array.from({ length: MAX_DEPLOY_LOG_LINES }, (_, i) => `l${i}`) });
    state().addDeployLog('last');
    const lines = state().deployLogs;
    expect(lines).toHaveLength(MAX_DEPLOY_LOG_LINES);
    expect(lines[0]).toBe('l1');
    expect(lines.at(-1)).toBe('[07:08:09] last');

    state().clearDeployLogs();
    expect(state().deployLogs).toEqual([]);
  });

  it('merges partial updates and never changes a record or list in place', () => {
    const before = state();
    const frozen = structuredClone({
      deploymentConfig: before.deploymentConfig,
      openclawConfig: before.openclawConfig,
      systemStatus: before.systemStatus,
      dependencies: before.dependencies,
      logs: before.logs,
      deployLogs: before.deployLogs,
    });

    state().updateOpenClawConfig({ gatewayPort: 18790 });
    state().updateOpenClawConfig({ apiKey: 'k' });
    state().updateDeploymentConfig({ installPath: '/home/a/bhvopenclaw' });
    state().updateDeploymentConfig({ logLevel: 'debug' });
    state().updateSystemStatus({ isRunning: true });
    state().setDependency('node', { installed: true, version: 'v24.2.0', meets_requirement: true });
    state().setDependency('openclaw', { installed: false, meets_requirement: false });
    state().addLog('info', 'x');
    state().addDeployLog('y');

    const after = state();
    expect(after.openclawConfig).toEqual({ ...frozen.openclawConfig, gatewayPort: 18790, apiKey: 'k' });
    expect(after.deploymentConfig).toEqual({
      ...frozen.deploymentConfig,
      installPath: '/home/a/bhvopenclaw',
      logLevel: 'debug',
    });
    expect(after.systemStatus).toEqual({ isRunning: true });
    expect(Object.keys(after.dependencies)).toEqual(['node', 'openclaw']);

    // What a view kept from before is untouched.
    expect(before.deploymentConfig).toEqual(frozen.deploymentConfig);
    expect(before.openclawConfig).toEqual(frozen.openclawConfig);
    expect(before.systemStatus).toEqual(frozen.systemStatus);
    expect(before.dependencies).toEqual(frozen.dependencies);
    expect(before.logs).toEqual(frozen.logs);
    expect(before.deployLogs).toEqual(frozen.deployLogs);
    expect(after.openclawConfig).not.toBe(before.openclawConfig);
  });

  it('copies records handed in, so the caller cannot change the store afterwards', () => {
    const platform = { os: 'linux', arch: 'x64' };
    const node = { installed: true, version: '24.2.0', meets_requirement: true };
    state().setPlatform(platform);
    state().setDependency('node', node);
    platform.os = 'windows';
    node.installed = false;
    expect(state().platform).toEqual({ os: 'linux', arch: 'x64' });
    expect(state().dependencies.node.installed).toBe(true);
  });
});

describe('initDevice', () => {
  it('stores the identifier at once when generate_vxid answers', async () => {
    fakeBridge.answer('generate_vxid', 'ABCDEF0123456789ABCDEF0123456789');
    await state().initDevice();
    expect(state().vxid).toBe('ABCDEF0123456789ABCDEF0123456789');
    expect(state().appStateMachine).toBe('DEVICE_READY');
    expect(fakeBridge.callsOf('generate_vxid')).toHaveLength(1);
  });

  it('retries after 1 s and is ready then', async () => {
    vi.useFakeTimers();
    fakeBridge.sequence('generate_vxid', { error: 'dll missing' }, { ok: 'ID1' });
    const done = state().initDevice();
    await flushMicrotasks();
    expect(state().appStateMachine).toBe('INIT');
    expect(console.error).toHaveBeenCalledWith('[initDevice] 失败:', 'dll missing');
    await vi.advanceTimersByTimeAsync(999);
    expect(fakeBridge.callsOf('generate_vxid')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(state().appStateMachine).toBe('DEVICE_READY');
    expect(state().vxid).toBe('ID1');
  });

  it('leaves INIT without an identifier about 7 s after the first of four failures', async () => {
    vi.useFakeTimers();
    fakeBridge.fail('generate_vxid', 'no identifier');
    let finished = false;
    const done = state()
      .initDevice()
      .then(() => {
        finished = true;
      });
    await flushMicrotasks();
    const retryTimes: number[] = [];
    for (let t = 1; t <= 7000; t++) {
      const before = fakeBridge.callsOf('generate_vxid').length;
      await vi.advanceTimersByTimeAsync(1);
      if (fakeBridge.callsOf('generate_vxid').length > before) retryTimes.push(t);
    }
    await done;
    expect(retryTimes).toEqual([1000, 3000, 7000]);
    expect(finished).toBe(true);
    expect(state().vxid).toBe('');
    expect(state().appStateMachine).not.toBe('INIT');
    expect(state().logs).toEqual([]);
  });

  it('counts an answer that is not a text as a failure', async () => {
    vi.useFakeTimers();
    fakeBridge.sequence('generate_vxid', { ok: null }, { ok: 'ID2' });
    const done = state().initDevice();
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(state().vxid).toBe('ID2');
  });
});

describe('path helpers', () => {
  it.each([
    ['windows', 'C:\\Users\\a', 'C:\\Users\\a\\bhvopenclaw', 'C:\\Users\\a\\.openclaw'],
    ['macos', '/Users/a', '/Users/a/bhvopenclaw', '/Users/a/.openclaw'],
    ['linux', '/home/a', '/home/a/bhvopenclaw', '/home/a/.openclaw'],
  ])('%s', async (os, home, installPath, workDir) => {
    fakeBridge.answer('detect_platform', { os, arch: 'x64' }).answer('get_home_dir', home);
    expect(await getDefaultInstallPath()).toBe(installPath);
    expect(await getOpenClawWorkDir()).toBe(workDir);
    // Nothing is cached: each call asks both commands again, platform first.
    expect(fakeBridge.commands()).toEqual(['detect_platform', 'get_home_dir', 'detect_platform', 'get_home_dir']);
  });

  it('falls back when either command fails', async () => {
    fakeBridge.fail('detect_platform').answer('get_home_dir', '/home/a');
    expect(await getDefaultInstallPath()).toBe('/opt/openclaw');
    fakeBridge.answer('detect_platform', { os: 'linux', arch: 'x64' }).fail('get_home_dir', '无法获取用户主目录');
    expect(await getDefaultInstallPath()).toBe('/opt/openclaw');
    expect(await getOpenClawWorkDir()).toBe('~/.openclaw');
  });
});
