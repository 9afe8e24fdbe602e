export * from './appStore';
export * from './config';
export { GUIDE_URL, WEBSITE_URL, NODE_OFFICIAL_BASE_URL, PROVIDER_BASE_URLS, pageSettings } from './settings';
export type { CustomerService, PageSettings } from './settings';
export { AUTO_UPDATE_STORAGE_KEY } from './autoUpdateSetting';
export { maskSecrets, rememberSecret } from './secretMask';
export { DEPLOY_LOG_STORAGE_KEY } from './deployLogStorage';
