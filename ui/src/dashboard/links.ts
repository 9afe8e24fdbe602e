import { openExternal } from '../shellops';

/** Opens an address with the system's handler; an address that is not configured opens nothing. */
export function openAddress(address: string): void {
  if (address) openExternal(address).catch(() => {});
}
