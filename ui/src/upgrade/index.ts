export { useUpgradeStore, initialUpgradeFields } from './upgradeStore';
export type { UpgradePhase, UpgradeState } from './upgradeStore';
export { UpdateDialog } from './UpdateDialog';
