// Settings of the page. The shell hands the service addresses over before the page's scripts
// run (see ../settings); the customer-service contacts are build settings of the page
// (VITE_CUSTOMER_SERVICE_*), which the shell's object may also carry. An empty text means
// "not configured".
import { injectedSettings, shellSettings, type ShellSettings } from '../settings';

/** A contact setting: the shell's value, else the page build's `VITE_*` value, else the fallback. */
function contact(key: string, envKey: string, fallback = ''): string {
  const fromShell = injectedSettings()[key];
  if (typeof fromShell === 'string') return fromShell;
  const fromBuild = (import.meta.env as Record<string, unknown>)[envKey];
  if (typeof fromBuild === 'string' && fromBuild !== '') return fromBuild;
  return fallback;
}

export interface PageSettings extends ShellSettings {
  customerServiceQq: string;
  customerServiceQqBaseUrl: string;
  customerServiceWechatId: string;
  customerServiceWechatBaseUrl: string;
}

export function readSettings(): PageSettings {
  return {
    ...shellSettings(),
    customerServiceQq: contact('customerServiceQq', 'VITE_CUSTOMER_SERVICE_QQ'),
    customerServiceQqBaseUrl: contact(
      'customerServiceQqBaseUrl',
      'VITE_CUSTOMER_SERVICE_QQ_BASE_URL',
      'https://wpa.qq.com',
    ),
    customerServiceWechatId: contact('customerServiceWechatId', 'VITE_CUSTOMER_SERVICE_WECHAT_ID'),
    customerServiceWechatBaseUrl: contact(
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
