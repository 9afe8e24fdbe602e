// The model providers of the dashboard's AI tab. Their hosts are settings the shell hands the
// page (the same settings the wizard reads); their sign-up and key pages are page settings.
import { injectedSettings } from '../settings';
import { PROVIDER_BASE_URLS } from '../state';
import { savedProviderFor } from './providersSaved';

type RowId = 'zhipu' | 'tongyi' | 'deepseek' | 'doubao' | 'scnet';
/** "custom": a configured model that belongs to none of the cards. */
export type ProviderId = RowId | 'custom';
export const CUSTOM_PROVIDER_ID = 'custom';

export interface AiProvider {
  id: ProviderId;
  name: string;
  logo: string;
  free: boolean;
  defaultModel: string;
  /** The provider's host followed by its API path, no trailing "/"; empty when the host is not configured. */
  defaultEndpoint: string;
  description: string;
  authChoice: 'custom-api-key';
  compatibility: 'openai';
  /** The provider's sign-up page; empty when not configured. */
  registerUrl: string;
  /** The provider's console page for API keys; empty when not configured. */
  apiKeyUrl: string;
  modelSuggestions?: readonly string[];
}

interface ProviderRow {
  id: RowId;
  name: string;
  logo: string;
  free: boolean;
  defaultModel: string;
  path: string;
  description: string;
  /** Setting names of the host, the first configured one wins. */
  hostSettings: readonly string[];
  /** The host key matches any host under the parent domain (its last two labels). */
  matchParentDomain?: boolean;
  modelSuggestions?: readonly string[];
}

const ROWS: readonly ProviderRow[] = [
  {
    id: 'zhipu',
    name: '智谱GLM',
    logo: '/assets/ai-logos/zhipu.png',
    free: true,
    defaultModel: 'glm-5',
    path: '/api/paas/v4',
    description: '部分大模型个人免费使用，节省费用的同时还能保证较好的使用体验',
    hostSettings: ['ZHIPU'],
  },
  {
    id: 'tongyi',
    name: '通义千问',
    logo: '/assets/ai-logos/tongyiqianwen.png',
    free: false,
    defaultModel: 'qwen-plus',
    path: '/compatible-mode/v1',
    description: '阿里云通义千问大模型服务',
    hostSettings: ['TONGYI', 'QWEN'],
  },
  {
    id: 'deepseek',
    name: 'DeepSeek',
    logo: '/assets/ai-logos/deepseek.png',
    free: false,
    defaultModel: 'deepseek-chat',
    path: '/v1',
    description: 'DeepSeek大模型服务',
    hostSettings: ['DEEPSEEK'],
  },
  {
    id: 'doubao',
    name: 'Doubao',
    logo: '/assets/ai-logos/doubao.png',
    free: false,
    defaultModel: 'doubao-pro-32k',
    path: '/api/v3',
    description: '字节跳动豆包大模型服务',
    hostSettings: ['DOUBAO'],
    matchParentDomain: true,
  },
  {
    id: 'scnet',
    name: '中科智能',
    logo: '/assets/ai-logos/scnet.png',
    free: false,
    defaultModel: 'MiniMax-M2.5',
    path: '/api/llm/v1',
    description: '中国科技网科学智能计算平台，提供多种大模型API服务',
    hostSettings: ['SCNET'],
    modelSuggestions: ['MiniMax-M2.5', 'Qwen3-235B-A22B'],
  },
];

/** Where the provider's pages come from: the shell's object, else the page build's settings. */
export interface ProviderPageSettings {
  registerUrls: Readonly<Record<string, string>>;
  apiKeyUrls: Readonly<Record<string, string>>;
}

function textRecord(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (value && typeof value === 'object')
    for (const [k, v] of Object.entries(value as Record<string, unknown>)) if (typeof v === 'string') out[k] = v;
  return out;
}

function buildEnv(): Record<string, unknown> {
  return ((import.meta as unknown as { env?: Record<string, unknown> }).env ?? {}) as Record<string, unknown>;
}

/** Page addresses per upper-case provider id: `providerRegisterUrls`/`providerApiKeyUrls` of the shell, else VITE_PROVIDER_<ID>_REGISTER_URL / _API_KEY_URL. */
export function readProviderPageSettings(): ProviderPageSettings {
  const injected = injectedSettings();
  const registerUrls = textRecord(injected.providerRegisterUrls);
  const apiKeyUrls = textRecord(injected.providerApiKeyUrls);
  const env = buildEnv();
  for (const row of ROWS) {
    const key = row.hostSettings[0];
    const reg = env[`VITE_PROVIDER_${key}_REGISTER_URL`];
    const api = env[`VITE_PROVIDER_${key}_API_KEY_URL`];
    if (!registerUrls[key] && typeof reg === 'string') registerUrls[key] = reg;
    if (!apiKeyUrls[key] && typeof api === 'string') apiKeyUrls[key] = api;
  }
  return { registerUrls, apiKeyUrls };
}

/** A host setting as an origin without trailing "/": "open.example" becomes "https://open.example". */
export function providerOrigin(setting: string | undefined): string {
  const value = (setting ?? '').trim().replace(/\/+$/, '');
  if (value === '') return '';
  return /^https?:\/\//i.test(value) ? value : `https://${value}`;
}

function firstConfigured(names: readonly string[], hosts: Readonly<Record<string, string>>): string {
  for (const name of names) {
    const origin = providerOrigin(hosts[name]);
    if (origin) return origin;
  }
  return '';
}

export function buildAiProviders(
  hosts: Readonly<Record<string, string>> = PROVIDER_BASE_URLS,
  pages: ProviderPageSettings = readProviderPageSettings(),
): readonly AiProvider[] {
  return ROWS.map((row) => {
    const origin = firstConfigured(row.hostSettings, hosts);
    const key = row.hostSettings[0];
    const provider: AiProvider = {
      id: row.id,
      name: row.name,
      logo: row.logo,
      free: row.free,
      defaultModel: row.defaultModel,
      defaultEndpoint: origin ? `${origin}${row.path}` : '',
      description: row.description,
      authChoice: 'custom-api-key',
      compatibility: 'openai',
      registerUrl: pages.registerUrls[key] ?? '',
      apiKeyUrl: pages.apiKeyUrls[key] ?? '',
    };
    if (row.modelSuggestions) provider.modelSuggestions = row.modelSuggestions;
    return provider;
  });
}

const IPV4 = /^\d+(\.\d+){3}$/;

/** The text a base address is recognised by: the endpoint's host, or its parent domain for a regional provider. */
function hostKey(provider: AiProvider, matchParentDomain: boolean): string {
  if (!provider.defaultEndpoint) return '';
  let url: URL;
  try {
    url = new URL(provider.defaultEndpoint);
  } catch {
    return '';
  }
  if (!matchParentDomain) return url.host;
  const labels = url.hostname.split('.');
  // An address or a single name has no parent domain to share.
  if (labels.length <= 2 || IPV4.test(url.hostname) || url.hostname.startsWith('[')) return url.host;
  return labels.slice(-2).join('.');
}

/** Host keys in the order of the providers; a provider without a configured host has none. */
export function buildProviderHostKeys(
  providers: readonly AiProvider[],
): ReadonlyArray<{ id: ProviderId; key: string }> {
  return providers.map((p) => ({
    id: p.id,
    key: hostKey(p, ROWS.find((r) => r.id === p.id)?.matchParentDomain === true),
  }));
}

export const AI_PROVIDERS: readonly AiProvider[] = buildAiProviders();
export const PROVIDER_HOST_KEYS = buildProviderHostKeys(AI_PROVIDERS);

/**
 * The provider whose host key occurs in the address (plain, case-sensitive substring), first in
 * table order; nothing when none occurs. A provider whose host is not configured matches nothing.
 */
export function detectProviderFromUrl(
  address: string,
  keys: ReadonlyArray<{ id: ProviderId; key: string }> = PROVIDER_HOST_KEYS,
): ProviderId | null {
  for (const { id, key } of keys) if (key !== '' && address.includes(key)) return id;
  return null;
}

export function providerById(
  id: ProviderId | null,
  providers: readonly AiProvider[] = AI_PROVIDERS,
): AiProvider | undefined {
  return id === null ? undefined : providers.find((p) => p.id === id);
}

/** The model configured in OpenClaw, as the AI tab reads it. */
export interface ConfiguredAddress {
  baseUrl: string;
  modelId: string;
}

/**
 * The card a configured model belongs to: the provider its address names, else the card it was
 * saved with from this page, else the custom entry.
 */
export function configuredProviderId(
  model: ConfiguredAddress,
  keys: ReadonlyArray<{ id: ProviderId; key: string }> = PROVIDER_HOST_KEYS,
  providers: readonly AiProvider[] = AI_PROVIDERS,
): ProviderId {
  const detected = detectProviderFromUrl(model.baseUrl, keys);
  if (detected) return detected;
  const saved = savedProviderFor(model.baseUrl);
  const row = providers.find((p) => p.id === saved);
  return row ? row.id : CUSTOM_PROVIDER_ID;
}

/** The custom entry for a model at an address none of the cards has: its own address and model. */
export function customProvider(model: ConfiguredAddress): AiProvider {
  return {
    id: CUSTOM_PROVIDER_ID,
    name: '自定义',
    logo: '',
    free: false,
    defaultModel: model.modelId,
    defaultEndpoint: model.baseUrl,
    description: '当前配置使用的自定义 API 地址',
    authChoice: 'custom-api-key',
    compatibility: 'openai',
    registerUrl: '',
    apiKeyUrl: '',
  };
}
