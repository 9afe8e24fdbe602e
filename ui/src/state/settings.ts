// Settings of the page. The shell hands the service addresses over as the read-only object
// window.__VANTRIX_SETTINGS__ before the page's scripts run; the customer-service contacts are
// build settings of the page (VITE_CUSTOMER_SERVICE_*), which the shell's object may also carry.
// An empty text means "not configured".

type SettingsObject = Record<string, unknown>;

function injected(): SettingsObject {
  const value = (globalThis as { __VANTRIX_SETTINGS__?: unknown }).__VANTRIX_SETTINGS__;
  return value && typeof value === 'object' ? (value as SettingsObject) : {};
}

function buildEnv(): Record<string, unknown> {
  return ((import.meta as unknown as { env?: Record<string, unknown> }).env ?? {}) as Record<string, unknown>;
}

/** A text setting: the shell's value, else the page build's `VITE_*` value, else the fallback. */
function text(key: string, envKey: string, fallback = ''): string {
  const fromShell = injected()[key];
  if (typeof fromShell === 'string') return fromShell;
  const fromBuild = buildEnv()[envKey];
  if (typeof fromBuild === 'string' && fromBuild !== '') return fromBuild;
  return fallback;
}

export interface PageSettings {
  cdnBaseUrl: string;
  nodeOfficialBaseUrl: string;
  guideUrl: string;
  websiteUrl: string;
  providerBaseUrls: Record<string, string>;
  customerServiceQq: string;
  customerServiceQqBaseUrl: string;
  customerServiceWechatId: string;
  customerServiceWechatBaseUrl: string;
}

export function readSettings(): PageSettings {
  const providers = injected().providerBaseUrls;
  const providerBaseUrls: Record<string, string> = {};
  if (providers && typeof providers === 'object') {
    for (const [id, url] of Object.entries(providers as Record<string, unknown>)) {
      if (typeof url === 'string') providerBaseUrls[id] = url;
    }
  }
  return {
    cdnBaseUrl: text('cdnBaseUrl', 'VITE_CDN_BASE_URL'),
    nodeOfficialBaseUrl: text('nodeOfficialBaseUrl', 'VITE_NODE_OFFICIAL_BASE_URL'),
    guideUrl: text('guideUrl', 'VITE_GUIDE_URL'),
    websiteUrl: text('websiteUrl', 'VITE_WEBSITE_URL'),
    providerBaseUrls,
    customerServiceQq: text('customerServiceQq', 'VITE_CUSTOMER_SERVICE_QQ'),
    customerServiceQqBaseUrl: text('customerServiceQqBaseUrl', 'VITE_CUSTOMER_SERVICE_QQ_BASE_URL', 'https://wpa.qq.com'),
    customerServiceWechatId: text('customerServiceWechatId', 'VITE_CUSTOMER_SERVICE_WECHAT_ID'),
    customerServiceWechatBaseUrl: text(
      'customerServiceWechatBaseUrl',
      'VITE_CUSTOMER_SERVICE_WECHAT_BASE_URL',
      'https://work.weixin.qq.com',
    ),
  };
}

const settings = readSettings();

/** The maker's usage-guide page. */
export const GUIDE_URL = settings.guideUrl;
/** The maker's website. */
export const WEBSITE_URL = settings.websiteUrl;
/** The official Node.js download site. */
export const NODE_OFFICIAL_BASE_URL = settings.nodeOfficialBaseUrl;
/** Model providers' hosts, keyed by the upper-case provider id. */
export const PROVIDER_BASE_URLS: Readonly<Record<string, string>> = Object.freeze(settings.providerBaseUrls);

/** Ends a base address with exactly one "/", since users append relative paths to it; empty stays empty. */
export function withTrailingSlash(url: string): string {
  if (url === '') return '';
  return url.endsWith('/') ? url : `${url}/`;
}

function trimSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

export interface CustomerService {
  qq: string;
  qqLink: string;
  wechatQrImage: string;
  wechatLink: string;
  workHours: string;
  note: string;
}

/** The contacts record; a link whose number or service id is not configured is empty. */
export function customerServiceFrom(s: PageSettings): CustomerService {
  const qqLink =
    s.customerServiceQq && s.customerServiceQqBaseUrl
      ? `${trimSlashes(s.customerServiceQqBaseUrl)}/msgrd?${new URLSearchParams({
          v: '3',
          uin: s.customerServiceQq,
          site: 'qq',
          menu: 'yes',
        }).toString()}`
      : '';
  const wechatLink =
    s.customerServiceWechatId && s.customerServiceWechatBaseUrl
      ? `${trimSlashes(s.customerServiceWechatBaseUrl)}/kfid/${encodeURIComponent(s.customerServiceWechatId)}`
      : '';
  return {
    qq: s.customerServiceQq,
    qqLink,
    wechatQrImage: '/assets/weixin-qr.png',
    wechatLink,
    workHours: '法定工作日 9:00-11:50 / 13:30-18:00 | 法定假日 10:00-22:00',
    note: '非工作时间请先留言，客服看到后将于第一时间回复',
  };
}

export const pageSettings: Readonly<PageSettings> = Object.freeze(settings);
