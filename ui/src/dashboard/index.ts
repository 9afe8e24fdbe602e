export { DashboardPage, DASHBOARD_TABS } from './DashboardPage';
export { CustomerServiceDialog } from './CustomerServiceDialog';
export { AI_PROVIDERS, PROVIDER_HOST_KEYS, detectProviderFromUrl } from './providers';
export { formatResourceSize, formatUptime } from './format';
