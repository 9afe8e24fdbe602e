/** The service addresses the shell hands the page before its scripts run. Empty: not configured. */
export interface ShellSettings {
  cdnBaseUrl: string;
  nodeOfficialBaseUrl: string;
  npmRegistryMirrorUrl: string;
  usageReportBaseUrl: string;
  openclawInstallBaseUrl: string;
  guideUrl: string;
  websiteUrl: string;
  providerBaseUrls: Record<string, string>;
}

const EMPTY: ShellSettings = {
  cdnBaseUrl: '',
  nodeOfficialBaseUrl: '',
  npmRegistryMirrorUrl: '',
  usageReportBaseUrl: '',
  openclawInstallBaseUrl: '',
  guideUrl: '',
  websiteUrl: '',
  providerBaseUrls: {},
};

/** The settings object the shell puts on the page before its scripts run, read afresh on each call; {} when there is none. */
export function injectedSettings(): Record<string, unknown> {
  const value = (globalThis as { __VANTRIX_SETTINGS__?: unknown }).__VANTRIX_SETTINGS__;
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

export function shellSettings(source: unknown = injectedSettings()): ShellSettings {
  if (!source || typeof source !== 'object') return EMPTY;
  const s = source as Partial<ShellSettings>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const providers: Record<string, string> = {};
  if (s.providerBaseUrls && typeof s.providerBaseUrls === 'object')
    for (const [k, v] of Object.entries(s.providerBaseUrls)) providers[k] = text(v);
  return {
    cdnBaseUrl: text(s.cdnBaseUrl),
    nodeOfficialBaseUrl: text(s.nodeOfficialBaseUrl),
    npmRegistryMirrorUrl: text(s.npmRegistryMirrorUrl),
    usageReportBaseUrl: text(s.usageReportBaseUrl),
    openclawInstallBaseUrl: text(s.openclawInstallBaseUrl),
    guideUrl: text(s.guideUrl),
    websiteUrl: text(s.websiteUrl),
    providerBaseUrls: providers,
  };
}
