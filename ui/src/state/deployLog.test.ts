// The last deployment's lines across a restart of the page, their bounds, and the masking of
// secrets in everything the page logs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEPLOY_LOG_STORAGE_KEY } from './deployLogStorage';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

/** The page's state modules as a fresh start of the page loads them. */
async function restart() {
  vi.resetModules();
  const store = await import('./appStore');
  const mask = await import('./secretMask');
  return { ...store, ...mask };
}

const unstamped = (lines: readonly string[]) => lines.map((l) => l.replace(/^\[\d\d:\d\d:\d\d\] /, ''));

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the deployment log across a restart', () => {
  it('keeps the last deployment whole, its line breaks included, and a new deployment replaces it', async () => {
    const first = await restart();
    first.useAppStore.getState().clearDeployLogs();
    first.useAppStore.getState().addDeployLog('正在安装 OpenClaw 依赖 (npm install --production)...');
    first.useAppStore.getState().addDeployLog('npm install 输出:\nstdout: \nstderr: npm error code ECONNREFUSED');
    // The page may close before the gathered write is due.
    window.dispatchEvent(new Event('pagehide'));

    const second = await restart();
    const s = second.useAppStore.getState();
    expect(unstamped(s.deployLogs)).toEqual([
      '正在安装 OpenClaw 依赖 (npm install --production)...',
      'npm install 输出:\nstdout: \nstderr: npm error code ECONNREFUSED',
    ]);
    expect(s.deployLogStartedAt).toMatch(/^\d{4}\/\d{1,2}\/\d{1,2} \d\d:\d\d:\d\d$/);

    s.clearDeployLogs();
    const third = await restart();
    expect(third.useAppStore.getState().deployLogs).toEqual([]);
  });

  it('writes a talkative deployment in gathered writes, bounded in lines and size', async () => {
    vi.useFakeTimers();
    const { useAppStore, MAX_DEPLOY_LOG_LINES } = await restart();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    useAppStore.getState().clearDeployLogs();
    setItem.mockClear();
    const long = 'x'.repeat(10_000);
    for (let i = 0; i < 700; i++) useAppStore.getState().addDeployLog(`${i} ${long}`);
    expect(setItem).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(setItem).toHaveBeenCalledTimes(1);
    setItem.mockRestore();

    const stored = localStorage.getItem(DEPLOY_LOG_STORAGE_KEY) ?? '';
    expect(stored.length).toBeLessThanOrEqual(256 * 1024);
    // In memory: the last 500 lines, each cut; stored: the newest that fit, the last one included.
    const lines = useAppStore.getState().deployLogs;
    expect(lines).toHaveLength(MAX_DEPLOY_LOG_LINES);
    expect(lines.every((l) => l.length <= 4000)).toBe(true);
    const back = (await restart()).useAppStore.getState().deployLogs;
    expect(back.length).toBeGreaterThan(0);
    expect(back.length).toBeLessThan(MAX_DEPLOY_LOG_LINES);
    expect(back.at(-1)).toBe(lines.at(-1));
  });

  it('starts empty from a stored value that is not its own', async () => {
    const cases: Array<[string, string]> = [
      ['not JSON', '{"v":1,"lines":['],
      ['another version', JSON.stringify({ v: 2, lines: ['a'] })],
      ['no list', JSON.stringify({ v: 1, lines: 'a' })],
      ['far too large', JSON.stringify({ v: 1, lines: ['y'.repeat(600 * 1024)] })],
    ];
    for (const [name, text] of cases) {
      localStorage.setItem(DEPLOY_LOG_STORAGE_KEY, text);
      expect((await restart()).useAppStore.getState().deployLogs, name).toEqual([]);
    }
    // Entries that are not texts are left out; over-long ones are cut.
    localStorage.setItem(
      DEPLOY_LOG_STORAGE_KEY,
      JSON.stringify({ v: 1, startedAt: 7, lines: [1, 'ok', 'z'.repeat(5000)] }),
    );
    const s = (await restart()).useAppStore.getState();
    expect(s.deployLogs.map((l) => l.length)).toEqual([2, 4000]);
    expect(s.deployLogStartedAt).toBe('');
  });
});

describe('secrets in the logs', () => {
  it.each([
    ['eight ASCII characters', 'sk-8char', true],
    ['seven ASCII characters', 'sk-7cha', false],
    // Characters, not bytes or UTF-16 units, count.
    ['eight characters of twelve bytes', 'ключ-123', true],
    ['seven characters of fourteen UTF-16 units', '🔑🔑🔑🔑🔑🔑🔑', false],
  ])('remembers and masks a key of %s only from eight characters on', async (_, key, masked) => {
    const { rememberSecret, maskSecrets, useAppStore } = await restart();
    rememberSecret(key);
    expect(maskSecrets(`onboard 失败: key ${key} refused`)).toBe(
      masked ? 'onboard 失败: key *** refused' : `onboard 失败: key ${key} refused`,
    );
    useAppStore.getState().addDeployLog(`verify ${key}`);
    expect(useAppStore.getState().deployLogs.at(-1)).toMatch(masked ? / verify \*\*\*$/ : ` verify ${key}`);
  });

  it('masks the keys the page has handled and every place a secret is written', async () => {
    const { useAppStore, rememberSecret, maskSecrets } = await restart();
    rememberSecret('sk-wizard-key-123456');
    // A key saved in the dashboard is remembered by the save itself.
    useAppStore.getState().updateOpenClawConfig({ apiKey: 'dash-key-abcdef' });
    rememberSecret('abc'); // too short to be taken for a secret
    // The shorter key is remembered first: masking it first would leave the longer one's tail.
    rememberSecret('sk-abc-lo');
    rememberSecret('sk-abc-longer');
    const cases: Array<[string, string]> = [
      ['onboard 失败: key sk-wizard-key-123456 refused', 'onboard 失败: key *** refused'],
      ['verify dash-key-abcdef then dash-key-abcdef', 'verify *** then ***'],
      ['http://127.0.0.1:18789/#token=0123456789abcdef', 'http://127.0.0.1:18789/#token=***'],
      ['GET /x?token=t0k3n&y=1', 'GET /x?token=***&y=1'],
      ['Authorization: Bearer abc.def-ghi', 'Authorization: Bearer ***'],
      ['openclaw onboard --custom-api-key k-777 --mode local', 'openclaw onboard --custom-api-key *** --mode local'],
      ['{"apiKey": "zzz", "token":"tok"}', '{"apiKey": "***", "token":"***"}'],
      ['abc stays, as do 令牌 and token words', 'abc stays, as do 令牌 and token words'],
      ['key sk-abc-longer and key sk-abc-lo', 'key *** and key ***'],
      ['abc and 1 stay', 'abc and 1 stay'],
    ];
    for (const [text, masked] of cases) expect(maskSecrets(text), text).toBe(masked);

    useAppStore.getState().clearDeployLogs();
    useAppStore.getState().addDeployLog('配置警告: sk-wizard-key-123456 无效');
    useAppStore.getState().addLog('error', 'onboard 失败: dash-key-abcdef');
    window.dispatchEvent(new Event('pagehide'));
    expect(unstamped(useAppStore.getState().deployLogs)).toEqual(['配置警告: *** 无效']);
    expect(useAppStore.getState().logs[0].message).toBe('onboard 失败: ***');
    const stored = localStorage.getItem(DEPLOY_LOG_STORAGE_KEY) ?? '';
    expect(stored).not.toContain('sk-wizard-key-123456');
    expect(stored).toContain('***');
  });
});
