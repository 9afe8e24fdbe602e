import { openExternal } from '../shellops';

/** The hint of a button whose address is not configured (the button is disabled). */
export const NOT_CONFIGURED = '未配置';

/** Opens an address with the system's handler; an address that is not configured opens nothing. */
export function openAddress(address: string): void {
  if (address) openExternal(address).catch(() => {});
}
