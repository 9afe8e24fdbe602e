import { createBridge } from './bridge';
import type { BridgeWindow } from './types';

export type { BackEndEvent, EventCallback, UnlistenFn } from './types';
export { createBridge, NO_BACK_END } from './bridge';
export { openExternalLinks } from './links';

const pageBridge = createBridge(window as unknown as BridgeWindow);

export const invoke = pageBridge.invoke;
export const listen = pageBridge.listen;
export const unlisten = pageBridge.unlisten;
export const transportKind = pageBridge.transportKind;

// The same bridge for the developer console and the browser tests; it grants nothing the
// page's own scripts do not have.
Object.defineProperty(window, '__VANTRIX_BRIDGE__', {
  value: Object.freeze({ invoke, listen, unlisten, transportKind }),
  writable: false,
  configurable: false,
});
