// The driver against the scripted bridge: the exact order of commands of whole runs, the removal
// of an earlier deployment, the pauses, cancel at every wait, the run lock, the dialogs, and the
// events that feed the progress and the logs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CDN_DOWNLOADS, ENV_CHECK, HEALTH, INSTALLS, MOUNT, mountedWizard, trace, type Wizard } from './flowHarness';
import { down, drain, fast, GIB, HOME, INSTALL, manifest, settle, type Args } from './wizardTesting';

vi.mock('../bridge', () => import('../testing/fakeBridge'));
// Each test loads the page's modules afresh, which takes a while on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

async function runToConfigStep(w: Wizard) {
  await settle(w.engine.startDeploy());
  expect(w.view().currentStep).toBe(4);
  expect(w.view().stepStatus[4]).toBe('running');
}

describe('a whole run', () => {
  it('deploys on a fresh machine in the order of the six steps', async () => {
    const w = await mountedWizard();
    expect(trace(w.bridge)).toEqual(MOUNT);
    expect(w.app().deploymentConfig.installPath).toBe(INSTALL);
    await runToConfigStep(w);
    await settle(w.engine.skipConfig());

    expect(trace(w.bridge)).toEqual([
      ...MOUNT,
      ...ENV_CHECK,
      'is_openclaw_deployed',
      ...CDN_DOWNLOADS,
      ...INSTALLS,
      'check_port_available',
      'run_onboard',
      ...HEALTH,
    ]);
    expect(w.reported()).toEqual([14, 15, 19, 30, 21, 25, 27, 29, 22, 16, 34, 35, 37, 38, 40, 42, 43, 49, 50, 51, 53]);

    const args = (cmd: string) => w.bridge.callsOf(cmd).map((c) => c.args);
    const nodeBin = `${INSTALL}/tools/node-v24.24.0-linux-x64/bin/node`;
    const cliBin = `${INSTALL}/tools/node-v24.24.0-linux-x64/bin/openclaw`;
    expect(args('download_to_file')[0]).toEqual({
      url: 'http://127.0.0.1:9/dozavi/bhvopenclaw/node/node-v24.24.0-linux-x64.tar.gz',
      destPath: `${INSTALL}/downloads/node-v24.24.0.tar.gz`,
      sha256: 'a'.repeat(64),
      step: 2,
    });
    expect(args('silent_install_node')).toEqual([
      { archivePath: `${INSTALL}/downloads/node-v24.24.0.tar.gz`, installDir: `${INSTALL}/tools` },
    ]);
    expect(args('silent_install_openclaw')).toEqual([
      {
        archivePath: `${INSTALL}/downloads/openclaw-2026.9.6.tar.gz`,
        installDir: `${INSTALL}/tools/openclaw`,
        nodePath: nodeBin,
        depsArchivePath: `${INSTALL}/downloads/openclaw-deps-2026.9.6.tar.gz`,
      },
    ]);
    expect(args('ensure_path_env')).toEqual([{ dir: `${INSTALL}/tools/node-v24.24.0-linux-x64/bin` }]);
    expect(args('check_port_available')).toEqual([{ port: 18789 }]);
    expect(args('start_gateway')).toEqual([{ openclawBin: null }]);
    expect(args('run_doctor')).toEqual([{ openclawBin: cliBin }]);
    expect(args('check_gateway_status')).toEqual([{ openclawBin: cliBin }]);

    const v = w.view();
    expect(v.wizardState).toBe('success');
    expect(v.overallPercent).toBe(100);
    expect(Object.values(v.stepStatus)).toEqual(Array(6).fill('success'));
    expect(v.gatewayRunning).toBe(true);
    expect(w.app().systemStatus.isRunning).toBe(true);
    expect(w.logs()).toEqual([
      'info: 开始部署流程',
      'info: 开始环境检测',
      'success: 环境检测完成',
      'info: 正在下载资源',
      'success: 下载资源完成',
      'info: 正在安装程序',
      'success: 安装程序完成',
      'info: 等待用户配置参数',
      'info: 用户跳过配置，继续部署',
      'info: 正在执行健康检查',
      'success: 健康检查完成',
      'info: 正在完成部署',
      'success: 🎉 OpenClaw 部署全部完成！',
    ]);
  });

  it('rests the overall percent at each step end and waits where the wizard pauses', async () => {
    const w = await mountedWizard();
    w.bridge.hold('download_to_file');
    const run = w.engine.startDeploy();
    await drain();
    expect(w.view().overallPercent).toBe(16.67);
    // The five seconds after step 1 keep its results on screen.
    await vi.advanceTimersByTimeAsync(4999);
    expect(w.bridge.callsOf('verify_local_file_hash')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await drain();
    expect(w.view().currentStep).toBe(2);
    for (let i = 0; i < 3; i++) {
      w.bridge.settle('download_to_file', { ok: { success: true } });
      await drain();
    }
    expect(w.view().overallPercent).toBe(33.34);
    expect(w.view().statusText).toBe('安装完成，正在验证...');
    await vi.advanceTimersByTimeAsync(499);
    expect(w.view().stepStatus[3]).toBe('running');
    await vi.advanceTimersByTimeAsync(1);
    await settle(run);
    expect(w.view().overallPercent).toBe(50);
    await settle(w.engine.skipConfig());
    expect(w.view().overallPercent).toBe(100);
  });

  it('removes an earlier deployment once step 1 found a route and the manifest, and shows its log lines as they come', async () => {
    // Step 1 sees the earlier deployment's Node.js and OpenClaw; after the removal they are gone.
    let removed = false;
    const w = await mountedWizard({ deployed: true }, (b) =>
      b.hold('cleanup_openclaw').answer('check_dependency', (args: Args) =>
        removed
          ? { installed: false, version: null, meets_requirement: false }
          : {
              installed: true,
              version: args?.name === 'node' ? 'v24.24.0' : 'OpenClaw 2026.9.6',
              meets_requirement: true,
            },
      ),
    );
    const run = w.engine.startDeploy();
    await drain();
    // Step 1 and its pause come first; nothing is removed yet.
    expect(w.view().cleanupShown).toBe(false);
    expect(trace(w.bridge).slice(MOUNT.length)).toEqual(ENV_CHECK);
    await vi.advanceTimersByTimeAsync(5000);
    await drain();
    expect(w.view().cleanupShown).toBe(true);
    expect(w.view().cleanupStatus).toBe('正在卸载清理旧版 OpenClaw，请稍候...');
    w.bridge.emit('deploy:log', { line: '[1/6] 停止 OpenClaw 进程...' });
    w.bridge.emit('deploy:log', { line: '✅ 清理完成！共清理 7 项' });
    expect(w.view().cleanupLines).toEqual(['[1/6] 停止 OpenClaw 进程...', '✅ 清理完成！共清理 7 项']);
    removed = true;
    w.bridge.settle('cleanup_openclaw', { ok: { success: true, total_cleaned: 7, error: null } });
    await drain();
    expect(w.view().cleanupStatus).toBe('清理完成！共清理 7 项');
    await vi.advanceTimersByTimeAsync(1999);
    expect(w.view().cleanupShown).toBe(true);
    expect(trace(w.bridge).at(-1)).toBe('cleanup_openclaw');
    await vi.advanceTimersByTimeAsync(1);
    await drain();
    expect(w.view().cleanupShown).toBe(false);
    await settle(run);
    // The tools are looked at again, so both archives are fetched and installed.
    expect(trace(w.bridge).slice(MOUNT.length)).toEqual([
      ...ENV_CHECK,
      'is_openclaw_deployed',
      'cleanup_openclaw',
      'check_dependency node',
      'check_dependency openclaw',
      ...CDN_DOWNLOADS,
      ...INSTALLS,
      'check_port_available',
    ]);
    expect(w.view().envRows.find((r) => r.id === 'openclaw')?.status).not.toBe('pass');
    const logs = w.logs();
    const checked = logs.indexOf('success: 环境检测完成');
    expect(logs.slice(checked, checked + 4)).toEqual([
      'success: 环境检测完成',
      'info: 检测到旧的 OpenClaw 环境，开始清理...',
      'success: 旧环境清理完成，共清理 7 项',
      'info: 正在下载资源',
    ]);
    expect(w.deployLog().slice(0, 2)).toEqual(['[1/6] 停止 OpenClaw 进程...', '✅ 清理完成！共清理 7 项']);
    // The tools' usage events are those of step 1's own look only.
    expect(w.reported().filter((c) => c === 18 || c === 19 || c === 20)).toEqual([18, 20]);
  });

  it('says when the removal of an earlier deployment left something behind', async () => {
    let removed = false;
    const w = await mountedWizard({ deployed: true }, (b) =>
      b
        .hold('cleanup_openclaw')
        .answer('check_dependency', () =>
          removed
            ? { installed: false, version: null, meets_requirement: false }
            : { installed: true, version: 'v24.24.0', meets_requirement: true },
        ),
    );
    const run = w.engine.startDeploy();
    await drain();
    await vi.advanceTimersByTimeAsync(5000);
    await drain();
    removed = true;
    w.bridge.settle('cleanup_openclaw', {
      ok: { success: true, total_cleaned: 4, error: '有 1 项未能清理，请查看清理日志' },
    });
    await drain();
    expect(w.view().cleanupStatus).toBe('清理未全部完成：已清理 4 项，有 1 项未能清理，请查看清理日志');
    expect(w.logs()).toContain('warning: 旧环境清理未全部完成，已清理 4 项: 有 1 项未能清理，请查看清理日志');
    expect(w.logs().some((l) => l.includes('旧环境清理完成'))).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    await drain();
    await settle(run);
  });

  it('keeps an earlier deployment while no route is reachable, and removes it on a retry that finds one', async () => {
    const w = await mountedWizard({ deployed: true, official: down, cdn: down });
    await settle(w.engine.startDeploy());
    expect(w.view().networkDialogOpen).toBe(true);
    expect(w.bridge.callsOf('is_openclaw_deployed')).toHaveLength(0);
    expect(w.bridge.callsOf('cleanup_openclaw')).toHaveLength(0);

    w.bridge.answer('test_network_speed', fast(900));
    const sent = trace(w.bridge).length;
    await settle(w.engine.retryNetworkCheck());
    expect(trace(w.bridge).slice(sent, sent + ENV_CHECK.length + 4)).toEqual([
      ...ENV_CHECK,
      'is_openclaw_deployed',
      'cleanup_openclaw',
      'check_dependency node',
      'check_dependency openclaw',
    ]);
    expect(w.view().currentStep).toBe(4);
  });

  const NO_MANIFEST = '无法获取下载清单，已保留现有的 OpenClaw 部署，请检查网络后重新部署';
  const NO_DIGEST = '下载清单中缺少 OpenClaw 安装包的 SHA-256 校验值，已保留现有的 OpenClaw 部署，请稍后重新部署';
  it.each([
    ['the manifest cannot be fetched', null, NO_MANIFEST],
    ['the manifest is no JSON', '<html>502</html>', NO_MANIFEST],
    ['the manifest is JSON null', 'null', NO_MANIFEST],
    // The manifest arrived, so the network is fine: the log says what it lacks instead.
    [
      'the OpenClaw package has no digest',
      manifest({ openclaw: { url: 'openclaw/openclaw-2026.9.6.tar.gz' } }),
      NO_DIGEST,
    ],
    [
      'the OpenClaw digest cannot be one',
      manifest({ openclaw: { url: 'openclaw/openclaw-2026.9.6.tar.gz', sha256: 'abc' } }),
      NO_DIGEST,
    ],
    ['there is no OpenClaw package', manifest({ openclaw: null }), NO_DIGEST],
  ])('keeps an earlier deployment and ends the run when %s', async (_, manifestText, message) => {
    const w = await mountedWizard({ deployed: true, manifestText });
    await settle(w.engine.startDeploy());
    expect(w.bridge.callsOf('cleanup_openclaw')).toHaveLength(0);
    expect(trace(w.bridge).at(-1)).toBe('is_openclaw_deployed');
    expect(w.view().wizardState).toBe('failed');
    expect(w.logs().at(-1)).toBe(`error: ${message}`);
    expect(w.logs().filter((l) => l.startsWith('error:'))).toHaveLength(1);
    expect(w.reported().at(-1)).toBe(56);
  });

  it('never shows the removal panel without an earlier deployment', async () => {
    const w = await mountedWizard();
    w.bridge.hold('detect_platform');
    const run = w.engine.startDeploy();
    await drain();
    expect(w.view().cleanupShown).toBe(false);
    expect(w.bridge.callsOf('cleanup_openclaw')).toHaveLength(0);
    w.bridge.answer('detect_platform', { os: 'linux', arch: 'x64' });
    w.bridge.settle('detect_platform', { ok: { os: 'linux', arch: 'x64' } });
    await settle(run);
  });

  it('ends a run whose removal command fails with the failure dialog', async () => {
    const w = await mountedWizard({ deployed: true }, (b) => b.fail('cleanup_openclaw', '后端不可用'));
    await settle(w.engine.startDeploy());
    expect(w.view().wizardState).toBe('failed');
    expect(w.logs().at(-1)).toBe('error: 部署异常: 后端不可用');
    expect(w.reported().at(-1)).toBe(56);
    expect(trace(w.bridge).at(-1)).toBe('cleanup_openclaw');
    expect(w.bridge.callsOf('download_to_file')).toHaveLength(0);
  });
});

describe('the free-space check', () => {
  it.each([
    ['exactly 2 GiB passes', 2 * GIB, true],
    ['one byte less is refused', 2 * GIB - 1, false],
  ])('%s', async (_, free, starts) => {
    const w = await mountedWizard({ disks: [{ mount_point: '/', total_bytes: 10 * GIB, free_bytes: free }] });
    const started = w.engine.startDeploy();
    await drain();
    expect(w.bridge.callsOf('check_dependency')).toHaveLength(starts ? 2 : 0);
    expect(w.view().wizardState).toBe(starts ? 'running' : 'idle');
    expect(w.view().diskError).toBe(starts ? '' : '磁盘剩余空间不足！需要至少 2.0 GB，当前仅剩 2.0 GB。');
    expect(w.reported().slice(0, 1)).toEqual(starts ? [14] : []);
    await settle(started);
  });
});

describe('the install path at mount', () => {
  const disk = (mount_point: string, free: number, total = 100 * GIB) => ({
    mount_point,
    total_bytes: total,
    free_bytes: free,
  });
  it.each([
    [
      'the root disk',
      { disks: [disk('/', 50 * GIB)] },
      undefined,
      `${HOME}/bhvopenclaw`,
      { total: 100 * GIB, free: 50 * GIB },
    ],
    [
      'a roomier data disk first: the disk that holds the home folder counts',
      { disks: [disk('/data', 400 * GIB), disk('/', 20 * GIB)] },
      undefined,
      `${HOME}/bhvopenclaw`,
      { total: 100 * GIB, free: 20 * GIB },
    ],
    [
      'the home folder on its own mount',
      { disks: [disk('/', 30 * GIB), disk('/home', 80 * GIB)] },
      undefined,
      `${HOME}/bhvopenclaw`,
      { total: 100 * GIB, free: 80 * GIB },
    ],
    [
      'no home folder on the root disk',
      { disks: [disk('/', 50 * GIB)] },
      'home',
      '/tmp/bhvopenclaw',
      { total: 100 * GIB, free: 50 * GIB },
    ],
    ['an empty disk list', { disks: [] }, undefined, `${HOME}/bhvopenclaw`, { total: 0, free: 0 }],
    [
      'a disk list that cannot be read',
      { disks: 'x' },
      'disks',
      `${HOME}/bhvopenclaw`,
      { total: 500 * GIB, free: 200 * GIB },
    ],
    ['neither disks nor home', { disks: 'x' }, 'both', 'bhvopenclaw', { total: 500 * GIB, free: 200 * GIB }],
  ])('%s', async (_, machine, failing, path, chosen) => {
    const w = await mountedWizard(machine, (b) => {
      if (failing === 'disks' || failing === 'both') b.answer('get_disk_info', '{not json');
      // Without a home folder the back end cannot name the default root either.
      if (failing === 'home' || failing === 'both')
        b.fail('get_home_dir', 'no home').fail('get_install_root', 'no home');
    });
    await drain();
    expect(w.app().deploymentConfig.installPath).toBe(path);
    expect(w.view().chosenDisk).toEqual(chosen);
  });

  it.each([
    ['a folder the user chose', '/data/我的程序', '/data/我的程序', 800 * GIB],
    ['the default root', `${HOME}/bhvopenclaw`, `${HOME}/bhvopenclaw`, 20 * GIB],
  ])('proposes the root of the deployment it replaces: %s', async (_, root, path, free) => {
    const w = await mountedWizard({
      deployed: true,
      installRoot: root,
      disks: [disk('/data', 800 * GIB), disk('/', 20 * GIB)],
    });
    await drain();
    expect(w.app().deploymentConfig.installPath).toBe(path);
    expect(w.view().chosenDisk.free).toBe(free);
  });

  it('joins a Windows drive with a backslash and matches disks by plain prefix', async () => {
    const w = await mountedWizard(
      {
        disks: [
          { mount_point: 'D:\\', total_bytes: 900 * GIB, free_bytes: 800 * GIB },
          { mount_point: 'C:\\', total_bytes: 200 * GIB, free_bytes: 100 * GIB },
        ],
      },
      (b) =>
        b
          .answer('detect_platform', { os: 'windows', arch: 'x64' })
          .answer('get_home_dir', 'C:\\Users\\u')
          .answer('get_install_root', 'C:\\Users\\u\\bhvopenclaw'),
    );
    expect(w.app().deploymentConfig.installPath).toBe('C:\\Users\\u\\bhvopenclaw');
    expect(w.view().chosenDisk.free).toBe(100 * GIB);
    // A lower-case drive letter matches no disk: the first disk's figures show.
    w.engine.setInstallPath('c:\\Users\\u\\bhvopenclaw');
    expect(w.view().chosenDisk.free).toBe(800 * GIB);
  });

  it('follows the path field to the disk that holds it and clears the disk error', async () => {
    const w = await mountedWizard({
      disks: [
        { mount_point: '/', total_bytes: 10 * GIB, free_bytes: 1 * GIB },
        { mount_point: '/data', total_bytes: 900 * GIB, free_bytes: 800 * GIB },
      ],
    });
    await w.engine.startDeploy();
    expect(w.view().diskError).not.toBe('');
    w.engine.setInstallPath('/data/openclaw');
    expect(w.view().diskError).toBe('');
    expect(w.view().chosenDisk.free).toBe(800 * GIB);
    w.engine.setInstallPath('/database/openclaw');
    expect(w.view().chosenDisk.free).toBe(1 * GIB);
  });

  it('takes a folder from the chooser, and only writes a failing chooser to the console', async () => {
    const w = await mountedWizard({}, (b) => b.answer('plugin:dialog|open', '/srv/claw'));
    await w.engine.pickInstallFolder();
    expect(w.bridge.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: { directory: true, multiple: false, title: '选择安装目录', defaultPath: INSTALL },
    });
    expect(w.app().deploymentConfig.installPath).toBe('/srv/claw');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    w.bridge.fail('plugin:dialog|open', 'no portal');
    await w.engine.pickInstallFolder();
    expect(errors).toHaveBeenCalledWith('选择目录失败:', 'no portal');
    errors.mockRestore();
    expect(w.app().deploymentConfig.installPath).toBe('/srv/claw');
  });
});

describe('cancel', () => {
  // Each case holds the run at one of its waits; after the cancel nothing more is sent, even once
  // the command in flight answers.
  const cases: Array<[string, Parameters<typeof mountedWizard>[0], string | null, number]> = [
    ['during the removal command', { deployed: true }, 'cleanup_openclaw', 5000],
    ['during the pause after the removal', { deployed: true }, null, 6000],
    ['during an environment probe', {}, 'test_network_speed', 0],
    ['during the five seconds after step 1', {}, null, 2000],
    ['during a download', {}, 'download_to_file', 6000],
  ];
  it.each(cases)('%s', async (_, machine, held, wait) => {
    const w = await mountedWizard(machine, (b) => {
      if (held) b.hold(held);
    });
    const run = w.engine.startDeploy();
    await drain();
    await vi.advanceTimersByTimeAsync(wait);
    await drain();
    const sentBefore = trace(w.bridge);
    if (held) expect(w.bridge.pending(held)).toHaveLength(1);
    w.engine.cancelDeploy();
    expect(w.navigate).toHaveBeenCalledWith('/');
    expect(w.view().wizardState).toBe('failed');
    expect(w.app().systemStatus.isRunning).toBe(false);
    expect(w.logs().at(-1)).toBe('error: 部署已取消');
    expect(w.reported().at(-1)).toBe(54);
    if (held)
      w.bridge.settle(held, {
        ok:
          held === 'test_network_speed'
            ? { reachable: true, speed_kbps: 1, latency_ms: 1 }
            : { success: true, total_cleaned: 1 },
      });
    await settle(run);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(trace(w.bridge)).toEqual(sentBefore);
    expect(w.logs().filter((l) => l.startsWith('error: 部署异常'))).toEqual([]);
    expect(w.reported().at(-1)).toBe(54);
  });

  it('is not offered once step 3 has begun', async () => {
    const w = await mountedWizard({}, (b) => b.hold('silent_install_node'));
    const run = w.engine.startDeploy();
    await vi.advanceTimersByTimeAsync(6000);
    await drain();
    expect(w.view().currentStep).toBe(3);
    w.engine.cancelDeploy();
    expect(w.navigate).not.toHaveBeenCalled();
    expect(w.view().wizardState).toBe('running');
    w.bridge.settle('silent_install_node', { ok: { success: true, path: '/n/bin/node', error: null } });
    await settle(run);
    expect(w.view().currentStep).toBe(4);
  });
});

describe('one run at a time', () => {
  it('stops a run when its view goes and lets a new start wait for the command it left in flight', async () => {
    const first = await mountedWizard({}, (b) => b.hold('download_to_file'));
    const firstRun = first.engine.startDeploy();
    await vi.advanceTimersByTimeAsync(6000);
    await drain();
    expect(first.bridge.pending('download_to_file')).toHaveLength(1);
    first.engine.dispose();

    // The wizard is opened again while the old download still runs in the back end.
    const { WizardEngine } = await import('./engine');
    const again = new WizardEngine(vi.fn());
    await again.mount();
    const secondRun = again.startDeploy();
    await drain();
    expect(again.view.getState().waitingForPrevious).toBe(true);
    expect(first.bridge.callsOf('get_system_resources')).toHaveLength(1);

    // The old download's progress belongs to no run of this view.
    first.bridge.emit('deploy:progress', { step: 2, percent: 80, speed_kbps: 2048 });
    expect(again.view.getState().overallPercent).toBe(0);
    expect(again.view.getState().speedText).toBe('');

    const before = trace(first.bridge).length;
    first.bridge.answer('download_to_file', (args: Args) => ({ success: true, path: args?.destPath, verified: true }));
    first.bridge.settle('download_to_file', { ok: { success: true } });
    await drain();
    // The old run sends nothing more; the new one starts with its first command.
    expect(trace(first.bridge).slice(before, before + 2)).toEqual(['detect_platform', 'get_system_resources']);
    expect(again.view.getState().waitingForPrevious).toBe(false);
    await settle(firstRun);
    await settle(secondRun);
    expect(again.view.getState().currentStep).toBe(4);
    expect(
      first.bridge.callsOf('verify_local_file_hash').filter((c) => String(c.args?.filePath).includes('openclaw-2026')),
    ).toHaveLength(1);
    again.dispose();
  });

  it('starts one run for a double press of the start button', async () => {
    const w = await mountedWizard();
    const a = w.engine.startDeploy();
    const b = w.engine.startDeploy();
    await settle(Promise.all([a, b]));
    expect(w.bridge.callsOf('get_system_resources')).toHaveLength(1);
    expect(w.reported().filter((c) => c === 14)).toHaveLength(1);
  });

  it('drops the port check of a view that has gone', async () => {
    const w = await mountedWizard();
    await runToConfigStep(w);
    w.engine.dispose();
    await w.engine.editPort('18800');
    expect(w.bridge.callsOf('check_port_available')).toHaveLength(1);
  });
});

describe('the failure and network dialogs', () => {
  it('opens the network dialog when no route is reachable and runs steps 1 and 2 again on " 重新检测"', async () => {
    const w = await mountedWizard({
      official: { reachable: false, speed_kbps: 0, latency_ms: 0 },
      cdn: { reachable: false, speed_kbps: 0, latency_ms: 0 },
    });
    await settle(w.engine.startDeploy());
    expect(w.view().networkDialogOpen).toBe(true);
    expect(w.view().wizardState).toBe('failed');
    expect(w.view().stepStatus[1]).toBe('success');
    expect(w.view().stepStatus[2]).toBe('failed');
    expect(trace(w.bridge).at(-1)).toBe('test_network_speed cdn');
    expect(w.reported()).toEqual([14, 15, 19, 30, 21, 24, 26, 23, 16]);

    // The network is back; the retry runs the check and the downloads without the five-second pause.
    w.bridge.answer('test_network_speed', { reachable: true, speed_kbps: 900, latency_ms: 5 });
    const sent = trace(w.bridge).length;
    const retry = w.engine.retryNetworkCheck();
    expect(w.view().networkDialogOpen).toBe(false);
    expect(w.view().wizardState).toBe('running');
    expect(w.view().overallPercent).toBe(0);
    expect([w.view().stepStatus[1], w.view().stepStatus[2]]).toEqual(['pending', 'pending']);
    await settle(retry);
    // Equal speeds favour the official route; Node.js comes from there, checked against its digest list.
    expect(trace(w.bridge).slice(sent)).toEqual([
      ...ENV_CHECK,
      'is_openclaw_deployed',
      'fetch_cdn_manifest shasums',
      ...CDN_DOWNLOADS,
      ...INSTALLS,
      'check_port_available',
    ]);
    expect(w.view().currentStep).toBe(4);
  });

  it('the failure dialog: "✕" keeps the step states, "重新部署" resets them', async () => {
    const w = await mountedWizard({}, (b) => b.fail('silent_install_openclaw', 'tar.gz 解压失败: broken'));
    await settle(w.engine.startDeploy());
    expect(w.view().wizardState).toBe('failed');
    expect(w.view().stepStatus[3]).toBe('failed');
    w.engine.closeFailureDialog();
    expect(w.view().wizardState).toBe('idle');
    expect(w.view().stepStatus[3]).toBe('failed');
    expect(w.view().overallPercent).toBe(33.34);
    expect(w.view().showProgress).toBe(true);

    // Starting again keeps the old icons until each step sets its own.
    w.bridge.hold('detect_platform');
    const again = w.engine.startDeploy();
    await drain();
    expect(w.view().stepStatus[3]).toBe('failed');
    expect(w.view().stepStatus[1]).toBe('running');
    w.bridge.answer('detect_platform', { os: 'linux', arch: 'x64' });
    w.bridge.settle('detect_platform', { ok: { os: 'linux', arch: 'x64' } });
    await settle(again);
    expect(w.view().wizardState).toBe('failed');

    w.engine.resetForRedeploy();
    const v = w.view();
    expect([v.wizardState, v.currentStep, v.overallPercent, v.showProgress]).toEqual(['idle', 1, 0, false]);
    expect(Object.values(v.stepStatus)).toEqual(Array(6).fill('pending'));
  });
});

describe('events', () => {
  it('moves the download and overall percents with the budget and never lowers them', async () => {
    const w = await mountedWizard({}, (b) => b.hold('download_to_file'));
    const run = w.engine.startDeploy();
    // Before a run, progress events change nothing.
    w.bridge.emit('deploy:progress', { step: 2, percent: 50, speed_kbps: 100 });
    expect(w.view().overallPercent).toBe(0);
    await vi.advanceTimersByTimeAsync(6000);
    await drain();
    expect(w.view().downloadPercent).toBe(0);
    // Budget: 60 MB + 90 MB + 50 MB; Node.js half done.
    w.bridge.emit('deploy:progress', { step: 2, percent: 50, speed_kbps: 3072 });
    expect(w.view().speedText).toBe('3.00 MB/s');
    expect(w.view().downloadPercent).toBeCloseTo(15, 10);
    expect(w.view().overallPercent).toBeCloseTo(16.67 + 0.15 * 16.67, 10);
    w.bridge.emit('deploy:progress', { step: 2, percent: 10, speed_kbps: 10 });
    expect(w.view().downloadPercent).toBeCloseTo(15, 10);
    w.bridge.emit('deploy:progress', { step: 2, percent: 'x' });
    w.bridge.settle('download_to_file', { ok: {} });
    await drain();
    // OpenClaw starts: Node.js counts whole.
    w.bridge.emit('deploy:progress', { step: 2, percent: 0, speed_kbps: 0 });
    expect(w.view().downloadPercent).toBeCloseTo(30, 10);
    w.bridge.settle('download_to_file', { ok: {} });
    await drain();
    w.bridge.emit('deploy:progress', { step: 2, percent: 100, speed_kbps: 0 });
    expect(w.view().downloadPercent).toBe(100);
    expect(w.view().overallPercent).toBeCloseTo(33.34, 10);
    w.bridge.settle('download_to_file', { ok: {} });
    await settle(run);
  });

  it('writes onboarding errors to both logs without touching the flow, and keeps every log line', async () => {
    const w = await mountedWizard();
    w.bridge.emit('deploy:error', { step: 4, message: 'onboard 失败: boom' });
    expect(w.deployLog()).toEqual(['❌ 错误: onboard 失败: boom']);
    expect(w.logs()).toEqual(['error: onboard 失败: boom']);
    expect(w.view().wizardState).toBe('idle');
    for (let i = 0; i < 205; i++) w.bridge.emit('deploy:log', { line: `line ${i}` });
    expect(w.view().cleanupLines).toHaveLength(201);
    expect(w.view().cleanupLines[0]).toBe('line 4');
    expect(w.deployLog()).toHaveLength(206);
    // A new start empties the panel's list and the deployment log.
    w.bridge.hold('detect_platform');
    void w.engine.startDeploy();
    await drain();
    expect(w.view().cleanupLines).toEqual([]);
    expect(w.deployLog()).toEqual([]);
  });

  it('stops listening when the view goes', async () => {
    const w = await mountedWizard();
    await drain();
    expect(w.bridge.listenerCount('deploy:log')).toBe(1);
    w.engine.dispose();
    await drain();
    expect(['deploy:log', 'deploy:progress', 'deploy:error'].map((e) => w.bridge.listenerCount(e))).toEqual([0, 0, 0]);
  });
});

describe('the idle animation', () => {
  it('moves the highlight every 1200 ms, lights the arrow 600 ms later, and wraps after the sixth icon', async () => {
    const w = await mountedWizard();
    const at = () => [w.view().highlightIndex, w.view().litArrow];
    expect(at()).toEqual([0, -1]);
    await vi.advanceTimersByTimeAsync(1200);
    expect(at()).toEqual([1, -1]);
    await vi.advanceTimersByTimeAsync(600);
    expect(at()).toEqual([1, 0]);
    await vi.advanceTimersByTimeAsync(1200 * 4);
    expect(at()).toEqual([5, 4]);
    await vi.advanceTimersByTimeAsync(1200);
    expect(at()).toEqual([0, -1]);
    w.bridge.hold('detect_platform');
    void w.engine.startDeploy();
    await vi.advanceTimersByTimeAsync(3600);
    expect(at()).toEqual([0, -1]);
  });
});
