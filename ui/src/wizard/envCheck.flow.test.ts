// Step 1 against the scripted bridge: its rows, its fallbacks, what it records and what it reports.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountedWizard, trace, type Wizard } from './flowHarness';
import { CDN, drain, GIB, OFFICIAL, type Machine } from './wizardTesting';
import type { FakeBridge } from '../testing/fakeBridge';

vi.mock('../bridge', () => import('../testing/fakeBridge'));
// Each test loads the page's modules afresh, which takes a while on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

/** Runs a deployment through step 1 and stops it during the pause that follows. */
async function throughStepOne(machine: Machine = {}, script?: (b: FakeBridge) => void): Promise<Wizard> {
  const w = await mountedWizard(machine, script);
  void w.engine.startDeploy();
  await drain();
  expect(w.view().stepStatus[1]).toBe('success');
  w.engine.dispose();
  return w;
}

const rows = (w: Wizard) =>
  Object.fromEntries(w.view().envRows.map((r) => [r.id, `${r.status} ${r.detail ?? ''}`.trim()]));

describe('step 1', () => {
  it('fills the eight rows in order and records what the later steps decide by', async () => {
    const w = await throughStepOne();
    expect(w.view().envRows.map((r) => r.label)).toEqual([
      '操作系统',
      '系统内存',
      '磁盘空间',
      'Node.js 运行时',
      'OpenClaw CLI',
      'CDN 资源清单',
      '官方线路',
      'CDN 加速线路',
    ]);
    expect(rows(w)).toEqual({
      platform: 'pass Linux (x64)',
      memory: 'pass 16.0 GB',
      disk: 'pass 50.0 GB 可用',
      node: 'warn 未安装（将自动安装）',
      openclaw: 'warn 未安装（将自动安装）',
      cdn: 'pass Node v24.24.0, OpenClaw v2026.9.6',
      net_official: 'pass 500 KB/s',
      net_cdn: 'pass 2.9 MB/s',
    });
    const app = w.app();
    expect(app.platform).toEqual({ os: 'linux', arch: 'x64' });
    expect(app.dependencies).toEqual({
      node: { installed: false, meets_requirement: false },
      openclaw: { installed: false, meets_requirement: false },
    });
    expect(app.networkTest).toEqual({
      officialReachable: true,
      officialSpeedKbps: 500,
      cdnReachable: true,
      cdnSpeedKbps: 3000,
      installStrategy: 'cdn',
    });
    expect(w.view().overallPercent).toBe(16.67);
    expect(w.view().statusText).toBe('环境检测完成');
    expect(w.reported()).toEqual([14, 15, 19, 30, 21, 25, 27, 29, 22, 16]);

    const probes = w.bridge.callsOf('test_network_speed').map((c) => c.args);
    expect(probes[0]).toEqual({
      url: `${OFFICIAL}/dist/v24.2.0/node-v24.2.0-linux-x64.tar.gz`,
      timeoutMs: 20000,
      sampleBytes: 524288,
    });
    expect(probes[1]).toMatchObject({
      url: `${CDN}openclaw/openclaw-2026.9.6.tar.gz`,
      timeoutMs: 25000,
      sampleBytes: 2097152,
    });
    const manifestUrl = w.bridge.callsOf('fetch_cdn_manifest')[0].args?.url;
    expect(manifestUrl).toMatch(/manifest\.json\?_t=\d+$/);
    expect(probes[1]?.fallbackUrls).toEqual([manifestUrl]);
  });

  it('goes on with its fallbacks when every probe of the machine fails', async () => {
    const errors = (b: FakeBridge) =>
      b
        .fail('detect_platform', 'no platform')
        .fail('get_system_resources', 'no /proc')
        .fail('check_dependency', 'spawn failed')
        .fail('fetch_cdn_manifest', 'HTTP 503 Service Unavailable')
        .fail('test_network_speed', 'HTTP client error: x');
    const w = await mountedWizard();
    errors(w.bridge);
    void w.engine.startDeploy();
    await drain();
    w.engine.dispose();
    expect(rows(w)).toEqual({
      platform: 'pass 检测完成',
      memory: 'warn 无法检测',
      disk: 'pass 50.0 GB 可用',
      node: 'warn 未安装（将自动安装）',
      openclaw: 'warn 未安装（将自动安装）',
      cdn: 'warn 获取失败，使用默认配置',
      net_official: 'fail 不可达',
      net_cdn: 'fail 不可达',
    });
    // The assumed platform is used but not stored; failed probes record nothing and report nothing.
    expect(w.app().platform).toBeNull();
    expect(w.app().dependencies).toEqual({});
    expect(w.bridge.callsOf('test_network_speed')[0].args?.url).toBe(
      `${OFFICIAL}/dist/v24.2.0/node-v24.2.0-darwin-arm64.tar.gz`,
    );
    expect(w.bridge.callsOf('test_network_speed')[1].args?.url).toBe(`${CDN}openclaw/openclaw-2026.3.1.tar.gz`);
    expect(w.deployLog()).toEqual(['官方线路测速异常: HTTP client error: x', 'CDN线路测速异常: HTTP client error: x']);
    expect(w.reported()).toEqual([14, 15, 31, 21, 24, 26, 23, 16]);
    expect(w.app().networkTest?.installStrategy).toBe('none');
    expect(w.view().stepStatus[1]).toBe('success');
  });

  it('tells an old Node.js and an installed OpenClaw, and reports both', async () => {
    const w = await throughStepOne({
      node: { installed: true, version: 'v20.11.1', meets_requirement: false },
      openclaw: { installed: true, version: null, meets_requirement: true },
    });
    expect(rows(w).node).toBe('warn v20.11.1 (需升级)');
    expect(rows(w).openclaw).toBe('pass 已安装');
    expect(w.app().dependencies.openclaw).toEqual({ installed: true, meets_requirement: true });
    expect(w.reported().slice(2, 4)).toEqual([18, 20]);
  });

  it('takes the JSON value null as a manifest without versions and probes the default archive', async () => {
    const w = await throughStepOne({ manifestText: 'null' });
    expect(rows(w).cdn).toBe('pass Node v?, OpenClaw v?');
    expect(w.engine.refs.manifest).toBeNull();
    expect(w.bridge.callsOf('test_network_speed')[1].args?.url).toBe(`${CDN}openclaw/openclaw-2026.3.1.tar.gz`);
  });

  it('keeps an earlier run’s manifest when a later fetch fails', async () => {
    const w = await mountedWizard({
      official: { reachable: false, speed_kbps: 0, latency_ms: 0 },
      cdn: { reachable: false, speed_kbps: 0, latency_ms: 0 },
    });
    void w.engine.startDeploy();
    await drain();
    await vi.advanceTimersByTimeAsync(5000);
    await drain();
    expect(w.view().networkDialogOpen).toBe(true);
    w.bridge.answer('fetch_cdn_manifest', '<html>busy</html>');
    void w.engine.retryNetworkCheck();
    await drain();
    expect(rows(w).cdn).toBe('warn 获取失败，使用默认配置');
    expect(w.engine.refs.manifest?.openclaw?.version).toBe('2026.9.6');
    expect(w.bridge.callsOf('test_network_speed').at(-1)?.args?.url).toBe(`${CDN}openclaw/openclaw-2026.9.6.tar.gz`);
    expect(w.reported().filter((c) => c === 31)).toHaveLength(1);
    w.engine.dispose();
  });

  it('warns about 7.96 GB of memory, measured unrounded', async () => {
    const w = await throughStepOne({}, (b) => b.answer('get_system_resources', { memory_total_bytes: 7.96 * GIB }));
    expect(rows(w).memory).toBe('warn 8.0 GB（建议 ≥ 8 GB）');
  });

  it('runs the checks one after the other', async () => {
    const w = await mountedWizard({}, (b) => b.hold('test_network_speed'));
    void w.engine.startDeploy();
    await drain();
    expect(trace(w.bridge).filter((c) => c.startsWith('test_network_speed'))).toEqual(['test_network_speed official']);
    expect(w.view().envRows.find((r) => r.id === 'net_official')?.status).toBe('running');
    expect(w.view().envRows.find((r) => r.id === 'net_cdn')?.status).toBe('pending');
    w.engine.dispose();
  });
});
