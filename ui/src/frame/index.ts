export { AppRoot } from './AppRoot';
export { AppLayout } from './AppLayout';
export { AppShell } from './AppShell';
export { AppLogo } from './AppLogo';
export { InitOverlay } from './InitOverlay';
export { exitApp } from './exit';
