import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, flushMicrotasks } from '../testing/fakeBridge';
import { updateFileName } from './packageFile';
import { initialUpgradeFields, useUpgradeStore } from './upgradeStore';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    cdnBaseUrl: 'http://127.0.0.1:9/dozavi/bhvopenclaw/',
  };
});
vi.mock('../bridge', () => import('../testing/fakeBridge'));

const DIGEST = 'ab'.repeat(32);
const PLATFORM = 'linux-x64';

interface AppSection {
  version?: unknown;
  min_version?: unknown;
  upgrade_mode?: unknown;
  release_notes?: unknown;
  packages?: Record<string, unknown>;
}

function manifest(app: AppSection | null, extra: Record<string, unknown> = {}): string {
  return JSON.stringify(app === null ? extra : { app, ...extra });
}

const APP: AppSection = {
  version: '1.3.0',
  min_version: '1.0.0',
  upgrade_mode: 1,
  release_notes: '修复问题\n\n新功能',
  packages: { [PLATFORM]: { url: 'pkg/setup.run', size: 4096, sha256: DIGEST } },
};

/** compare_versions as the back end answers it, for dotted numbers. */
function compare(args: Record<string, unknown> | undefined): unknown {
  if (typeof args?.a !== 'string' || typeof args?.b !== 'string')
    return Promise.reject('command compare_versions missing required key a');
  const pa = args.a.split('.').map(Number);
  const pb = args.b.split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

function script(text: string) {
  fakeBridge
    .answer('get_app_version', '1.2.20')
    .answer('get_platform_key', PLATFORM)
    .answer('fetch_cdn_manifest', text)
    .answer('compare_versions', compare)
    .answer('get_temp_dir', '/tmp/t/openclaw-update')
    .answer('download_update', (a: Record<string, unknown> | undefined) => a?.savePath)
    .answer('install_update', null);
}

const state = () => useUpgradeStore.getState();

beforeEach(() => {
  fakeBridge.reset();
  localStorage.clear();
  useUpgradeStore.setState(initialUpgradeFields());
});

afterEach(() => {
  vi.useRealTimers();
});

describe('checkForUpdate', () => {
  it('asks for a fresh manifest and offers a newer version for this platform', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    script(manifest(APP));
    await state().checkForUpdate();
    expect(fakeBridge.callsOf('fetch_cdn_manifest')[0].args).toEqual({
      url: 'http://127.0.0.1:9/dozavi/bhvopenclaw/manifest.json?t=1700000000000',
    });
    expect(state()).toMatchObject({
      upgradePhase: 'prompt',
      hasUpdate: true,
      localVersion: '1.2.20',
      remoteVersion: '1.3.0',
      isForced: false,
      releaseNotes: '修复问题\n\n新功能',
      packageUrl: 'http://127.0.0.1:9/dozavi/bhvopenclaw/pkg/setup.run',
      packageSize: 4096,
      packageSha256: DIGEST,
    });
    // Only from "idle": a second trigger does nothing.
    await state().checkForUpdate();
    expect(fakeBridge.callsOf('fetch_cdn_manifest')).toHaveLength(1);
  });

  it.each<[string, () => void, string | null]>([
    ['the same version', () => script(manifest({ ...APP, version: '1.2.20' })), null],
    ['no app section', () => script(manifest(null, { node: {} })), null],
    ['prompts switched off', () => (script(manifest(APP)), localStorage.setItem('openclaw_auto_update', '0')), null],
    [
      'no package for the platform',
      () => script(manifest({ ...APP, packages: { 'win-x64': { url: 'a.exe', sha256: DIGEST } } })),
      null,
    ],
    ['no min_version', () => script(manifest({ ...APP, min_version: undefined })), null],
    ['a text that is not JSON', () => script('<html>'), null],
    ['a failing fetch', () => (script(''), fakeBridge.fail('fetch_cdn_manifest', 'HTTP 错误: 404 Not Found')), null],
    [
      'a package without a digest',
      () => script(manifest({ ...APP, packages: { [PLATFORM]: { url: 'a.run', size: 1 } } })),
      null,
    ],
    ['a package without url', () => script(manifest({ ...APP, packages: { [PLATFORM]: { sha256: DIGEST } } })), null],
    [
      'prompts on ("yes")',
      () => (script(manifest(APP)), localStorage.setItem('openclaw_auto_update', 'yes')),
      'prompt',
    ],
  ])('%s', async (_, arrange, phase) => {
    arrange();
    await state().checkForUpdate();
    expect(state().upgradePhase).toBe(phase ?? 'idle');
    expect(state().hasUpdate).toBe(phase !== null);
  });

  // Only exactly 64 hexadecimal characters name a digest the download can be checked against.
  it.each<[string, string, boolean]>([
    ['three characters', 'abc', false],
    ['63 characters', DIGEST.slice(1), false],
    ['65 characters', DIGEST + 'a', false],
    ['a "sha256:" prefix', 'sha256:' + DIGEST, false],
    ['a trailing line feed', DIGEST + '\n', false],
    ['64 characters that are not hexadecimal', 'zz'.repeat(32), false],
    ['upper-case letters', DIGEST.toUpperCase(), true],
  ])('a digest with %s', async (_, sha256, offered) => {
    script(manifest({ ...APP, packages: { [PLATFORM]: { url: 'a.run', size: 1, sha256 } } }));
    await state().checkForUpdate();
    expect(state().hasUpdate).toBe(offered);
    expect(state().upgradePhase).toBe(offered ? 'prompt' : 'idle');
    expect(state().packageSha256).toBe(offered ? sha256 : '');
  });

  it.each([
    ['upgrade_mode 2', { ...APP, upgrade_mode: 2 }],
    ['min_version above the running one', { ...APP, min_version: '1.2.21' }],
  ])('forces the update for %s, whatever the switch says', async (_, app) => {
    script(manifest(app));
    localStorage.setItem('openclaw_auto_update', '0');
    await state().checkForUpdate();
    expect(state()).toMatchObject({ upgradePhase: 'prompt', isForced: true });
    state().skipUpgrade();
    expect(state().upgradePhase).toBe('prompt');
  });

  it.each([
    ['a relative url and no cdn_base_url', {}, 'pkg/setup.run', 'http://127.0.0.1:9/dozavi/bhvopenclaw/pkg/setup.run'],
    [
      'the manifest base',
      { cdn_base_url: 'http://127.0.0.1:8/base' },
      'pkg/setup.run',
      'http://127.0.0.1:8/base/pkg/setup.run',
    ],
    ['an empty manifest base', { cdn_base_url: '' }, 'x.run', 'http://127.0.0.1:9/dozavi/bhvopenclaw/x.run'],
    [
      'an absolute url',
      { cdn_base_url: 'http://127.0.0.1:8/base' },
      'https://dl.test/v/a.run',
      'https://dl.test/v/a.run',
    ],
  ])('resolves %s', async (_, extra, url, address) => {
    script(manifest({ ...APP, packages: { [PLATFORM]: { url, size: 1, sha256: DIGEST } } }, extra));
    await state().checkForUpdate();
    expect(state().packageUrl).toBe(address);
  });
});

describe('the update file name', () => {
  it.each([
    ['https://dl.test/pkg/setup.exe', 'setup.exe'],
    ['https://dl.test/pkg/setup.exe?sig=abc&x=1', 'setup.exe'],
    ['https://dl.test/pkg/setup.exe#part', 'setup.exe'],
    ['https://dl.test/pkg/Vantrix%20Setup.run', 'Vantrix Setup.run'],
    ['https://dl.test/pkg/', 'update-package'],
    ['https://dl.test', 'update-package'],
    ['https://dl.test/pkg/..', 'update-package'],
    ['https://dl.test/pkg/%2e%2e', 'update-package'],
    ['https://dl.test/pkg/..%2F..%2F.bashrc', 'update-package'],
    ['https://dl.test/pkg/a%5Cb.exe', 'update-package'],
    ['https://dl.test/pkg/a%00.exe', 'update-package'],
    ['https://dl.test/pkg/100%.exe', '100%.exe'],
    ['pkg/setup.run?x=1', 'setup.run'],
  ])('%s is saved as %s', (address, name) => {
    expect(updateFileName(address)).toBe(name);
  });
});

describe('startUpgrade', () => {
  async function prompt(app: AppSection = APP) {
    script(manifest(app));
    await state().checkForUpdate();
    expect(state().upgradePhase).toBe('prompt');
  }

  it('downloads into the update folder with live progress, then hands the file to the installer', async () => {
    await prompt({ ...APP, packages: { [PLATFORM]: { url: 'pkg/setup.run?token=1', size: 4096, sha256: DIGEST } } });
    fakeBridge.hold('download_update');
    const run = state().startUpgrade();
    await flushMicrotasks();
    expect(state()).toMatchObject({ upgradePhase: 'downloading', downloadProgress: 0, totalBytes: 4096 });
    expect(fakeBridge.callsOf('download_update')[0].args).toEqual({
      url: 'http://127.0.0.1:9/dozavi/bhvopenclaw/pkg/setup.run?token=1',
      savePath: '/tmp/t/openclaw-update/setup.run',
      expectedSha256: DIGEST,
    });
    fakeBridge.emit('update-progress', { downloaded: 2048, total: 4096, percent: 50, speed_kbps: 512 });
    expect(state()).toMatchObject({
      downloadProgress: 50,
      downloadedBytes: 2048,
      totalBytes: 4096,
      downloadSpeed: 512,
    });
    fakeBridge.settle('download_update', { ok: '/tmp/t/openclaw-update/setup.run' });
    await run;
    expect(state().upgradePhase).toBe('installing');
    expect(fakeBridge.callsOf('install_update')[0].args).toEqual({ filePath: '/tmp/t/openclaw-update/setup.run' });
    expect(fakeBridge.listenerCount('update-progress')).toBe(0);
  });

  it('shows a digest mismatch as it comes, and a retry starts again from zero without old events', async () => {
    await prompt();
    const mismatch = `SHA256 校验失败\n期望: ${DIGEST}\n实际: ${'cd'.repeat(32)}`;
    fakeBridge.answer('download_update', () => {
      fakeBridge.emit('update-progress', { downloaded: 4096, total: 4096, percent: 100, speed_kbps: 0 });
      return Promise.reject(mismatch);
    });
    await state().startUpgrade();
    expect(state()).toMatchObject({ upgradePhase: 'error', errorMessage: mismatch, downloadProgress: 100 });
    expect(fakeBridge.listenerCount('update-progress')).toBe(0);
    state().retryUpgrade();
    expect(state()).toMatchObject({
      upgradePhase: 'prompt',
      errorMessage: '',
      downloadProgress: 0,
      downloadedBytes: 0,
    });
    state().skipUpgrade();
    expect(state().upgradePhase).toBe('skipped');
    await state().checkForUpdate();
    expect(fakeBridge.callsOf('fetch_cdn_manifest')).toHaveLength(1);
  });

  it('turns a failed hand-over into the error phase', async () => {
    await prompt();
    fakeBridge.fail('install_update', '启动安装程序失败: Permission denied (os error 13)');
    await state().startUpgrade();
    expect(state()).toMatchObject({
      upgradePhase: 'error',
      errorMessage: '启动安装程序失败: Permission denied (os error 13)',
    });
  });
});
