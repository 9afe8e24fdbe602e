import { HashRouter } from 'react-router-dom';
import { AppShell } from './AppShell';
import { AppToaster } from '../shared/AppToaster';
import { AppRoutes } from './routes';
import './frame.css';

/** The whole page: the hash router with the route table, then the shell's effects and the toasts. */
export function AppRoot() {
  return (
    <>
      <HashRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
        <AppRoutes />
      </HashRouter>
      <AppShell />
      <AppToaster />
    </>
  );
}
