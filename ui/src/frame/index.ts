export { AppRoot } from './AppRoot';
export { AppLayout } from './AppLayout';
export { AppShell } from './AppShell';
export { AppToaster, toast } from './AppToaster';
export { AppLogo } from './AppLogo';
export { InitOverlay } from './InitOverlay';
export { exitApp } from './exit';
