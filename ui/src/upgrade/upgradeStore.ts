// The self-update: the check against the manifest's `app` section, the prompt, the download with
// live progress and the hand-over to the installer. Its state lives in this store alone.
import { create } from 'zustand';
import { listen } from '../bridge';
import { backEnd } from '../bridge/commands';
import { CDN_BASE_URL } from '../state';
import { autoUpdatePromptsOff } from '../state/autoUpdateSetting';
import { isSha256Hex, resolvePackageUrl, updateFileName } from './packageFile';

export type UpgradePhase = 'idle' | 'checking' | 'prompt' | 'downloading' | 'installing' | 'error' | 'skipped';

export const FORCED_UPGRADE_MODE = 2;
export const UPDATE_PROGRESS_EVENT = 'update-progress';

export interface UpgradeFields {
  hasUpdate: boolean;
  remoteVersion: string;
  localVersion: string;
  isForced: boolean;
  releaseNotes: string;
  packageUrl: string;
  packageSize: number;
  packageSha256: string;
  upgradePhase: UpgradePhase;
  downloadProgress: number;
  downloadedBytes: number;
  totalBytes: number;
  /** KB/s of the last progress event. */
  downloadSpeed: number;
  errorMessage: string;
}

export interface UpgradeActions {
  checkForUpdate: () => Promise<void>;
  startUpgrade: () => Promise<void>;
  skipUpgrade: () => void;
  retryUpgrade: () => void;
}

export type UpgradeState = UpgradeFields & UpgradeActions;

interface UpdateProgressPayload {
  downloaded: number;
  total: number;
  percent: number;
  speed_kbps: number | null;
}

export function initialUpgradeFields(): UpgradeFields {
  return {
    hasUpdate: false,
    remoteVersion: '',
    localVersion: '',
    isForced: false,
    releaseNotes: '',
    packageUrl: '',
    packageSize: 0,
    packageSha256: '',
    upgradePhase: 'idle',
    downloadProgress: 0,
    downloadedBytes: 0,
    totalBytes: 0,
    downloadSpeed: 0,
    errorMessage: '',
  };
}

/** Any way the check cannot go on; the check then ends silently. */
class NoUpdate extends Error {}

const asObject = (v: unknown): Record<string, unknown> | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const finite = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

interface FoundUpdate {
  remoteVersion: string;
  isForced: boolean;
  releaseNotes: string;
  packageUrl: string;
  packageSize: number;
  packageSha256: string;
}

/** Walks the manifest to an update for this platform, or throws `NoUpdate`. */
async function findUpdate(localVersion: string, platformKey: string): Promise<FoundUpdate> {
  if (CDN_BASE_URL === '') throw new NoUpdate('download service not configured');
  const text = await backEnd.fetchCdnManifest(`${CDN_BASE_URL}manifest.json?t=${Date.now()}`);
  const manifest = asObject(JSON.parse(String(text)));
  const app = asObject(manifest?.app);
  if (!manifest || !app) throw new NoUpdate('no app section');
  const base =
    typeof manifest.cdn_base_url === 'string' && manifest.cdn_base_url !== ''
      ? manifest.cdn_base_url
      : CDN_BASE_URL.replace(/\/$/, '');
  const newer = await backEnd.compareVersions(app.version as string, localVersion);
  if (!(newer > 0)) throw new NoUpdate('not newer');
  const belowMinimum = await backEnd.compareVersions(app.min_version as string, localVersion);
  const isForced = app.upgrade_mode === FORCED_UPGRADE_MODE || belowMinimum > 0;
  if (!isForced && autoUpdatePromptsOff()) throw new NoUpdate('prompts switched off');
  const pkg = asObject(asObject(app.packages)?.[platformKey]);
  if (!pkg || typeof pkg.url !== 'string' || pkg.url === '') throw new NoUpdate('no package for this platform');
  // Without a digest the download could not be checked, and an unchecked package is never run.
  if (!isSha256Hex(pkg.sha256)) throw new NoUpdate('package without digest');
  return {
    remoteVersion: String(app.version),
    isForced,
    releaseNotes: typeof app.release_notes === 'string' ? app.release_notes : '',
    packageUrl: resolvePackageUrl(pkg.url, base),
    packageSize: finite(pkg.size),
    packageSha256: pkg.sha256,
  };
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export const useUpgradeStore = create<UpgradeState>()((set, get) => ({
  ...initialUpgradeFields(),

  checkForUpdate: async () => {
    if (get().upgradePhase !== 'idle') return;
    set({ upgradePhase: 'checking' });
    try {
      const [localVersion, platformKey] = await Promise.all([backEnd.appVersion(), backEnd.platformKey()]);
      set({ localVersion: String(localVersion) });
      const found = await findUpdate(String(localVersion), String(platformKey));
      set({ ...found, hasUpdate: true, upgradePhase: 'prompt' });
    } catch {
      // The check fails silently: nothing is shown or logged.
      set({ upgradePhase: 'idle', hasUpdate: false });
    }
  },

  startUpgrade: async () => {
    if (get().upgradePhase !== 'prompt') return;
    const { packageUrl, packageSize, packageSha256 } = get();
    set({
      upgradePhase: 'downloading',
      downloadProgress: 0,
      downloadedBytes: 0,
      totalBytes: packageSize,
      downloadSpeed: 0,
      errorMessage: '',
    });
    let stopListening: (() => Promise<void>) | null = null;
    try {
      stopListening = await listen<UpdateProgressPayload>(UPDATE_PROGRESS_EVENT, ({ payload }) =>
        set({
          downloadProgress: finite(payload?.percent),
          downloadedBytes: finite(payload?.downloaded),
          totalBytes: finite(payload?.total),
          downloadSpeed: finite(payload?.speed_kbps),
        }),
      );
      const folder = await backEnd.tempDir();
      const savePath = `${String(folder)}/${updateFileName(packageUrl)}`;
      await backEnd.downloadUpdate({ url: packageUrl, savePath, expectedSha256: packageSha256 });
      set({ upgradePhase: 'installing' });
      await backEnd.installUpdate(savePath);
    } catch (error) {
      set({ upgradePhase: 'error', errorMessage: failureText(error) });
    } finally {
      await stopListening?.().catch(() => {});
    }
  },

  skipUpgrade: () => {
    if (get().isForced) return;
    set({ upgradePhase: 'skipped' });
  },

  retryUpgrade: () => set({ upgradePhase: 'prompt', errorMessage: '', downloadProgress: 0, downloadedBytes: 0 }),
}));
