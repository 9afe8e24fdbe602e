// The state that several views share. Created once when the script loads. Only the last
// deployment's detail lines are kept across a restart (deployLogStorage), so the log a failed
// deployment points to can still be read; everything else starts afresh. Log texts are masked
// before they are kept (secretMask). Every action builds new values from the state current when
// it runs and never changes a record or a list in place, so a view that kept an old value still
// holds what it saw.
import { create } from 'zustand';
import type { DependencyStatus } from '../bridge/answers';
import { backEnd } from '../bridge/commands';
import type { PlatformInfo } from '../platform';
import { boundedLine, DEPLOY_LOG_SAVE_DELAY_MS, loadDeployLog, saveDeployLog } from './deployLogStorage';
import { maskSecrets, rememberSecret } from './secretMask';

/** The port OpenClaw's gateway listens on unless the user picks another. */
export const DEFAULT_GATEWAY_PORT = 18789;
export const MAX_LOG_ENTRIES = 1000;
export const MAX_DEPLOY_LOG_LINES = 500;
/** Retries of `generate_vxid` after the first failure, waiting 1 s, 2 s and 4 s before them. */
export const INIT_DEVICE_RETRIES = 3;
export const INIT_DEVICE_FIRST_DELAY_MS = 1000;

export type LogLevel = 'info' | 'success' | 'warning' | 'error';

export interface LogEntry {
  /** Creation time in milliseconds since 1970, as decimal digits. */
  id: string;
  /** Local time as "2025/3/7 09:05:01". */
  timestamp: string;
  level: LogLevel;
  message: string;
}

/** "INIT" until the device identifier is known; "DEVICE_UNAVAILABLE" when every attempt failed. */
export type AppStateMachine = 'INIT' | 'DEVICE_READY' | 'DEVICE_UNAVAILABLE';

export interface DeploymentConfig {
  installPath: string;
  openclawWorkDir: string;
  port: number;
  autoStart: boolean;
  logLevel: 'info' | 'debug';
}

export interface SystemStatus {
  isRunning: boolean;
}

export interface NetworkTest {
  officialReachable: boolean;
  officialSpeedKbps: number;
  cdnReachable: boolean;
  cdnSpeedKbps: number;
  installStrategy: 'cdn' | 'official' | 'none';
}

export interface OpenClawConfig {
  authChoice: string;
  apiKey: string;
  customBaseUrl: string;
  customModelId: string;
  customCompatibility: string;
  workspacePath: string;
  gatewayPort: number;
  installDaemon: boolean;
}

export type { DependencyStatus };

export interface AppStateFields {
  vxid: string;
  appStateMachine: AppStateMachine;
  deploymentConfig: DeploymentConfig;
  systemStatus: SystemStatus;
  logs: LogEntry[];
  platform: PlatformInfo | null;
  networkTest: NetworkTest | null;
  openclawConfig: OpenClawConfig;
  dependencies: Record<string, DependencyStatus>;
  deployLogs: string[];
  /** When the deployment whose lines `deployLogs` holds began ("" when unknown). */
  deployLogStartedAt: string;
}

export interface AppActions {
  updateDeploymentConfig: (patch: Partial<DeploymentConfig>) => void;
  updateSystemStatus: (patch: Partial<SystemStatus>) => void;
  addLog: (level: LogLevel, message: string) => void;
  clearLogs: () => void;
  setPlatform: (platform: PlatformInfo) => void;
  setNetworkTest: (networkTest: NetworkTest) => void;
  updateOpenClawConfig: (patch: Partial<OpenClawConfig>) => void;
  setDependency: (name: string, status: DependencyStatus) => void;
  addDeployLog: (line: string) => void;
  /** Empties the deployment log for a new deployment, which begins now. */
  clearDeployLogs: () => void;
  /** Empties the deployment log at the user's request: no deployment's lines are held afterwards. */
  forgetDeployLogs: () => void;
  /** Obtains the device identifier; resolves when done and never rejects. */
  initDevice: () => Promise<void>;
}

export type AppState = AppStateFields & AppActions;

export function initialAppState(): AppStateFields {
  return {
    vxid: '',
    appStateMachine: 'INIT',
    deploymentConfig: { installPath: '', openclawWorkDir: '', port: 8080, autoStart: true, logLevel: 'info' },
    systemStatus: { isRunning: false },
    logs: [],
    platform: null,
    networkTest: null,
    openclawConfig: {
      authChoice: 'skip',
      apiKey: '',
      customBaseUrl: '',
      customModelId: '',
      customCompatibility: 'openai',
      workspacePath: '~/.openclaw/workspace',
      gatewayPort: DEFAULT_GATEWAY_PORT,
      installDaemon: true,
    },
    dependencies: {},
    deployLogs: [],
    deployLogStartedAt: '',
  };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The time of day as the zh-CN locale writes it: 24-hour clock, two digits each. */
export function formatLocalTime(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

/** Date and time as the zh-CN locale writes them by default: month and day without leading zeros. */
export function formatLocalDateTime(date: Date): string {
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()} ${formatLocalTime(date)}`;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let pendingSave: ReturnType<typeof setTimeout> | null = null;

/** Writes the deployment log to local storage now; a write still pending is done with it. */
function writeDeployLog(): void {
  if (pendingSave !== null) clearTimeout(pendingSave);
  pendingSave = null;
  const { deployLogs, deployLogStartedAt } = useAppStore.getState();
  saveDeployLog({ startedAt: deployLogStartedAt, lines: deployLogs }, MAX_DEPLOY_LOG_LINES);
}

/** Writes the deployment log to local storage now, if a write is pending. */
export function flushDeployLogSave(): void {
  if (pendingSave !== null) writeDeployLog();
}

function scheduleDeployLogSave(): void {
  if (pendingSave === null) pendingSave = setTimeout(flushDeployLogSave, DEPLOY_LOG_SAVE_DELAY_MS);
}

/** The last deployment's lines as an earlier run of the page left them. */
function storedDeployLog(): Partial<Pick<AppStateFields, 'deployLogs' | 'deployLogStartedAt'>> {
  const stored = loadDeployLog(MAX_DEPLOY_LOG_LINES);
  return stored ? { deployLogs: stored.lines, deployLogStartedAt: stored.startedAt } : {};
}

export const useAppStore = create<AppState>()((set, get) => ({
  ...initialAppState(),
  ...storedDeployLog(),

  updateDeploymentConfig: (patch) => set((s) => ({ deploymentConfig: { ...s.deploymentConfig, ...patch } })),

  updateSystemStatus: (patch) => set((s) => ({ systemStatus: { ...s.systemStatus, ...patch } })),

  addLog: (level, message) => {
    const now = new Date();
    const entry: LogEntry = {
      id: String(now.getTime()),
      timestamp: formatLocalDateTime(now),
      level,
      message: maskSecrets(message),
    };
    set((s) => ({ logs: [entry, ...s.logs].slice(0, MAX_LOG_ENTRIES) }));
  },

  clearLogs: () => set({ logs: [] }),

  setPlatform: (platform) => set({ platform: { ...platform } }),

  setNetworkTest: (networkTest) => set({ networkTest: { ...networkTest } }),

  updateOpenClawConfig: (patch) => {
    rememberSecret(patch.apiKey);
    set((s) => ({ openclawConfig: { ...s.openclawConfig, ...patch } }));
  },

  setDependency: (name, status) => set((s) => ({ dependencies: { ...s.dependencies, [name]: { ...status } } })),

  addDeployLog: (line) => {
    const stamped = boundedLine(`[${formatLocalTime(new Date())}] ${maskSecrets(line)}`);
    set((s) => {
      const lines = [...s.deployLogs, stamped];
      return { deployLogs: lines.length > MAX_DEPLOY_LOG_LINES ? lines.slice(-MAX_DEPLOY_LOG_LINES) : lines };
    });
    scheduleDeployLogSave();
  },

  clearDeployLogs: () => {
    set({ deployLogs: [], deployLogStartedAt: formatLocalDateTime(new Date()) });
    writeDeployLog();
  },

  forgetDeployLogs: () => {
    set({ deployLogs: [], deployLogStartedAt: '' });
    writeDeployLog();
  },

  initDevice: async () => {
    set({ appStateMachine: 'INIT' });
    for (let attempt = 0; attempt <= INIT_DEVICE_RETRIES; attempt++) {
      if (attempt > 0) await sleep(INIT_DEVICE_FIRST_DELAY_MS * 2 ** (attempt - 1));
      try {
        const id = await backEnd.generateVxid();
        if (typeof id !== 'string') throw new Error(`unexpected answer ${JSON.stringify(id)}`);
        set({ vxid: id, appStateMachine: 'DEVICE_READY' });
        return;
      } catch (error) {
        console.error('[initDevice] 失败:', error);
      }
    }
    // Leaving "INIT" closes the overlay and lets the update check run; the identifier stays empty.
    if (get().appStateMachine === 'INIT') set({ appStateMachine: 'DEVICE_UNAVAILABLE' });
  },
}));

// A window that closes right after a line still keeps it.
globalThis.addEventListener?.('pagehide', flushDeployLogSave);
