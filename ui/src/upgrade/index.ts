export { useUpgradeStore, initialUpgradeFields } from './upgradeStore';
export type { UpgradePhase, UpgradeState } from './upgradeStore';
export { UpdateDialog } from './UpdateDialog';
export { AUTO_UPDATE_STORAGE_KEY } from './autoUpdateSetting';
