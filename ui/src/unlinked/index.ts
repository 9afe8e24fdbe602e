export { ConfigPage } from './ConfigPage';
export { MonitorPage } from './MonitorPage';
export { LogsPage } from './LogsPage';
export { HelpPage } from './HelpPage';
export { SettingsPage } from './SettingsPage';
