// The wizard as the user sees it: the idle form, the panels of a run, the configuration form,
// the dialogs and the completion panel, drawn from a run against the scripted bridge.
import '../testing/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../testing/fakeBridge';
import { chars, typeKeys } from '../testing/typing';
import { trace } from './flowHarness';
import { down, drain, fast, GIB, INSTALL, loadWizardModules, scriptMachine, type Machine } from './wizardTesting';

vi.mock('../bridge', () => import('../testing/fakeBridge'));
// Each test loads the page's modules afresh, which takes a while on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}

async function renderWizard(machine: Machine = {}, script?: (b: FakeBridge) => void) {
  const modules = await loadWizardModules();
  scriptMachine(modules.bridge, machine);
  script?.(modules.bridge);
  const { DeployWizard } = await import('./DeployWizard');
  const view = render(
    <MemoryRouter initialEntries={['/deploy']} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Routes>
        <Route path="/deploy" element={<DeployWizard />} />
        <Route path="/" element={<p>home</p>} />
        <Route path="/dashboard" element={<p>dashboard</p>} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
  await act(drain);
  const flush = () => act(drain);
  const advance = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
      await drain();
    });
  return { ...modules, view, flush, advance };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const where = () => screen.getByTestId('where').textContent;

/** Presses "开始部署" and lets the run reach the configuration form. */
async function reachForm(w: Awaited<ReturnType<typeof renderWizard>>) {
  fireEvent.click(button('开始部署'));
  for (let i = 0; i < 100 && !screen.queryByTestId('config-form'); i++) await w.advance(100);
  expect(screen.getByTestId('config-form')).toBeTruthy();
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('before a run', () => {
  it('shows the install path, the disk’s free space and the hint, and takes edits of the path', async () => {
    const w = await renderWizard({
      disks: [
        { mount_point: '/', total_bytes: 100 * GIB, free_bytes: 50 * GIB },
        { mount_point: '/data', total_bytes: 4 * GIB, free_bytes: GIB },
      ],
    });
    const field = screen.getByLabelText('安装路径') as HTMLInputElement;
    expect(field.value).toBe(INSTALL);
    expect(screen.getByTestId('disk-space').textContent).toBe('50.0 GB / 100.0 GB 可用');
    expect(screen.getByText(/OpenClaw 部署需要至少 2\.0 GB 可用空间，默认安装到最大磁盘的/).textContent).toBe(
      '💡 OpenClaw 部署需要至少 2.0 GB 可用空间，默认安装到最大磁盘的 bhvopenclaw 目录',
    );
    expect(screen.getByText('部署向导')).toBeTruthy();
    fireEvent.change(field, { target: { value: '/data/claw' } });
    expect(w.useAppStore.getState().deploymentConfig.installPath).toBe('/data/claw');
    expect(screen.getByTestId('disk-space').textContent).toBe('1.0 GB / 4.0 GB 可用');

    fireEvent.click(button('开始部署'));
    await w.flush();
    expect(screen.getByRole('alert').textContent).toBe('磁盘剩余空间不足！需要至少 2.0 GB，当前仅剩 1.0 GB。');
    expect(screen.getByTestId('disk-space').className).toContain('text-red-600');
    expect(w.bridge.callsOf('is_openclaw_deployed')).toHaveLength(0);
    fireEvent.change(field, { target: { value: '/data/claw2' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('opens the folder chooser from the folder button', async () => {
    const w = await renderWizard({}, (b) => b.answer('plugin:dialog|open', '/srv/x'));
    fireEvent.click(screen.getByTitle('选择安装目录'));
    await w.flush();
    expect((screen.getByLabelText('安装路径') as HTMLInputElement).value).toBe('/srv/x');
  });

  it('goes home with "返回首页" at any time', async () => {
    await renderWizard();
    fireEvent.click(button(/返回首页/));
    expect(where()).toBe('/');
  });
});

describe('a run on screen', () => {
  it('shows step 1’s rows, then the removal panel with its lines, with a cancel button', async () => {
    const w = await renderWizard({ deployed: true }, (b) => b.hold('cleanup_openclaw'));
    fireEvent.click(button('开始部署'));
    await w.flush();
    const rows = screen.getByTestId('env-check-panel');
    expect(within(rows).getByText('Linux (x64)')).toBeTruthy();
    expect(screen.getByTestId('env-row-net_cdn').getAttribute('data-status')).toBe('pass');
    expect(screen.getByTestId('step-1').getAttribute('data-status')).toBe('success');
    expect(screen.queryByTestId('cleanup-panel')).toBeNull();
    await w.advance(5000);
    const panel = screen.getByTestId('cleanup-panel');
    expect(screen.queryByTestId('env-check-panel')).toBeNull();
    expect(within(panel).getByText('清理旧版环境')).toBeTruthy();
    expect(within(panel).getByText('正在卸载清理旧版 OpenClaw，请稍候...')).toBeTruthy();
    expect(within(panel).queryByTestId('cleanup-lines')).toBeNull();
    act(() => w.bridge.emit('deploy:log', { line: '[1/6] 停止 OpenClaw 进程...' }));
    expect(within(panel).getByTestId('cleanup-lines').textContent).toBe('[1/6] 停止 OpenClaw 进程...');
    expect(screen.getByTestId('overall-progress').textContent).toContain('17%');
    expect((button('取消部署') as HTMLButtonElement).disabled).toBe(false);
    act(() => w.bridge.settle('cleanup_openclaw', { ok: { success: true, total_cleaned: 3, error: null } }));
    await w.flush();
    expect(within(panel).getByText('清理完成！共清理 3 项')).toBeTruthy();
    await w.advance(2000);
    expect(screen.queryByTestId('cleanup-panel')).toBeNull();
  });

  it('greys out cancel in step 3 and cancels to the home page in step 1', async () => {
    const w = await renderWizard({}, (b) => b.hold('silent_install_node'));
    fireEvent.click(button('开始部署'));
    await w.advance(6000);
    // The status text, then the newest log line of the step.
    expect(screen.getByTestId('status-panel').textContent).toMatch(/^正在安装 Node\.js（解压安装包）\.\.\.\[/);
    expect((button('取消部署') as HTMLButtonElement).disabled).toBe(true);
    w.view.unmount();

    const again = await renderWizard({}, (b) => b.hold('test_network_speed'));
    fireEvent.click(button('开始部署'));
    await again.flush();
    fireEvent.click(button('取消部署'));
    await again.flush();
    expect(where()).toBe('/');
    expect(again.reported().at(-1)).toBe(54);
  });

  it('shows the CDN banner on the CDN route only, with the rate once a download reports', async () => {
    const cdn = await renderWizard({ official: fast(500), cdn: fast(3000) }, (b) => b.hold('download_to_file'));
    fireEvent.click(button('开始部署'));
    await cdn.advance(5000);
    expect(screen.getByTestId('cdn-banner').textContent).toBe(
      'CDN加速通道可达 2.9 MB/s， 比当前线路快 6倍已为您启用CDN高速通道加速下载',
    );
    expect(screen.queryByText(/实时速率/)).toBeNull();
    act(() => cdn.bridge.emit('deploy:progress', { step: 2, percent: 50, speed_kbps: 1536 }));
    expect(screen.getByText('实时速率: 1.50 MB/s')).toBeTruthy();
    expect(screen.getByTestId('download-panel').textContent).toContain('下载进度15%');
    cdn.view.unmount();

    // The official route was chosen: a reachable, fast CDN is no reason to announce it.
    const official = await renderWizard({ official: fast(5000), cdn: fast(3000) }, (b) => b.hold('download_to_file'));
    fireEvent.click(button('开始部署'));
    await official.advance(5000);
    expect(screen.getByTestId('download-panel')).toBeTruthy();
    expect(screen.queryByTestId('cdn-banner')).toBeNull();
  });

  it('ends on the failure dialog; "✕" returns to the form, "重新部署" resets the steps', async () => {
    const w = await renderWizard({}, (b) => b.fail('silent_install_openclaw', 'zip 读取失败: bad'));
    fireEvent.click(button('开始部署'));
    await w.advance(6000);
    const dialog = screen.getByRole('dialog', { name: '部署失败' });
    expect(within(dialog).getByText('部署过程中发生错误，请查看日志获取详情。')).toBeTruthy();
    expect(within(dialog).getByText('如需帮助，请联系客服人员：')).toBeTruthy();
    const contact = within(dialog).getByTestId('contact-box');
    expect(contact.textContent).toContain('800012345');
    expect(contact.textContent).toContain('法定工作日（周一到周五）: 9:00-11:50 / 13:30-18:00');
    expect(contact.textContent).toContain('法定假日（周六+周日）: 10:00-22:00（回复可能会延时）');
    expect(contact.textContent).toContain('非工作时间请先留言，客服看到后将于第一时间回复');
    expect(within(contact).getByTitle('复制QQ号').textContent).toBe(' 复制');

    fireEvent.click(within(dialog).getByTitle('关闭'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('step-3').getAttribute('data-status')).toBe('failed');
    expect(screen.getByTestId('overall-progress')).toBeTruthy();
    expect(button('开始部署')).toBeTruthy();

    fireEvent.click(button('开始部署'));
    await w.advance(6000);
    fireEvent.click(button('重新部署'));
    expect(screen.getByTestId('step-3').getAttribute('data-status')).toBe('pending');
    expect(screen.queryByTestId('overall-progress')).toBeNull();
  });

  it("shows the failed deployment's detail lines from its dialog, and npm's progress while step 3 runs", async () => {
    const w = await renderWizard({}, (b) => b.hold('silent_install_openclaw'));
    fireEvent.click(button('开始部署'));
    await w.advance(6000);
    // While npm works the step shows its newest line.
    act(() => w.bridge.emit('deploy:log', { line: 'npm install 仍在运行，已用时 15 秒...' }));
    expect(screen.getByTestId('status-detail').textContent).toMatch(/npm install 仍在运行，已用时 15 秒...$/);
    act(() =>
      w.bridge.emit('deploy:log', { line: 'npm install 输出:\nstdout: \nstderr: npm error code ECONNREFUSED' }),
    );
    w.bridge.settle('silent_install_openclaw', {
      ok: { success: false, path: '', error: '无法连接 npm 仓库 http://127.0.0.1:9 (ECONNREFUSED)' },
    });
    await w.flush();

    const dialog = screen.getByRole('dialog', { name: '部署失败' });
    expect(within(dialog).queryByTestId('deploy-log')).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: /查看日志/ }));
    const lines = within(dialog)
      .getAllByTestId('deploy-log-line')
      .map((l) => l.textContent);
    expect(lines.some((l) => l?.endsWith('npm install 输出:\nstdout: \nstderr: npm error code ECONNREFUSED'))).toBe(
      true,
    );
    expect(lines.at(-1)).toMatch(/OpenClaw 安装失败: 无法连接 npm 仓库 http:\/\/127\.0\.0\.1:9 \(ECONNREFUSED\)$/);
  });

  it("keeps the failed deployment's log reachable after its dialog was closed", async () => {
    const w = await renderWizard({}, (b) => b.fail('silent_install_openclaw', 'zip 读取失败: bad'));
    fireEvent.click(button('开始部署'));
    await w.advance(6000);
    fireEvent.click(within(screen.getByRole('dialog', { name: '部署失败' })).getByTitle('关闭'));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(button(/部署日志/));
    const dialog = screen.getByRole('dialog', { name: '部署日志' });
    const lines = within(dialog)
      .getAllByTestId('deploy-log-line')
      .map((l) => l.textContent);
    expect(lines.at(-1)).toMatch(/OpenClaw 安装失败: zip 读取失败: bad$/);
    fireEvent.click(within(dialog).getByTitle('关闭'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows the network dialog when nothing is reachable; its "✕" leaves the failure dialog', async () => {
    const w = await renderWizard({ official: down, cdn: down });
    fireEvent.click(button('开始部署'));
    await w.advance(5000);
    const dialog = screen.getByRole('dialog', { name: '网络连接异常' });
    expect(within(dialog).getByText('❌ 网络连接异常')).toBeTruthy();
    expect(within(dialog).getByText('检测到官方线路和CDN加速线路均无法访问。')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: '部署失败' })).toBeNull();
    fireEvent.click(within(dialog).getByTitle('关闭'));
    expect(screen.getByRole('dialog', { name: '部署失败' })).toBeTruthy();
  });

  it('checks the network again from the network dialog', async () => {
    const w = await renderWizard({ official: down, cdn: down });
    fireEvent.click(button('开始部署'));
    await w.advance(5000);
    w.bridge.answer('test_network_speed', fast(800));
    fireEvent.click(button(/重新检测/));
    await w.flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    await w.advance(1000);
    expect(screen.getByTestId('config-form')).toBeTruthy();
  });

  it('stops the run when the view is left', async () => {
    const w = await renderWizard({}, (b) => b.hold('test_network_speed'));
    fireEvent.click(button('开始部署'));
    await w.flush();
    w.view.unmount();
    const sent = trace(w.bridge);
    w.bridge.settle('test_network_speed', { ok: fast(100) });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(trace(w.bridge)).toEqual(sent);
  });
});

describe('the configuration step', () => {
  it('asks for provider, key, port and daemon, with the port’s status', async () => {
    const w = await renderWizard({}, (b) =>
      b.answer('check_port_available', { available: false, suggested_port: 18790 }),
    );
    await reachForm(w);
    const form = screen.getByTestId('config-form');
    expect(within(form).getByText('配置部署参数')).toBeTruthy();
    const select = within(form).getByLabelText('AI 模型 Provider') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual([
      '跳过（稍后配置）',
      '智谱 GLM',
      '通义千问',
      'DeepSeek',
      '豆包 (字节)',
    ]);
    expect(within(form).getByText('💡 可以先跳过，部署完成后在「AI模型管理」页面配置')).toBeTruthy();
    expect(within(form).getByTestId('port-status').textContent).toBe('⚠️ 已切换 18790');
    expect((within(form).getByLabelText('Gateway 端口') as HTMLInputElement).value).toBe('18790');
    expect(within(form).getByText('Linux 后台服务')).toBeTruthy();

    fireEvent.change(select, { target: { value: 'deepseek' } });
    const key = within(form).getByPlaceholderText('输入 API Key（可选，稍后配置）') as HTMLInputElement;
    expect(key.type).toBe('password');
    fireEvent.click(within(form).getByLabelText('显示 API Key'));
    expect(key.type).toBe('text');
    fireEvent.change(key, { target: { value: 'sk-9' } });

    const daemon = within(form).getByRole('switch');
    expect(daemon.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(daemon);
    expect(daemon.getAttribute('aria-checked')).toBe('false');

    fireEvent.click(within(form).getByRole('button', { name: /申请模型教程/ }));
    expect(w.bridge.callsOf('plugin:shell|open')[0].args).toEqual({ path: 'http://127.0.0.1:9/guide.html#ai-config' });

    w.bridge.answer('check_port_available', { available: true, suggested_port: 18801 });
    fireEvent.change(within(form).getByLabelText('Gateway 端口'), { target: { value: '18801' } });
    await w.flush();
    expect(within(form).getByTestId('port-status').textContent).toBe('✅ 18801 可用');

    fireEvent.click(button('确认配置并继续'));
    await w.advance(1000);
    expect(w.bridge.callsOf('run_onboard')[0].args).toMatchObject({
      authChoice: 'custom-api-key',
      apiKey: 'sk-9',
      port: 18801,
      installDaemon: false,
    });
    expect(screen.getByTestId('success-panel')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '配置AI模型' })).toBeNull();
  });

  it('says a port whose check failed is unknown, never available', async () => {
    const w = await renderWizard({}, (b) => b.fail('check_port_available', 'invalid args `port`'));
    await reachForm(w);
    expect(screen.getByTestId('port-status').textContent).toBe('❔ 18789 状态未知（检测失败）');
    fireEvent.change(screen.getByLabelText('Gateway 端口'), { target: { value: '70000' } });
    await w.flush();
    expect((screen.getByLabelText('Gateway 端口') as HTMLInputElement).value).toBe('18789');
    expect(screen.queryByText(/可用/)).toBeNull();
  });

  it('takes what the user types into the port field, Backspace included', async () => {
    const w = await renderWizard({}, (b) =>
      b.answer('check_port_available', (args: Record<string, unknown> | undefined) => ({
        available: true,
        suggested_port: args?.port,
      })),
    );
    await reachForm(w);
    const field = screen.getByLabelText('Gateway 端口') as HTMLInputElement;
    expect(field.value).toBe('18789');
    const backspaces = Array<string>(5).fill('Backspace');
    await typeKeys(field, ['End', ...backspaces], w.flush);
    // The emptied field stays empty (the default port stands for it), it is not refilled.
    expect(field.value).toBe('');
    await typeKeys(field, chars('39611'), w.flush);
    expect(field.value).toBe('39611');
    expect(w.useAppStore.getState().openclawConfig.gatewayPort).toBe(39611);
    expect(screen.getByTestId('port-status').textContent).toBe('✅ 39611 可用');
    expect(w.bridge.callsOf('check_port_available').at(-1)?.args).toEqual({ port: 39611 });
    // A port the check moves is shown as moved.
    w.bridge.answer('check_port_available', { available: false, suggested_port: 39612 });
    await typeKeys(field, ['Backspace', '0'], w.flush);
    expect(field.value).toBe('39612');
    expect(screen.getByTestId('port-status').textContent).toBe('⚠️ 已切换 39612');
  });

  it('disables both buttons while onboarding runs', async () => {
    const w = await renderWizard({}, (b) => b.hold('run_onboard'));
    await reachForm(w);
    fireEvent.click(button('确认配置并继续'));
    await w.flush();
    expect((button(/正在配置/) as HTMLButtonElement).disabled).toBe(true);
    expect((button('跳过配置') as HTMLButtonElement).disabled).toBe(true);
    act(() => w.bridge.settle('run_onboard', { ok: true }));
    await w.advance(1000);
    expect(screen.getByTestId('success-panel')).toBeTruthy();
  });

  it('says plainly when the deployment ends without a running gateway, with the cause and the log at hand', async () => {
    const cause = "Gateway 启动失败: Error: Cannot find package 'boolbase'";
    const w = await renderWizard({}, (b) =>
      b.fail('start_gateway', cause).answer('check_gateway_status', { running: false, port: 18789, pid: null }),
    );
    await reachForm(w);
    fireEvent.click(button('跳过配置'));
    await w.advance(1000);
    expect(screen.queryByTestId('success-panel')).toBeNull();
    expect(screen.queryByText(/已成功部署/)).toBeNull();
    expect(screen.queryByText('✅ Gateway 运行中')).toBeNull();
    const panel = screen.getByTestId('not-running-panel');
    expect(within(panel).getByRole('heading').textContent).toBe('OpenClaw 已安装，但 Gateway 未能启动');
    expect(within(panel).getByTestId('gateway-problem').textContent).toBe(`原因: ${cause}`);
    fireEvent.click(within(panel).getByRole('button', { name: /查看日志/ }));
    const lines = within(panel)
      .getAllByTestId('deploy-log-line')
      .map((l) => l.textContent ?? '');
    expect(lines.some((l) => l.endsWith(`启动 Gateway 失败: ${cause}`))).toBe(true);
    expect(lines.at(-1)).toMatch(/⚠️ Gateway 未运行: Gateway 启动失败/);
    fireEvent.click(within(panel).getByRole('button', { name: '打开控制台' }));
    expect(where()).toBe('/dashboard');
  });

  it.each([
    {
      name: 'installed',
      onboard: true,
      serviceInstalled: true,
      lines: ['✅ 后台服务已安装：登录系统后 OpenClaw Gateway 会自动启动，可在控制台中启动、停止或重启'],
    },
    {
      name: 'not installed, with OpenClaw’s cause and its Fix: line',
      onboard: {
        service_installed: false,
        service_error: 'Gateway service install is unavailable because systemd user services are not reachable.',
        service_fix: 'Fix: rerun without `--install-daemon` for one-shot setup.',
      },
      serviceInstalled: false,
      // The program's sentences first; the flag told as the wizard's switch; OpenClaw's words folded.
      lines: [
        '⚠️ 后台服务未安装',
        '没有后台服务时，Gateway 由本程序直接启动；注销或重启电脑后它不会自动运行，请打开控制台点击「启动服务」。',
        '如不需要后台服务，可在重新部署时关闭第 4 步的「Daemon 后台服务」开关。',
        '查看详情OpenClaw 的原因: Gateway service install is unavailable because systemd user services are not reachable.\nFix: rerun without `--install-daemon` for one-shot setup.',
      ],
      folded: true,
    },
    {
      name: 'not installed, without a cause',
      onboard: true,
      serviceInstalled: false,
      lines: [
        '⚠️ 后台服务未安装',
        '没有后台服务时，Gateway 由本程序直接启动；注销或重启电脑后它不会自动运行，请打开控制台点击「启动服务」。',
      ],
    },
  ])('says on the completion panel what became of the background service: $name', async (c) => {
    const w = await renderWizard({}, (b) =>
      b
        .answer('run_onboard', c.onboard)
        .answer('check_gateway_status', { running: true, port: 18789, pid: 7, service_installed: c.serviceInstalled }),
    );
    await reachForm(w);
    fireEvent.click(button('确认配置并继续'));
    await w.advance(1000);
    const state = within(screen.getByTestId('success-panel')).getByTestId('service-state');
    const shown = state.children.length > 0 ? [...state.children].map((p) => p.textContent) : [state.textContent];
    expect(shown).toEqual(c.lines);
    const detail = within(state).queryByTestId('error-detail') as HTMLDetailsElement | null;
    expect(detail !== null).toBe(c.folded === true);
    if (detail) {
      expect(detail.open).toBe(false);
      expect(detail.className).toContain('text-xs');
    }
  });

  it('ends on the completion panel after a skip, offering both ways to the dashboard', async () => {
    const w = await renderWizard({}, (b) => b.hold('run_doctor'));
    await reachForm(w);
    fireEvent.click(button('跳过配置'));
    await w.flush();
    expect(screen.getByTestId('health-card').textContent).toBe(
      '正在检查 OpenClaw 健康状态正在验证各组件运行状态，请稍候...已等待 0 秒',
    );
    // A long health check is never a silent card: the back end's latest line and the time waited.
    act(() => w.bridge.emit('deploy:log', { line: '正在运行 openclaw doctor...' }));
    await w.advance(15_000);
    act(() => w.bridge.emit('deploy:log', { line: '仍在等待 openclaw doctor 完成，已用时 15 秒\n第二行' }));
    await w.advance(1_000);
    expect(screen.getByTestId('wait-line-text').textContent).toBe('仍在等待 openclaw doctor 完成，已用时 15 秒');
    expect(screen.getByTestId('wait-line-time').textContent).toBe('已等待 16 秒');
    // Without any line, the page's own clock still speaks.
    await w.advance(20_000);
    expect(screen.getByTestId('wait-line-time').textContent).toBe('已等待 36 秒');
    expect(screen.queryByRole('contentinfo')).toBeNull();
    act(() => w.bridge.settle('run_doctor', { ok: [] }));
    await w.flush();
    expect(screen.getByTestId('status-panel').textContent).toBe('正在完成部署...');
    await w.advance(500);
    const panel = screen.getByTestId('success-panel');
    expect(within(panel).getByText('🎉 OpenClaw 已成功部署！')).toBeTruthy();
    expect(panel.textContent).toContain('Gateway 地址: http://127.0.0.1:18789/');
    expect(panel.textContent).toContain('Workspace: ~/.openclaw/workspace');
    expect(within(panel).getByText('✅ Gateway 运行中')).toBeTruthy();
    expect(within(panel).queryByTestId('service-problem')).toBeNull();
    fireEvent.click(within(panel).getByRole('button', { name: '配置AI模型' }));
    expect(where()).toBe('/dashboard');
  });
});
