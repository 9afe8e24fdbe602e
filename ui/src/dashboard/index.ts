export { DashboardPage, DASHBOARD_TABS } from './DashboardPage';
export { AI_PROVIDERS, PROVIDER_HOST_KEYS, detectProviderFromUrl } from './providers';
