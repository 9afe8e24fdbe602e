import { Navigate, Route, Routes } from 'react-router-dom';
import { HomePage } from '../home';
import { DashboardPage } from '../dashboard';
import { ConfigPage, HelpPage, LogsPage, MonitorPage, SettingsPage } from '../unlinked';
import { DeployWizard } from '../wizard';
import { AppLayout } from './AppLayout';

/** Every view is a child of "/", so the frame is the same on all of them and mounted once. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<AppLayout />}>
        <Route index element={<HomePage />} />
        <Route path="deploy" element={<DeployWizard />} />
        <Route path="dashboard" element={<DashboardPage />} />
        <Route path="config" element={<ConfigPage />} />
        <Route path="monitor" element={<MonitorPage />} />
        <Route path="logs" element={<LogsPage />} />
        <Route path="help" element={<HelpPage />} />
        <Route path="settings" element={<SettingsPage />} />
        {/* An address that names no view shows the home page inside the frame. */}
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}
