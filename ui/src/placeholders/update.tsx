// Stand-in for the self-update store and dialog until the self-update work lands: the frame calls
// `checkForUpdate` once the start state has left "INIT" and always draws `UpdateDialog`.
import { create } from 'zustand';

export interface UpgradeStoreStandIn {
  checkForUpdate: () => Promise<void>;
}

export const useUpgradeStore = create<UpgradeStoreStandIn>()(() => ({
  checkForUpdate: async () => {},
}));

export function UpdateDialog() {
  return null;
}
