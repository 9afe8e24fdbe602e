import { afterEach, describe, expect, it } from 'vitest';
import { TEST_PROVIDER_HOSTS } from './dashboardTesting';
import { keyCheckFailureMessage } from './keyCheck';
import {
  CUSTOM_PROVIDER_ID,
  buildAiProviders,
  buildProviderHostKeys,
  configuredProviderId,
  detectProviderFromUrl,
  providerOrigin,
} from './providers';
import { SAVED_PROVIDER_STORAGE_KEY, noteSavedProvider } from './providersSaved';

const NO_PAGES = { registerUrls: {}, apiKeyUrls: {} };

describe('AI_PROVIDERS', () => {
  it('builds each endpoint from the host setting and the row path', () => {
    const providers = buildAiProviders({ ...TEST_PROVIDER_HOSTS, DEEPSEEK: 'api.deepseek.test/' }, NO_PAGES);
    expect(providers.map((p) => [p.id, p.defaultEndpoint, p.defaultModel])).toEqual([
      ['zhipu', 'https://zhipu.test/api/paas/v4', 'glm-5'],
      ['tongyi', 'https://dashscope.tongyi.test/compatible-mode/v1', 'qwen-plus'],
      ['deepseek', 'https://api.deepseek.test/v1', 'deepseek-chat'],
      ['doubao', 'https://ark.cn-beijing.volces.test/api/v3', 'doubao-pro-32k'],
      ['scnet', 'https://api.scnet.test/api/llm/v1', 'MiniMax-M2.5'],
    ]);
    expect(providers.every((p) => p.authChoice === 'custom-api-key' && p.compatibility === 'openai')).toBe(true);
    expect(providers.filter((p) => p.free).map((p) => p.id)).toEqual(['zhipu']);
    expect(providers.find((p) => p.id === 'scnet')?.modelSuggestions).toEqual(['MiniMax-M2.5', 'Qwen3-235B-A22B']);
  });

  it('takes the second host setting of a provider and leaves unconfigured ones empty', () => {
    const providers = buildAiProviders({ QWEN: 'http://127.0.0.1:9000' }, NO_PAGES);
    expect(providers.find((p) => p.id === 'tongyi')?.defaultEndpoint).toBe('http://127.0.0.1:9000/compatible-mode/v1');
    expect(providers.find((p) => p.id === 'zhipu')?.defaultEndpoint).toBe('');
    expect(providerOrigin('  ')).toBe('');
  });

  it('reads the sign-up and key pages by the upper-case id', () => {
    const providers = buildAiProviders(TEST_PROVIDER_HOSTS, {
      registerUrls: { ZHIPU: 'https://zhipu.test/register' },
      apiKeyUrls: { ZHIPU: 'https://zhipu.test/keys' },
    });
    expect(providers[0]).toMatchObject({
      registerUrl: 'https://zhipu.test/register',
      apiKeyUrl: 'https://zhipu.test/keys',
    });
    expect(providers[1]).toMatchObject({ registerUrl: '', apiKeyUrl: '' });
  });
});

describe('detectProviderFromUrl', () => {
  const keys = buildProviderHostKeys(buildAiProviders(TEST_PROVIDER_HOSTS, NO_PAGES));

  it('keys regional providers by their parent domain', () => {
    expect(keys.map((k) => k.key)).toEqual([
      'zhipu.test',
      'dashscope.tongyi.test',
      'api.deepseek.test',
      'volces.test',
      'api.scnet.test',
    ]);
  });

  it.each([
    ['https://zhipu.test/api/paas/v4', 'zhipu'],
    ['https://ark.ap-southeast.volces.test/api/v3/', 'doubao'],
    ['https://api.deepseek.test', 'deepseek'],
    ['https://API.DEEPSEEK.TEST/v1', null],
    ['https://other.example/v1', null],
    ['', null],
  ])('%s is %s', (address, id) => {
    expect(detectProviderFromUrl(address, keys)).toBe(id);
  });

  it('never matches a provider whose host is not configured', () => {
    const partial = buildProviderHostKeys(buildAiProviders({ SCNET: 'https://api.scnet.test' }, NO_PAGES));
    expect(detectProviderFromUrl('https://anything.example/v1', partial)).toBeNull();
    expect(detectProviderFromUrl('https://api.scnet.test/api/llm/v1', partial)).toBe('scnet');
  });

  it('keeps an address host whole, since it has no parent domain', () => {
    const local = buildProviderHostKeys(buildAiProviders({ DOUBAO: 'http://127.0.0.1:8123' }, NO_PAGES));
    expect(local.find((k) => k.id === 'doubao')?.key).toBe('127.0.0.1:8123');
  });
});

describe('the key check message table', () => {
  it.each([
    ['API 请求失败 (HTTP 402): {}', 'API Key 有效，但账户余额不足。请前往 DeepSeek 平台充值后重试。'],
    ['API 请求失败 (HTTP 400): Insufficient Balance', 'API Key 有效，但账户余额不足。请前往 DeepSeek 平台充值后重试。'],
    ['API Key 无效或已过期 (HTTP 401): bad', 'API Key 无效或已过期，请检查后重新输入。'],
    ['API 请求失败 (HTTP 400): Invalid API key given', 'API Key 无效或已过期，请检查后重新输入。'],
    ['API 请求失败 (HTTP 400): Authentication required', 'API Key 无效或已过期，请检查后重新输入。'],
    ['API 请求失败 (HTTP 404): not found', '模型 "deepseek-chat" 不存在或不可用，请检查模型名称是否正确。'],
    ['API 请求失败 (HTTP 429): slow down', '请求频率过高，请稍后再试。'],
    // A number in the echoed body counts too, and 402 is looked for first.
    [
      'API 请求失败 (HTTP 500): upstream said 401 then 402',
      'API Key 有效，但账户余额不足。请前往 DeepSeek 平台充值后重试。',
    ],
    ['API Key 无效或已过期 (HTTP 403): forbidden', 'API Key 无效或已过期 (HTTP 403): forbidden'],
    ['连接失败: error sending request', '连接失败: error sending request'],
  ])('%s', (text, message) => {
    expect(keyCheckFailureMessage(text, 'DeepSeek', 'deepseek-chat')).toBe(message);
  });
});

describe('the card a configured model is shown under', () => {
  const providers = buildAiProviders(TEST_PROVIDER_HOSTS, NO_PAGES);
  const keys = buildProviderHostKeys(providers);
  const typed = 'http://127.0.0.1:40383/v1';
  afterEach(() => localStorage.removeItem(SAVED_PROVIDER_STORAGE_KEY));

  it.each([
    // [what the page remembers (address, card), the configured address, the card shown]
    [
      'the card its address names comes before the remembered one',
      [typed, 'deepseek'],
      'https://zhipu.test/api/paas/v4',
      'zhipu',
    ],
    ['a remembered card for the very address', [typed, 'deepseek'], typed, 'deepseek'],
    [
      'a remembered card of another address is not applied',
      [typed, 'deepseek'],
      'http://127.0.0.1:40384/v1',
      CUSTOM_PROVIDER_ID,
    ],
    ['a remembered card that is no card of the table', [typed, 'openai'], typed, CUSTOM_PROVIDER_ID],
    ['nothing remembered', null, typed, CUSTOM_PROVIDER_ID],
  ] as const)('%s', (_name, saved, baseUrl, shown) => {
    // The address its host names is remembered with another card, as after a save from that card.
    if (saved) noteSavedProvider(saved[0], saved[1]);
    if (saved && baseUrl.startsWith('https://zhipu.test')) noteSavedProvider(baseUrl, saved[1]);
    expect(configuredProviderId({ baseUrl, modelId: 'm' }, keys, providers)).toBe(shown);
  });

  it('reads a damaged memory as none', () => {
    localStorage.setItem(SAVED_PROVIDER_STORAGE_KEY, '{"baseUrl":');
    expect(configuredProviderId({ baseUrl: typed, modelId: 'm' }, keys, providers)).toBe(CUSTOM_PROVIDER_ID);
  });
});
