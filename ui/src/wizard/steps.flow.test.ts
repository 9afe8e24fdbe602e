// Steps 2 to 6 against the scripted bridge: each route's commands, reuse, failed downloads, the
// digest checks, what step 3 installs, and the configuration, health and completion steps.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../testing/fakeBridge';
import { CDN_DOWNLOADS, mountedWizard, trace, type Wizard } from './flowHarness';
import {
  CDN,
  DEPS_SHA,
  down,
  drain,
  fast,
  INSTALL,
  manifest,
  NODE_SHA,
  OFFICIAL,
  OFFICIAL_NODE_SHA,
  OPENCLAW_SHA,
  settle,
  shasums,
  type Machine,
  type Args,
} from './wizardTesting';

vi.mock('../bridge', () => import('../testing/fakeBridge'));
// Each test loads the page's modules afresh, which takes a while on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const OFFICIAL_ROUTE: Machine = { official: fast(5000), cdn: fast(3000) };
const CDN_ROUTE: Machine = { official: fast(500), cdn: fast(3000) };
const DL = `${INSTALL}/downloads`;

/** The commands of step 2 on: what follows the environment check and the look for an earlier deployment. */
function afterStepOne(w: Wizard): string[] {
  const all = trace(w.bridge);
  const end = all.lastIndexOf('test_network_speed cdn');
  const next = all.slice(end + 1);
  return next[0] === 'is_openclaw_deployed' ? next.slice(1) : next;
}

/** The reports of step 2: those after step 1's last (16), up to step 3's first (42). */
function stepTwoReports(w: Wizard): number[] {
  const all = w.reported();
  const from = all.lastIndexOf(16) + 1;
  const to = all.indexOf(42, from);
  return all.slice(from, to < 0 ? undefined : to);
}

async function runToConfig(machine: Machine = {}, script?: (b: FakeBridge) => void): Promise<Wizard> {
  const w = await mountedWizard(machine, script);
  await settle(w.engine.startDeploy());
  return w;
}

const rejectOfficialNode = (b: FakeBridge) =>
  b.answer('download_to_file', (args: Args) =>
    String(args?.url).startsWith(`${OFFICIAL}/dist/`)
      ? Promise.reject('HTTP 404 Not Found')
      : { success: true, path: args?.destPath, verified: true },
  );

const downloadsOf = (w: Wizard) => w.bridge.callsOf('download_to_file').map((c) => c.args);

describe('the download routes', () => {
  it('fetches everything from the download service on the CDN route, each archive checked by its digest', async () => {
    const w = await runToConfig(CDN_ROUTE);
    expect(afterStepOne(w)).toEqual([
      ...CDN_DOWNLOADS,
      'silent_install_node',
      'silent_install_openclaw',
      'ensure_path_env',
      'check_port_available',
    ]);
    expect(downloadsOf(w).map((a: Args) => [a?.url, a?.sha256])).toEqual([
      [`${CDN}node/node-v24.24.0-linux-x64.tar.gz`, NODE_SHA],
      [`${CDN}openclaw/openclaw-2026.9.6.tar.gz`, OPENCLAW_SHA],
      [`${CDN}openclaw/openclaw-deps-2026.9.6-linux-x64.tar.gz`, DEPS_SHA],
    ]);
    expect(stepTwoReports(w)).toEqual([34, 35, 37, 38, 40]);
    expect(w.deployLog()).toEqual(
      expect.arrayContaining([
        '选择CDN加速线路下载（速度更快）',
        '使用已缓存 manifest: Node v24.24.0, OpenClaw v2026.9.6',
        'CDN Node.js: node/node-v24.24.0-linux-x64.tar.gz (57.2 MB)',
        `Node.js v24.24.0 下载完成: ${DL}/node-v24.24.0.tar.gz`,
        `OpenClaw 下载完成: ${DL}/openclaw-2026.9.6.tar.gz`,
        'OpenClaw 依赖包: openclaw/openclaw-deps-2026.9.6-linux-x64.tar.gz (47.7 MB)',
        `OpenClaw 预置依赖下载完成: ${DL}/openclaw-deps-2026.9.6.tar.gz`,
      ]),
    );
    expect(w.logs()).toContain('success: 下载资源完成');
  });

  it('fetches Node.js from the official site against its SHASUMS256.txt on the official route', async () => {
    const w = await runToConfig(OFFICIAL_ROUTE);
    expect(afterStepOne(w).slice(0, 7)).toEqual(['fetch_cdn_manifest shasums', ...CDN_DOWNLOADS]);
    expect(w.bridge.callsOf('fetch_cdn_manifest')[1].args).toEqual({ url: `${OFFICIAL}/dist/v24.24.0/SHASUMS256.txt` });
    expect(w.bridge.callsOf('verify_local_file_hash')[0].args).toEqual({
      filePath: `${DL}/node-v24.24.0.tar.gz`,
      expectedSha256: OFFICIAL_NODE_SHA,
    });
    expect(downloadsOf(w)[0]).toEqual({
      url: `${OFFICIAL}/dist/v24.24.0/node-v24.24.0-linux-x64.tar.gz`,
      destPath: `${DL}/node-v24.24.0.tar.gz`,
      sha256: OFFICIAL_NODE_SHA,
      step: 2,
    });
    expect(downloadsOf(w)[1]?.url).toBe(`${CDN}openclaw/openclaw-2026.9.6.tar.gz`);
    const reports = w.reported();
    expect(reports.slice(reports.indexOf(16) - 2, reports.indexOf(16))).toEqual([28, 22]);
    expect(stepTwoReports(w)).toEqual([34, 35, 37, 38, 40]);
    expect(w.deployLog()).toEqual(
      expect.arrayContaining([
        '选择官方线路下载（速度更快）',
        `Node.js 下载完成: ${DL}/node-v24.24.0.tar.gz`,
        `OpenClaw 下载URL: ${CDN}openclaw/openclaw-2026.9.6.tar.gz`,
        `预置依赖下载完成: ${DL}/openclaw-deps-2026.9.6.tar.gz`,
      ]),
    );
  });

  it('falls back to the whole CDN plan when the official Node.js download fails and the CDN is reachable', async () => {
    const w = await runToConfig(OFFICIAL_ROUTE, rejectOfficialNode);
    expect(afterStepOne(w).slice(0, 9)).toEqual([
      'fetch_cdn_manifest shasums',
      'verify_local_file_hash node-v24.24.0.tar.gz',
      'download_to_file node-v24.24.0.tar.gz',
      ...CDN_DOWNLOADS,
    ]);
    expect(downloadsOf(w)[1]?.url).toBe(`${CDN}node/node-v24.24.0-linux-x64.tar.gz`);
    expect(stepTwoReports(w)).toEqual([34, 36, 34, 35, 37, 38, 40]);
    expect(w.deployLog()).toContain('官方线路 Node.js 下载失败: HTTP 404 Not Found，回退到CDN...');
    expect(w.view().stepStatus[2]).toBe('success');
    expect(w.view().currentStep).toBe(4);
    expect(w.logs()).not.toContain('success: 下载资源完成');
  });

  it('fails step 2 when the official Node.js download fails and the CDN is unreachable', async () => {
    const w = await runToConfig({ official: fast(500), cdn: down }, rejectOfficialNode);
    expect(afterStepOne(w)).toEqual([
      'fetch_cdn_manifest shasums',
      'verify_local_file_hash node-v24.24.0.tar.gz',
      'download_to_file node-v24.24.0.tar.gz',
    ]);
    expect(w.view().stepStatus[2]).toBe('failed');
    expect(w.view().wizardState).toBe('failed');
    expect(w.view().networkDialogOpen).toBe(false);
    expect(w.logs().filter((l) => l.includes('部署异常'))).toEqual([]);
    expect(stepTwoReports(w)).toEqual([34, 36]);
  });

  it.each([
    ['the CDN plan', CDN_ROUTE],
    ['the official plan', OFFICIAL_ROUTE],
  ])('fetches nothing on %s when Node.js and OpenClaw are in place', async (_, route) => {
    const w = await runToConfig({
      ...route,
      node: { installed: true, version: 'v24.24.0', meets_requirement: true },
      openclaw: { installed: true, version: '2026.9.6', meets_requirement: true },
    });
    expect(afterStepOne(w)).toEqual(['check_port_available']);
    expect(w.engine.refs.budget.totalBytes).toBe(1);
    expect(w.deployLog()).toEqual(
      expect.arrayContaining(['Node.js 已安装，跳过下载', 'OpenClaw 已安装，跳过下载', 'OpenClaw CLI 已安装，跳过']),
    );
    expect(w.view().overallPercent).toBe(50);
    await settle(w.engine.skipConfig());
    expect(w.bridge.callsOf('run_doctor')[0].args).toEqual({ openclawBin: null });
    expect(w.bridge.callsOf('check_gateway_status')[0].args).toEqual({ openclawBin: null });
  });

  it('ends the run when an archive of the CDN plan cannot be downloaded', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b.answer('download_to_file', (args: Args) =>
        String(args?.destPath).includes('/openclaw-2026') ? Promise.reject('HTTP 404 Not Found') : { success: true },
      ),
    );
    expect(afterStepOne(w)).toEqual(CDN_DOWNLOADS.slice(0, 4));
    expect(w.logs().at(-1)).toBe('error: 部署异常: Error: OpenClaw 下载失败: HTTP 404 Not Found');
    expect(w.reported().slice(-3)).toEqual([37, 39, 56]);
    expect(w.view().wizardState).toBe('failed');
    expect(w.view().stepStatus[2]).toBe('running');
  });

  it('names a failed Node.js download of the CDN plan with its version', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) => b.fail('download_to_file', 'sha256 不匹配'));
    expect(w.logs().at(-1)).toBe('error: 部署异常: Error: Node.js v24.24.0 下载失败: sha256 不匹配');
    expect(w.reported().slice(-3)).toEqual([34, 36, 56]);
  });
});

describe('reuse of archives already on disk', () => {
  it('skips a file whose digest matches, counting its whole size at once, and fetches one that does not again', async () => {
    const w = await mountedWizard({
      ...CDN_ROUTE,
      localFiles: {
        [`${DL}/node-v24.24.0.tar.gz`]: NODE_SHA,
        [`${DL}/openclaw-2026.9.6.tar.gz`]: 'f'.repeat(64),
      },
    });
    w.bridge.hold('download_to_file');
    const run = w.engine.startDeploy();
    await vi.advanceTimersByTimeAsync(5000);
    await drain();
    expect(afterStepOne(w)).toEqual([
      'verify_local_file_hash node-v24.24.0.tar.gz',
      'verify_local_file_hash openclaw-2026.9.6.tar.gz',
      'download_to_file openclaw-2026.9.6.tar.gz',
    ]);
    w.bridge.emit('deploy:progress', { step: 2, percent: 0, speed_kbps: 0 });
    // 60 of 200 MB are in place already.
    expect(w.view().downloadPercent).toBeCloseTo(30, 10);
    expect(w.deployLog()).toEqual(
      expect.arrayContaining([
        `✅ 本地文件 hash 校验通过，跳过下载: ${DL}/node-v24.24.0.tar.gz`,
        `⚠️ 本地文件 hash 不匹配，需重新下载: ${DL}/openclaw-2026.9.6.tar.gz`,
      ]),
    );
    expect(w.deployLog().some((l) => l.startsWith('Node.js v24.24.0 下载完成'))).toBe(false);
    w.bridge.answer('download_to_file', { success: true });
    w.bridge.settle('download_to_file', { ok: { success: true } });
    await settle(run);
    expect(stepTwoReports(w)).toEqual([34, 35, 37, 38, 40]);
    expect(w.bridge.callsOf('silent_install_node')[0].args?.archivePath).toBe(`${DL}/node-v24.24.0.tar.gz`);
  });

  it('downloads when the digest check itself fails', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) => b.fail('verify_local_file_hash', 'permission denied'));
    expect(afterStepOne(w).slice(0, 6)).toEqual(CDN_DOWNLOADS);
  });
});

describe('digests: nothing runs unchecked', () => {
  it('refuses an OpenClaw archive that the manifest gives no digest for', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b.answer(
        'fetch_cdn_manifest',
        manifest({ openclaw: { url: 'openclaw/openclaw-2026.9.6.tar.gz', size: 90_000_000 } }),
      ),
    );
    expect(afterStepOne(w)).toEqual([...CDN_DOWNLOADS.slice(0, 2)]);
    const refusal = `缺少 SHA-256 校验值，拒绝下载未经校验的安装包: ${CDN}openclaw/openclaw-2026.9.6.tar.gz`;
    expect(w.deployLog()).toContain(`❌ ${refusal}`);
    expect(w.logs().at(-1)).toBe(`error: 部署异常: Error: OpenClaw 下载失败: ${refusal}`);
    expect(w.view().wizardState).toBe('failed');
  });

  it.each([
    [
      'a digest list without the archive',
      (b: FakeBridge) =>
        b.answer('fetch_cdn_manifest', (a: Args) =>
          String(a?.url).includes('SHASUMS') ? `${'0'.repeat(64)}  node-v24.24.0-win-x64.zip\n` : manifest(),
        ),
      '⚠️ Node.js 官方校验文件中没有 node-v24.24.0-linux-x64.tar.gz',
    ],
    [
      'a digest list that cannot be fetched',
      (b: FakeBridge) =>
        b.answer('fetch_cdn_manifest', (a: Args) =>
          String(a?.url).includes('SHASUMS') ? Promise.reject('HTTP 404 Not Found') : manifest(),
        ),
      '⚠️ 无法获取 Node.js 官方校验文件 SHASUMS256.txt: HTTP 404 Not Found',
    ],
  ])('refuses the official Node.js archive with %s and falls back to the CDN', async (_, script, line) => {
    const w = await runToConfig(OFFICIAL_ROUTE, script);
    expect(afterStepOne(w).slice(0, 3)).toEqual([
      'fetch_cdn_manifest shasums',
      'verify_local_file_hash node-v24.24.0.tar.gz',
      'download_to_file node-v24.24.0.tar.gz',
    ]);
    expect(downloadsOf(w)[0]?.url).toBe(`${CDN}node/node-v24.24.0-linux-x64.tar.gz`);
    const refusal = `缺少 SHA-256 校验值，拒绝下载未经校验的安装包: ${OFFICIAL}/dist/v24.24.0/node-v24.24.0-linux-x64.tar.gz`;
    expect(w.deployLog()).toEqual(
      expect.arrayContaining([line, `❌ ${refusal}`, `官方线路 Node.js 下载失败: ${refusal}，回退到CDN...`]),
    );
    expect(w.view().currentStep).toBe(4);
  });

  it('checks the official archive of the CDN plan, when the manifest has no Node.js package, against the official list', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b.answer('fetch_cdn_manifest', (a: Args) =>
        String(a?.url).includes('SHASUMS') ? shasums('24.24.0') : manifest({ node: null }),
      ),
    );
    expect(afterStepOne(w).slice(0, 3)).toEqual([
      'fetch_cdn_manifest shasums',
      'verify_local_file_hash node-v24.24.0.tar.gz',
      'download_to_file node-v24.24.0.tar.gz',
    ]);
    expect(downloadsOf(w)[0]).toMatchObject({
      url: `${OFFICIAL}/dist/v24.24.0/node-v24.24.0-linux-x64.tar.gz`,
      sha256: OFFICIAL_NODE_SHA,
    });
    expect(w.deployLog()).toContain('CDN 无 Node.js 包 (key=linux-x64)，改用官方线路: v24.24.0');
  });

  it('cannot deploy without any manifest: Node.js is checked by the official list, the OpenClaw archive is refused', async () => {
    const w = await runToConfig({ ...CDN_ROUTE, manifestText: null });
    expect(afterStepOne(w)).toEqual([
      'fetch_cdn_manifest manifest',
      'fetch_cdn_manifest shasums',
      'verify_local_file_hash node-v24.2.0.tar.gz',
      'download_to_file node-v24.2.0.tar.gz',
    ]);
    expect(w.deployLog()).toEqual(
      expect.arrayContaining([
        'manifest 缓存为空，重新获取...',
        '⚠️ 无法获取 CDN manifest: 请求失败: connection refused',
        `OpenClaw 下载URL: ${CDN}openclaw/openclaw-2026.3.1.tar.gz`,
      ]),
    );
    expect(w.logs().at(-1)).toBe(
      `error: 部署异常: Error: OpenClaw 下载失败: 缺少 SHA-256 校验值，拒绝下载未经校验的安装包: ${CDN}openclaw/openclaw-2026.3.1.tar.gz`,
    );
  });
});

describe('what step 3 installs', () => {
  // Step 3 takes the files step 2 saved, whatever the route named them.
  it.each([
    [
      'the official route, whose archive name ignores the manifest url',
      OFFICIAL_ROUTE,
      manifest({ node: { url: 'node/node-v24.24.0-linux-x64.zip', size: 1, sha256: 'a'.repeat(64) } }),
      `${DL}/node-v24.24.0.tar.gz`,
    ],
    [
      'a .tgz url of the CDN plan',
      CDN_ROUTE,
      manifest({ node: { url: 'node/n.tgz', size: 1, sha256: 'a'.repeat(64) } }),
      `${DL}/node-v24.24.0.tar.gz`,
    ],
    [
      'a .zip url of the CDN plan',
      CDN_ROUTE,
      manifest({ node: { url: 'node/n.zip', size: 1, sha256: 'a'.repeat(64) } }),
      `${DL}/node-v24.24.0.zip`,
    ],
  ])('on %s', async (_, route, text, saved) => {
    const w = await runToConfig({ ...route, manifestText: text });
    const nodeDownload = downloadsOf(w).find((a: Args) => String(a?.destPath).includes('/node-v'));
    expect(nodeDownload?.destPath).toBe(saved);
    expect(w.bridge.callsOf('silent_install_node')[0].args?.archivePath).toBe(saved);
    expect(w.bridge.callsOf('silent_install_openclaw')[0].args?.archivePath).toBe(`${DL}/openclaw-2026.9.6.tar.gz`);
  });

  it('names the archives after the default versions when the manifest’s are not plain version texts', async () => {
    const w = await runToConfig({
      ...CDN_ROUTE,
      manifestText: manifest({ nodeVersion: '../../../tmp/x', openclawVersion: 'a/b', depsVersion: '..' }),
    });
    expect(downloadsOf(w).map((a: Args) => a?.destPath)).toEqual([
      `${DL}/node-v24.2.0.tar.gz`,
      `${DL}/openclaw-2026.3.1.tar.gz`,
      `${DL}/openclaw-deps-2026.3.1.tar.gz`,
    ]);
    expect(w.view().envRows.find((r) => r.id === 'cdn')?.detail).toBe('Node v?, OpenClaw v?');
  });

  it.each([
    ['downloaded', {}, undefined, `${DL}/openclaw-deps-2026.9.6.tar.gz`, null],
    [
      'failed to download',
      {},
      (b: FakeBridge) =>
        b.answer('download_to_file', (a: Args) =>
          String(a?.destPath).includes('deps') ? Promise.reject('连接中断') : { success: true },
        ),
      null,
      '⚠️ 预置依赖下载失败 (将回退至 npm install): 连接中断',
    ],
    [
      'missing from the manifest',
      { manifestText: manifest({ deps: null }) },
      undefined,
      null,
      'CDN 无预置依赖包，安装时将使用 npm install',
    ],
    [
      'without a digest',
      { manifestText: manifest({ deps: { url: 'openclaw/d.tar.gz', size: 5 } }) },
      undefined,
      null,
      `⚠️ 预置依赖下载失败 (将回退至 npm install): 缺少 SHA-256 校验值，拒绝下载未经校验的安装包: ${CDN}openclaw/d.tar.gz`,
    ],
    [
      'already verified on disk',
      { localFiles: { [`${DL}/openclaw-deps-2026.9.6.tar.gz`]: DEPS_SHA } },
      undefined,
      `${DL}/openclaw-deps-2026.9.6.tar.gz`,
      null,
    ],
  ])(
    'hands the prebuilt dependencies on only when this run has them whole: %s',
    async (_, machine, script, depsPath, line) => {
      const w = await runToConfig({ ...CDN_ROUTE, ...machine }, script);
      expect(w.bridge.callsOf('silent_install_openclaw')[0].args?.depsArchivePath).toBe(depsPath);
      if (line) expect(w.deployLog()).toContain(line);
      expect(stepTwoReports(w).at(-1)).toBe(depsPath ? 40 : line?.startsWith('⚠️') ? 41 : 38);
      expect(w.view().currentStep).toBe(4);
    },
  );
});

describe('step 3', () => {
  it('fails on a failed Node.js install without a user log entry for it', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) => b.fail('silent_install_node', 'tar.gz 解压失败: broken'));
    expect(afterStepOne(w).slice(-1)).toEqual(['silent_install_node']);
    expect(w.deployLog()).toContain('Node.js 安装失败: tar.gz 解压失败: broken');
    expect(w.reported().slice(-2)).toEqual([42, 44]);
    expect(w.view().stepStatus[3]).toBe('failed');
    expect(w.view().wizardState).toBe('failed');
    expect(w.logs().filter((l) => l.startsWith('error'))).toEqual([]);
  });

  it.each([
    [
      'Node.js: no node in the archive',
      'silent_install_node',
      { success: false, path: '', error: '解压成功但未找到 node 二进制文件' },
      'Node.js 安装失败: 解压成功但未找到 node 二进制文件',
    ],
    [
      'Node.js: success without a path',
      'silent_install_node',
      { success: true, path: '', error: null },
      'Node.js 安装失败: 安装结果中没有 Node.js 的路径',
    ],
    [
      'OpenClaw: a failed write',
      'silent_install_openclaw',
      { success: false, path: '', error: 'OpenClaw 解压失败: /x: No space left on device (os error 28)' },
      'OpenClaw 安装失败: OpenClaw 解压失败: /x: No space left on device (os error 28)',
    ],
    [
      'OpenClaw: no npm of its own',
      'silent_install_openclaw',
      { success: false, path: '', error: null },
      'OpenClaw 安装失败: 安装未成功',
    ],
    ['OpenClaw: an answer that is no result', 'silent_install_openclaw', 'ok', 'OpenClaw 安装失败: 安装结果无效: "ok"'],
  ])('fails on an install that answers no success (%s)', async (_, cmd, answer, line) => {
    const w = await runToConfig(CDN_ROUTE, (b) => b.answer(cmd, answer));
    expect(afterStepOne(w).at(-1)).toBe(cmd);
    expect(w.deployLog()).toContain(line);
    expect(w.deployLog()).not.toContain('OpenClaw CLI 安装完成');
    expect(w.reported().slice(-2)).toEqual([42, 44]);
    expect(w.view().stepStatus[3]).toBe('failed');
    expect(w.view().wizardState).toBe('failed');
    expect(w.logs()).not.toContain('success: 安装程序完成');
    expect(w.logs().some((l) => l.includes('部署全部完成'))).toBe(false);
  });

  it('installs its own Node.js for OpenClaw even when one is in place, and only logs a PATH edit that fails', async () => {
    // OpenClaw's npm and its command come only from the deployment's own Node.js.
    const w = await runToConfig(
      { ...CDN_ROUTE, node: { installed: true, version: 'v24.24.0', meets_requirement: true } },
      (b) => b.answer('silent_install_openclaw', { success: true, path: '', error: null }),
    );
    expect(w.bridge.callsOf('download_to_file').map((c) => c.args?.destPath)).toContain(`${DL}/node-v24.24.0.tar.gz`);
    expect(w.bridge.callsOf('silent_install_node')).toHaveLength(1);
    expect(w.bridge.callsOf('silent_install_openclaw')[0].args?.nodePath).toBe(
      `${INSTALL}/tools/node-v24.24.0-linux-x64/bin/node`,
    );
    expect(w.deployLog()).toContain('OpenClaw CLI 安装完成');
    expect(w.engine.refs.cliPath).toBe('');

    const v = await runToConfig(CDN_ROUTE, (b) => b.fail('ensure_path_env', '目录不存在: /x'));
    expect(v.deployLog()).toContain('PATH 自动设置跳过: 目录不存在: /x');
    expect(v.view().stepStatus[3]).toBe('success');
  });
});

describe('step 4', () => {
  it('moves the field to the suggested port when 18789 is taken', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b.answer('check_port_available', { available: false, suggested_port: 18790 }),
    );
    expect(w.app().openclawConfig.gatewayPort).toBe(18790);
    expect(w.view().portCheck).toEqual({ kind: 'answered', available: false, suggestedPort: 18790 });
  });

  it('shows a port whose check failed as unknown and keeps the stored port', async () => {
    const w = await mountedWizard(CDN_ROUTE, (b) => b.fail('check_port_available', 'invalid args'));
    w.app().updateOpenClawConfig({ gatewayPort: 18800 });
    await settle(w.engine.startDeploy());
    expect(w.view().portCheck).toEqual({ kind: 'unknown', port: 18789 });
    expect(w.app().openclawConfig.gatewayPort).toBe(18800);
  });

  it('checks each edit of the port field, keeps it within 1 to 65535, and lets the last answer decide', async () => {
    const w = await runToConfig(CDN_ROUTE);
    await w.engine.editPort('');
    expect(w.bridge.callsOf('check_port_available').at(-1)?.args).toEqual({ port: 18789 });
    await w.engine.editPort('70000');
    expect(w.bridge.callsOf('check_port_available')).toHaveLength(2);
    expect(w.app().openclawConfig.gatewayPort).toBe(18789);

    w.bridge.hold('check_port_available');
    const first = w.engine.editPort('2000');
    const second = w.engine.editPort('2001');
    await drain();
    expect(w.view().portBusy).toBe(true);
    w.bridge.settle('check_port_available', { ok: { available: false, suggested_port: 2002 } });
    w.bridge.settle('check_port_available', { ok: { available: true, suggested_port: 2001 } });
    await Promise.all([first, second]);
    expect(w.app().openclawConfig.gatewayPort).toBe(2001);
    expect(w.view().portCheck).toEqual({ kind: 'answered', available: true, suggestedPort: 2001 });
    expect(w.view().portBusy).toBe(false);

    w.bridge.fail('check_port_available', 'boom');
    await w.engine.editPort('3000');
    expect(w.view().portCheck).toEqual({ kind: 'unknown', port: 3000 });
    expect(w.app().openclawConfig.gatewayPort).toBe(3000);
  });

  it('onboards with the chosen preset, a null key when none was typed, and goes on to the end', async () => {
    const w = await runToConfig(CDN_ROUTE);
    w.engine.chooseProvider('zhipu');
    w.engine.toggleDaemon();
    const submit = w.engine.submitConfig();
    void w.engine.submitConfig();
    void w.engine.skipConfig();
    await settle(submit);
    expect(w.bridge.callsOf('run_onboard').map((c) => c.args)).toEqual([
      {
        authChoice: 'custom-api-key',
        apiKey: null,
        baseUrl: 'http://127.0.0.1:7101/api/paas/v4',
        modelId: 'glm-5',
        compatibility: 'openai',
        port: 18789,
        installDaemon: false,
        openclawBin: `${INSTALL}/tools/node-v24.24.0-linux-x64/bin/openclaw`,
      },
    ]);
    expect(w.reported().slice(-4)).toEqual([48, 50, 51, 53]);
    expect(w.reported().filter((c) => c === 48 || c === 49)).toEqual([48]);
    expect(w.logs()).toContain('success: 配置完成');
    expect(w.view().wizardState).toBe('success');
    expect(w.view().overallPercent).toBe(100);
  });

  it('sends a typed key even with "skip", and only warns when onboarding fails', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b.answer('run_onboard', () => {
        b.emit('deploy:error', { step: 4, message: 'onboard 失败: bad key' });
        return Promise.reject('onboard 失败: bad key');
      }),
    );
    w.engine.setApiKey('sk-1');
    await settle(w.engine.submitConfig());
    expect(w.bridge.callsOf('run_onboard')[0].args).toMatchObject({
      authChoice: 'skip',
      apiKey: 'sk-1',
      baseUrl: null,
      modelId: null,
      compatibility: null,
    });
    expect(w.logs().filter((l) => l.includes('bad key'))).toEqual([
      'error: onboard 失败: bad key',
      'warning: onboard 配置跳过: onboard 失败: bad key',
    ]);
    expect(w.deployLog()).toEqual(
      expect.arrayContaining(['❌ 错误: onboard 失败: bad key', '配置警告: onboard 失败: bad key']),
    );
    expect(w.view().stepStatus[4]).toBe('success');
    expect(w.view().wizardState).toBe('success');
  });
  it('still writes the gateway\'s own settings when the model is skipped: onboarding with "skip" and no provider', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) => b.hold('run_onboard'));
    w.engine.chooseProvider('zhipu');
    w.engine.setApiKey('sk-typed');
    w.app().updateOpenClawConfig({ gatewayPort: 18800 });
    const skip = w.engine.skipConfig();
    await drain();
    // Both buttons wait for it.
    expect(w.view().onboardingBusy).toBe(true);
    void w.engine.submitConfig();
    void w.engine.skipConfig();
    w.bridge.settle('run_onboard', { ok: true });
    await settle(skip);
    expect(w.bridge.callsOf('run_onboard').map((c) => c.args)).toEqual([
      {
        authChoice: 'skip',
        apiKey: null,
        baseUrl: null,
        modelId: null,
        compatibility: null,
        port: 18800,
        installDaemon: true,
        openclawBin: `${INSTALL}/tools/node-v24.24.0-linux-x64/bin/openclaw`,
      },
    ]);
    expect(w.deployLog()).toContain(
      '跳过 AI 模型配置，仅写入 Gateway 配置（端口与访问令牌），稍后可在「AI模型管理」页面配置模型',
    );
    expect(w.logs()).toContain('info: 用户跳过配置，继续部署');
    expect(w.logs()).not.toContain('success: 配置完成');
    expect(w.reported().filter((c) => c === 48 || c === 49)).toEqual([49]);
    expect(w.view().wizardState).toBe('success');

    // A failed onboarding only warns, as after a submit.
    const v = await runToConfig(CDN_ROUTE, (b) => b.fail('run_onboard', 'onboard 失败: x'));
    await settle(v.engine.skipConfig());
    expect(v.logs()).toContain('warning: onboard 配置跳过: onboard 失败: x');
    expect(v.view().stepStatus[4]).toBe('success');
    expect(v.view().wizardState).toBe('success');
  });
});

describe('a background service that could not be installed', () => {
  it('goes on without it, and the deployment log and the completion panel name it with its cause', async () => {
    const cause =
      'System systemd ownership for openclaw-gateway.service could not be verified: Failed to connect to bus';
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b
        .answer('run_onboard', { service_installed: false, service_error: cause })
        .answer('check_gateway_status', { running: true, port: 18789, pid: null }),
    );
    await settle(w.engine.submitConfig());
    expect(w.deployLog()).toContain(`后台服务未安装: ${cause}`);
    expect(w.deployLog().some((l) => l.startsWith('配置警告'))).toBe(false);
    expect(w.logs()).toContain('success: 配置完成');
    expect(w.view()).toMatchObject({ serviceProblem: cause, gatewayRunning: true, wizardState: 'success' });
  });

  it('says nothing of a service when onboarding answered plainly', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) => b.answer('run_onboard', true));
    await settle(w.engine.submitConfig());
    expect(w.view().serviceProblem).toBeNull();
    expect(w.deployLog().some((l) => l.includes('后台服务未安装'))).toBe(false);
  });
});

describe('steps 5 and 6', () => {
  it('starts the gateway before the doctor runs, so the doctor finds it and the panel can say it runs', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) => b.hold('start_gateway'));
    const submit = w.engine.submitConfig();
    await drain();
    expect(w.view().currentStep).toBe(5);
    expect(w.bridge.callsOf('start_gateway').map((c) => c.args)).toEqual([{ openclawBin: null }]);
    // Nothing else runs while the gateway comes up: the doctor waits for its answer.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(w.bridge.callsOf('run_doctor')).toHaveLength(0);
    w.bridge.settle('start_gateway', { ok: true });
    await settle(submit);
    expect(afterStepOne(w).slice(-4)).toEqual(['run_onboard', 'start_gateway', 'run_doctor', 'check_gateway_status']);
    expect(w.view().gatewayRunning).toBe(true);
    expect(w.reported().slice(-4)).toEqual([48, 50, 51, 53]);
  });

  it('only warns when the gateway does not start, on the skipped configuration too', async () => {
    const error = 'Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor';
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b.fail('start_gateway', error).answer('check_gateway_status', { running: false, port: 18789, pid: null }),
    );
    await settle(w.engine.skipConfig());
    expect(w.deployLog()).toContain(`启动 Gateway 失败: ${error}`);
    expect(w.bridge.callsOf('run_doctor')).toHaveLength(1);
    expect(w.view().stepStatus[5]).toBe('success');
    expect(w.view().gatewayRunning).toBe(false);
    expect(w.view().wizardState).toBe('success');
    expect(w.reported().slice(-3)).toEqual([50, 51, 53]);
  });

  it('always pass: a failed doctor is logged and a failed status probe counts as not running', async () => {
    const w = await runToConfig(CDN_ROUTE, (b) =>
      b.fail('run_doctor', '无法执行 openclaw doctor: ENOENT').fail('check_gateway_status', 'x'),
    );
    await settle(w.engine.skipConfig());
    expect(w.deployLog()).toEqual(expect.arrayContaining(['doctor 检查失败: 无法执行 openclaw doctor: ENOENT']));
    expect(w.view().gatewayRunning).toBe(false);
    expect(w.view().wizardState).toBe('success');
    expect(w.app().systemStatus.isRunning).toBe(false);
    expect(w.reported().slice(-4)).toEqual([49, 50, 51, 53]);
  });

  const startError = "Gateway 启动失败: Error: Cannot find package 'boolbase'";
  const notAnswering = { ok: { running: false, port: 18789, pid: null } };
  it.each([
    ['a running gateway', null, { ok: { running: true, port: 18790, pid: 7 } }, 'Gateway 运行中 (端口 18790) ✅', null],
    ['a start that failed', startError, notAnswering, `⚠️ Gateway 未运行: ${startError}`, startError],
    [
      'a start that resolved over a gateway that does not answer',
      null,
      notAnswering,
      '⚠️ Gateway 未运行: Gateway 启动后状态检测为未运行',
      'Gateway 启动后状态检测为未运行',
    ],
    [
      'a status check that failed',
      null,
      { error: 'no answer' },
      '⚠️ Gateway 未运行: 状态检测失败: no answer',
      '状态检测失败: no answer',
    ],
  ])('ends the deployment log with the status found, after %s', async (_, start, status, lastLine, problem) => {
    const w = await runToConfig(CDN_ROUTE, (b) => {
      if (start) b.fail('start_gateway', start);
      // The back end's own line of the check comes before its answer.
      b.answer('check_gateway_status', () => {
        b.emit('deploy:log', { line: '正在检查 Gateway 状态...' });
        return 'ok' in status ? status.ok : Promise.reject(status.error);
      });
    });
    await settle(w.engine.skipConfig());
    const log = w.deployLog();
    expect(log.slice(-2)).toEqual(['正在检查 Gateway 状态...', lastLine]);
    const running = problem === null;
    expect(w.view()).toMatchObject({ gatewayRunning: running, gatewayProblem: problem, wizardState: 'success' });
    expect(w.app().systemStatus.isRunning).toBe(running);
    expect(w.logs().at(-1)).toEqual(
      running ? 'success: 🎉 OpenClaw 部署全部完成！' : `warning: OpenClaw 已安装，但 Gateway 未能启动: ${problem}`,
    );
  });

  it('waits 500 ms before it declares success', async () => {
    const w = await runToConfig(CDN_ROUTE);
    const skip = w.engine.skipConfig();
    await drain();
    expect(w.view().currentStep).toBe(6);
    expect(w.view().statusText).toBe('正在完成部署...');
    expect(w.view().overallPercent).toBe(83.34);
    await vi.advanceTimersByTimeAsync(499);
    expect(w.view().wizardState).toBe('running');
    await vi.advanceTimersByTimeAsync(1);
    await skip;
    expect(w.view().wizardState).toBe('success');
  });
});
