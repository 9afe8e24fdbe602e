import '../testing/dom';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reportEvent } from '../reporting';
import { useAppStore } from '../state';
import { fakeBridge } from '../testing/fakeBridge';
import { DashboardPage } from './DashboardPage';
import { advance, endDashboardTest, flush, logLines, prepareDashboardTest, reported } from './dashboardTesting';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    providerBaseUrls: {
      ZHIPU: 'https://zhipu.test',
      TONGYI: 'https://dashscope.tongyi.test',
      DEEPSEEK: 'https://api.deepseek.test',
      DOUBAO: 'https://ark.cn-beijing.volces.test',
      SCNET: 'https://api.scnet.test',
    },
    providerRegisterUrls: { DEEPSEEK: 'https://platform.deepseek.test/sign_up' },
  };
});

vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../reporting', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../reporting')>()),
  reportEvent: vi.fn(),
}));
vi.mock('../shared/toasts', () => ({ errorToast: vi.fn(), successToast: vi.fn() }));

const FIELD_IDS: Record<string, string> = { 模型名称: 'model-name', 'API 地址': 'api-endpoint', 'API Key': 'api-key' };
const field = (label: string) => document.getElementById(FIELD_IDS[label]) as HTMLInputElement;
const message = () => screen.queryByTestId('model-message');
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

async function openModelTab() {
  render(<DashboardPage />);
  await flush();
  fireEvent.click(screen.getByRole('button', { name: 'AI模型' }));
  await flush();
  vi.mocked(reportEvent).mockClear();
}

beforeEach(prepareDashboardTest);
afterEach(endDashboardTest);

describe('recognising the configured model', () => {
  it('selects a regional Doubao host and fills the form; another card then marks Doubao as configured', async () => {
    fakeBridge.answer('get_configured_model', {
      baseUrl: 'https://ark.ap-southeast.volces.test/api/v3',
      apiKey: 'sk-saved',
      modelId: 'doubao-1.5-pro',
    });
    await openModelTab();
    expect(screen.getByTestId('provider-doubao').getAttribute('aria-pressed')).toBe('true');
    expect(field('模型名称').value).toBe('doubao-1.5-pro');
    expect(field('API 地址').value).toBe('https://ark.ap-southeast.volces.test/api/v3');
    expect(field('API Key').value).toBe('sk-saved');
    expect(field('API Key').type).toBe('password');

    fireEvent.click(screen.getByTestId('provider-deepseek'));
    expect(reported()).toEqual([61]);
    expect(screen.getByTestId('provider-doubao').textContent).toContain('已配置');
    expect(field('模型名称').value).toBe('deepseek-chat');
    expect(field('API 地址').value).toBe('https://api.deepseek.test/v1');
    expect(field('API Key').value).toBe('');

    // Back on the configured card: the saved values return.
    fireEvent.click(screen.getByTestId('provider-doubao'));
    expect(field('模型名称').value).toBe('doubao-1.5-pro');
    expect(field('API Key').value).toBe('sk-saved');
  });

  it('shows a model at an unrecognised host as a custom entry, and re-reads each time the tab shows', async () => {
    fakeBridge.answer('get_configured_model', { baseUrl: 'https://llm.other.example/v1', apiKey: 'k', modelId: 'm' });
    await openModelTab();
    expect(screen.queryByText('请先选择AI服务提供商')).toBeNull();
    expect(screen.getByTestId('provider-custom').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('provider-custom').textContent).toContain('自定义');
    expect([field('模型名称').value, field('API 地址').value, field('API Key').value]).toEqual([
      'm',
      'https://llm.other.example/v1',
      'k',
    ]);
    // Another card offers its own defaults; the custom entry is then the configured one.
    fireEvent.click(screen.getByTestId('provider-zhipu'));
    expect(field('API 地址').value).toBe('https://zhipu.test/api/paas/v4');
    expect(screen.getByTestId('provider-custom').textContent).toContain('已配置');
    fireEvent.click(screen.getByTestId('provider-custom'));
    expect(field('API 地址').value).toBe('https://llm.other.example/v1');
    fireEvent.click(screen.getByRole('button', { name: '首页' }));
    fireEvent.click(screen.getByRole('button', { name: 'AI模型' }));
    await flush();
    expect(fakeBridge.callsOf('get_configured_model')).toHaveLength(2);
  });

  it('shows a model saved at a typed address under its card again after a reopen', async () => {
    const typed = 'http://127.0.0.1:40383/v1';
    fakeBridge.answer('run_onboard', true).answer('restart_gateway', true);
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    type('API 地址', typed);
    type('API Key', 'sk-typed');
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(message()?.textContent).toBe('AI 模型配置已保存，Gateway 已重启 ✅');
    cleanup();

    // The program opened again: OpenClaw's configuration answers the saved model.
    fakeBridge.answer('get_configured_model', { baseUrl: typed, apiKey: 'sk-typed', modelId: 'deepseek-chat' });
    await openModelTab();
    expect(screen.getByTestId('provider-deepseek').getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByTestId('provider-custom')).toBeNull();
    expect([field('模型名称').value, field('API 地址').value, field('API Key').value]).toEqual([
      'deepseek-chat',
      typed,
      'sk-typed',
    ]);
    // Nothing but the card and the address is kept in the page's storage.
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-typed');
  });

  it('shows the free row and the page links of the selected provider', async () => {
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-zhipu'));
    expect(screen.getByText('个人免费使用')).toBeTruthy();
    expect(button('还没有账号？点击前往智谱GLM注册 →').disabled).toBe(true);
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    expect(screen.getByText('DeepSeek大模型服务，请先前往平台注册并获取 API Key')).toBeTruthy();
    fireEvent.click(button('还没有账号？点击前往DeepSeek注册 →'));
    await flush();
    expect(fakeBridge.callsOf('plugin:shell|open').map((c) => c.args)).toEqual([
      { path: 'https://platform.deepseek.test/sign_up' },
    ]);
  });
});

describe('the model suggestions', () => {
  it('opens on focus, toggles by the chevron, and closes 150 ms after the field loses focus', async () => {
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-scnet'));
    expect(screen.getByText('从下拉列表选择或输入自定义模型名称')).toBeTruthy();
    fireEvent.focus(field('模型名称'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['MiniMax-M2.5', 'Qwen3-235B-A22B']);
    expect(screen.getByRole('option', { name: 'MiniMax-M2.5' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByRole('option', { name: 'Qwen3-235B-A22B' }));
    expect(field('模型名称').value).toBe('Qwen3-235B-A22B');
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(button('模型列表'));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.blur(field('模型名称'));
    await act(() => vi.advanceTimersByTimeAsync(149));
    expect(screen.getByRole('listbox')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('checking the key', () => {
  it('refuses an empty key without an event, then sends the address without trailing slashes', async () => {
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    vi.mocked(reportEvent).mockClear();
    fireEvent.click(button('验证 API 连接'));
    expect(message()?.textContent).toBe('请先输入API Key');
    expect(reported()).toEqual([]);

    fakeBridge.hold('verify_api_key');
    type('API 地址', 'https://api.deepseek.test/v1///');
    type('模型名称', '');
    type('API Key', 'sk-1');
    fireEvent.click(button('验证 API 连接'));
    await flush();
    expect(reported()).toEqual([62]);
    expect(message()).toBeNull();
    expect(button('验证中...').disabled).toBe(true);
    expect(button('保存模型配置').disabled).toBe(true);
    expect(fakeBridge.callsOf('verify_api_key')[0].args).toEqual({
      baseUrl: 'https://api.deepseek.test/v1',
      apiKey: 'sk-1',
      modelId: 'deepseek-chat',
    });
    await act(async () => fakeBridge.settle('verify_api_key', { ok: 'API 验证成功 (HTTP 200)' }));
    await flush();
    expect(message()?.getAttribute('data-type')).toBe('success');
    expect(message()?.textContent).toBe('API 验证成功 (HTTP 200)');
    expect(button('验证 API 连接').disabled).toBe(false);
  });

  it.each([
    ['a green success', { ok: 'API 验证成功 (HTTP 200)' }, 'API 验证成功 (HTTP 200)'],
    ['a red refusal', { error: 'API Key 无效或已过期 (HTTP 401): bad' }, 'API Key 无效或已过期，请检查后重新输入。'],
  ])('ends %s once the checked key, address or model is edited', async (_, outcome, shown) => {
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    for (const [label, edit] of [
      ['API Key', 'sk-1x'],
      ['API 地址', 'https://api.deepseek.test/v2'],
      ['模型名称', 'deepseek-reasoner'],
    ]) {
      type('API Key', 'sk-1');
      fakeBridge.sequence('verify_api_key', outcome);
      fireEvent.click(button('验证 API 连接'));
      await flush();
      expect(message()?.textContent).toBe(shown);
      const before = field(label).value;
      type(label, edit);
      expect(message(), label).toBeNull();
      type(label, before);
    }
  });

  it('drops the answer of a check whose key was edited while it ran', async () => {
    fakeBridge.hold('verify_api_key');
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    type('API Key', 'sk-wrong');
    fireEvent.click(button('验证 API 连接'));
    await flush();
    type('API Key', 'sk-right');
    await act(async () => fakeBridge.settle('verify_api_key', { error: 'API Key 无效或已过期 (HTTP 401): bad' }));
    await flush();
    expect(message()).toBeNull();
    expect(button('验证 API 连接').disabled).toBe(false);
  });

  it.each([
    ['API 请求失败 (HTTP 402): {"error":"balance"}', 'API Key 有效，但账户余额不足。请前往 DeepSeek 平台充值后重试。'],
    ['API 请求失败 (HTTP 404): model not found', '模型 "deepseek-chat" 不存在或不可用，请检查模型名称是否正确。'],
    ['API Key 无效或已过期 (HTTP 403): denied', 'API Key 无效或已过期 (HTTP 403): denied'],
  ])('shows the message of %s', async (rejection, shown) => {
    fakeBridge.fail('verify_api_key', rejection);
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    type('模型名称', '');
    type('API Key', 'sk-1');
    fireEvent.click(button('验证 API 连接'));
    await flush();
    expect(message()?.getAttribute('data-type')).toBe('error');
    expect(message()?.textContent).toBe(shown);
  });
});

describe('saving the model', () => {
  async function fillDeepSeek(endpoint = 'https://api.deepseek.test/v1/') {
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    type('API 地址', endpoint);
    type('API Key', 'sk-new');
    vi.mocked(reportEvent).mockClear();
  }

  it('refuses without a provider or a key, reporting nothing', async () => {
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    vi.mocked(reportEvent).mockClear();
    fireEvent.click(button('保存模型配置'));
    expect(message()?.textContent).toBe('请输入API Key');
    expect(reported()).toEqual([]);
    expect(fakeBridge.callsOf('run_onboard')).toHaveLength(0);
  });

  it('onboards with the typed address and the store settings, stores the result and restarts the gateway', async () => {
    fakeBridge.answer('run_onboard', true).hold('restart_gateway');
    await fillDeepSeek();
    // The wizard's switch (on by default) does not decide: this deployment has no background service.
    useAppStore.getState().updateOpenClawConfig({ installDaemon: true });
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(reported()).toEqual([63]);
    expect(fakeBridge.callsOf('run_onboard')[0].args).toEqual({
      authChoice: 'custom-api-key',
      apiKey: 'sk-new',
      baseUrl: 'https://api.deepseek.test/v1/',
      modelId: 'deepseek-chat',
      compatibility: 'openai',
      port: 18789,
      installDaemon: false,
      openclawBin: null,
    });
    expect(message()?.textContent).toBe('配置已保存，正在重启 Gateway...');
    expect(button('保存并重启中...').disabled).toBe(true);
    expect(useAppStore.getState().openclawConfig).toMatchObject({
      authChoice: 'custom-api-key',
      apiKey: 'sk-new',
      customBaseUrl: 'https://api.deepseek.test/v1/',
      customModelId: 'deepseek-chat',
      customCompatibility: 'openai',
    });
    expect(fakeBridge.callsOf('restart_gateway')[0].args).toEqual({ openclawBin: null });
    // The same port as configured: nothing is stopped beforehand.
    expect(fakeBridge.callsOf('stop_gateway')).toHaveLength(0);
    await act(async () => fakeBridge.settle('restart_gateway', { ok: true }));
    await flush();
    expect(message()?.textContent).toBe('AI 模型配置已保存，Gateway 已重启 ✅');
    expect(button('保存模型配置').disabled).toBe(false);
  });

  it.each([
    [true, { running: true, port: 18789, pid: null, service_installed: true }, true],
    [false, { running: true, port: 18789, pid: null, service_installed: true }, true],
    [true, { running: true, port: 18789, pid: null, service_installed: false }, false],
  ])('passes the deployment’s own daemon choice (switch %s, status %j)', async (sw, status, expected) => {
    fakeBridge.answer('run_onboard', true).answer('restart_gateway', true).answer('check_gateway_status', status);
    await fillDeepSeek();
    useAppStore.getState().updateOpenClawConfig({ installDaemon: sw });
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(fakeBridge.callsOf('run_onboard')[0].args?.installDaemon).toBe(expected);
  });

  it('onboards without the background service when the status check before the save fails', async () => {
    fakeBridge.answer('run_onboard', true).answer('restart_gateway', true);
    await fillDeepSeek();
    useAppStore.getState().updateOpenClawConfig({ installDaemon: true });
    fakeBridge.fail('check_gateway_status', '状态检测失败');
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(fakeBridge.callsOf('run_onboard')[0].args?.installDaemon).toBe(false);
  });

  it.each([
    [
      'a saved model',
      (b: typeof fakeBridge) => b.answer('run_onboard', true),
      'AI 模型配置已保存，Gateway 已重启 ✅',
      null,
    ],
    [
      'a failed restart after the save',
      (b: typeof fakeBridge) => b.answer('run_onboard', true).fail('restart_gateway', 'Gateway 未应答'),
      '配置已保存，但 Gateway 重启失败，请手动重启服务原因: Gateway 未应答',
      null,
    ],
    // What failed to save is still true after any restart.
    [
      'a failed save',
      (b: typeof fakeBridge) => b.fail('run_onboard', 'onboard 失败: bad key'),
      '保存失败: onboard 失败: bad key',
      '保存失败: onboard 失败: bad key',
    ],
  ])('the outcome of %s after a later restart from the home tab', async (_, script, shown, afterRestart) => {
    script(fakeBridge);
    await fillDeepSeek();
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(message()?.textContent).toBe(shown);
    fakeBridge.answer('restart_gateway', true);
    fireEvent.click(screen.getByRole('button', { name: '首页' }));
    fireEvent.click(screen.getByRole('link', { name: '重启服务' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'AI模型' }));
    await flush();
    expect(message()?.textContent ?? null).toBe(afterRestart);
  });

  it.each([
    [
      'a failed restart',
      (b: typeof fakeBridge) =>
        b.answer('run_onboard', true).fail('restart_gateway', '端口 18789 已被其他程序占用: node (pid 42)'),
      'warning',
      '配置已保存，但 Gateway 重启失败，请手动重启服务原因: 端口 18789 已被其他程序占用: node (pid 42)',
    ],
    [
      'a failed onboarding',
      (b: typeof fakeBridge) => b.fail('run_onboard', 'onboard 失败: bad key'),
      'error',
      '保存失败: onboard 失败: bad key',
    ],
  ])('reports %s', async (_, script, kind, text) => {
    script(fakeBridge);
    await fillDeepSeek();
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(message()?.getAttribute('data-type')).toBe(kind);
    expect(message()?.textContent).toBe(text);
    // The form keeps what was typed.
    expect(field('API Key').value).toBe('sk-new');
  });

  it.each([
    [
      'saved',
      (b: typeof fakeBridge) => b.answer('run_onboard', true),
      ['success: AI 模型配置已保存（deepseek-chat，https://api.deepseek.test/v1/），Gateway 已重启'],
    ],
    [
      'saved, the restart failed',
      (b: typeof fakeBridge) => b.answer('run_onboard', true).fail('restart_gateway', 'Gateway 未应答'),
      [
        'warning: AI 模型配置已保存（deepseek-chat，https://api.deepseek.test/v1/），但 Gateway 重启失败: Gateway 未应答',
      ],
    ],
    [
      'failed',
      (b: typeof fakeBridge) => b.fail('run_onboard', '配置失败: 写入配置文件失败'),
      ['error: AI 模型配置保存失败: 配置失败: 写入配置文件失败'],
    ],
  ])('leaves the outcome of a save in the log: %s', async (_, script, lines) => {
    script(fakeBridge);
    await fillDeepSeek();
    const before = logLines().length;
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(logLines().slice(before)).toEqual(lines);
  });

  it('writes nothing to the log for a save refused before it began', async () => {
    await openModelTab();
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    const before = logLines();
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(logLines()).toEqual(before);
  });

  it.each([
    // Today's text: the provider's own words only; the page says what they mean first.
    [
      'OpenClaw 配置失败: Authentication failed (provider returned HTTP 401). Run `openclaw models auth login` to fix.',
      '保存失败: API Key 无效（服务商返回 HTTP 401）',
    ],
    // The back end's own sentence first: shown as it is, the rest folded.
    [
      'API Key 无效（服务商返回 HTTP 403）\n\nAuthentication failed (provider returned HTTP 403)',
      '保存失败: API Key 无效（服务商返回 HTTP 403）',
    ],
  ])('says first that the provider refused the key: %s', async (text, sentence) => {
    fakeBridge.fail('run_onboard', text);
    await fillDeepSeek();
    fireEvent.click(button('保存模型配置'));
    await flush();
    const box = message() as HTMLElement;
    expect(box.querySelector('p')?.textContent).toBe(sentence);
    const detail = box.querySelector('details') as HTMLDetailsElement;
    expect(detail.open).toBe(false);
    expect(detail.textContent).toContain('Authentication failed');
    expect(logLines().at(-1)).toContain(`error: AI 模型配置保存失败: ${sentence.replace('保存失败: ', '')}`);
  });

  it('says under the save button what the save waits for, and for how long', async () => {
    fakeBridge.hold('run_onboard');
    await fillDeepSeek();
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(screen.getByTestId('model-save-wait-time').textContent).toBe('已等待 0 秒');
    act(() => fakeBridge.emit('deploy:log', { line: '正在运行 openclaw onboard...' }));
    await advance(15_000);
    expect(screen.getByTestId('model-save-wait-text').textContent).toBe('正在运行 openclaw onboard...');
    act(() => fakeBridge.emit('deploy:log', { line: 'openclaw onboard 仍在运行，已用时 15 秒' }));
    await advance(1_000);
    expect(screen.getByTestId('model-save-wait-text').textContent).toBe('openclaw onboard 仍在运行，已用时 15 秒');
    expect(screen.getByTestId('model-save-wait-time').textContent).toBe('已等待 16 秒');
    await act(async () => fakeBridge.settle('run_onboard', { ok: true }));
    await flush();
    expect(screen.queryByTestId('model-save-wait')).toBeNull();
    // The listener goes with the wait.
    expect(fakeBridge.listenerCount('deploy:log')).toBe(0);
  });

  it('resumes the paused status poll, since the restart starts the gateway', async () => {
    fakeBridge.answer('run_onboard', true);
    render(<DashboardPage />);
    await flush();
    fireEvent.click(screen.getByTestId('gateway-card')); // stop
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'AI模型' }));
    fireEvent.click(screen.getByTestId('provider-deepseek'));
    type('API Key', 'sk-new');
    fireEvent.click(button('保存模型配置'));
    await flush();
    const checks = fakeBridge.callsOf('check_gateway_status').length;
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fakeBridge.callsOf('check_gateway_status')).toHaveLength(checks + 1);
  });

  it('keeps the port the configuration holds now, not the one the store remembers from the wizard', async () => {
    // A port set with OpenClaw's own command line after the wizard.
    fakeBridge.answer('run_onboard', true).answer('restart_gateway', true).answer('get_config_gateway_port', 19123);
    await fillDeepSeek();
    useAppStore.getState().updateOpenClawConfig({ gatewayPort: 18789 });
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(fakeBridge.callsOf('run_onboard')[0].args?.port).toBe(19123);
    expect(fakeBridge.callsOf('stop_gateway')).toHaveLength(0);
  });

  it('passes the store’s port when the configuration names none, and shows a failed onboarding', async () => {
    fakeBridge.fail('run_onboard', 'OpenClaw 未能保存配置').fail('get_config_gateway_port', 'no config');
    await fillDeepSeek();
    useAppStore.getState().updateOpenClawConfig({ gatewayPort: 18800 });
    fireEvent.click(button('保存模型配置'));
    await flush();
    expect(fakeBridge.callsOf('run_onboard')[0].args?.port).toBe(18800);
    expect(message()?.textContent).toBe('保存失败: OpenClaw 未能保存配置');
  });
});
