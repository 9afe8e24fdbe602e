// The provider choices of the configuration step. Each base address is the provider's host (a
// setting shared with the dashboard's provider table) followed by the path below.
import { PROVIDER_BASE_URLS } from '../state';

export interface DeployProviderPreset {
  id: string;
  name: string;
  authChoice: string;
  /** Setting names of the provider's host, first found wins; none for "skip". */
  hostSettings: readonly string[];
  basePath?: string;
  modelId?: string;
  compatibility?: string;
}

export const DEPLOY_PROVIDER_PRESETS: readonly DeployProviderPreset[] = [
  { id: 'skip', name: '跳过（稍后配置）', authChoice: 'skip', hostSettings: [] },
  {
    id: 'zhipu',
    name: '智谱 GLM',
    authChoice: 'custom-api-key',
    hostSettings: ['ZHIPU'],
    basePath: '/api/paas/v4',
    modelId: 'glm-5',
    compatibility: 'openai',
  },
  {
    id: 'qwen',
    name: '通义千问',
    authChoice: 'custom-api-key',
    hostSettings: ['QWEN', 'TONGYI'],
    basePath: '/compatible-mode/v1',
    modelId: 'qwen-plus',
    compatibility: 'openai',
  },
  {
    id: 'deepseek',
    name: 'DeepSeek',
    authChoice: 'custom-api-key',
    hostSettings: ['DEEPSEEK'],
    basePath: '/v1',
    modelId: 'deepseek-chat',
    compatibility: 'openai',
  },
  {
    id: 'doubao',
    name: '豆包 (字节)',
    authChoice: 'custom-api-key',
    hostSettings: ['DOUBAO'],
    basePath: '/api/v3',
    modelId: 'doubao-pro-32k',
    compatibility: 'openai',
  },
];

export function presetById(id: string): DeployProviderPreset | undefined {
  return DEPLOY_PROVIDER_PRESETS.find((p) => p.id === id);
}

/**
 * The preset's base address: its host setting (an origin such as https://open.bigmodel.cn) and its
 * path; null for a preset without one or whose host is not configured.
 */
export function presetBaseUrl(
  preset: DeployProviderPreset,
  hosts: Readonly<Record<string, string>> = PROVIDER_BASE_URLS,
): string | null {
  if (!preset.basePath) return null;
  const host = preset.hostSettings.map((name) => hosts[name]).find((h) => typeof h === 'string' && h !== '');
  if (!host) return null;
  return `${host.replace(/\/+$/, '')}${preset.basePath}`;
}
