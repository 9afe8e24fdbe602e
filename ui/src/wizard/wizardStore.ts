// What the wizard shows, held per visit of its route (nothing is persisted): a new visit starts
// from these values. The run's own references (platform, manifest, budget, paths) live in the
// engine, not here, so the step code never reads a value from an earlier render.
import { createStore } from 'zustand/vanilla';
import type { DiskInfo, PlatformInfo } from '../platform';
import type { NetworkTest } from '../state';
import type { CheckStatus } from './route';
import { pendingStatuses, type StepId, type StepStatus, type WizardState } from './steps';

export const CLEANUP_LINES_KEPT = 200;

export interface EnvCheckItem {
  id: EnvCheckId;
  label: string;
  status: CheckStatus;
  detail?: string;
}

export type EnvCheckId = 'platform' | 'memory' | 'disk' | 'node' | 'openclaw' | 'cdn' | 'net_official' | 'net_cdn';

export const ENV_CHECK_ROWS: ReadonlyArray<{ id: EnvCheckId; label: string }> = [
  { id: 'platform', label: '操作系统' },
  { id: 'memory', label: '系统内存' },
  { id: 'disk', label: '磁盘空间' },
  { id: 'node', label: 'Node.js 运行时' },
  { id: 'openclaw', label: 'OpenClaw CLI' },
  { id: 'cdn', label: 'CDN 资源清单' },
  { id: 'net_official', label: '官方线路' },
  { id: 'net_cdn', label: 'CDN 加速线路' },
];

/**
 * The port check of step 4. "unknown" is a check that failed: the port may or may not be free,
 * and the form says so instead of calling it available.
 */
export type PortCheck =
  { kind: 'answered'; available: boolean; suggestedPort: number } | { kind: 'unknown'; port: number };

export interface ChosenDisk {
  total: number;
  free: number;
}

export interface WizardView {
  wizardState: WizardState;
  currentStep: StepId;
  stepStatus: Record<StepId, StepStatus>;
  statusText: string;
  speedText: string;
  overallPercent: number;
  downloadPercent: number;
  showProgress: boolean;
  cleanupShown: boolean;
  cleanupStatus: string;
  cleanupLines: string[];
  disks: DiskInfo[];
  chosenDisk: ChosenDisk;
  diskError: string;
  networkDialogOpen: boolean;
  highlightIndex: number;
  litArrow: number;
  /** A start waits until the commands of an earlier run have settled. */
  waitingForPrevious: boolean;
  envRows: EnvCheckItem[];
  /** Display copies of step 1's platform and route test (the step-4 form and step-2 panel read them). */
  platform: PlatformInfo | null;
  networkTest: NetworkTest | null;
  providerChoice: string;
  apiKey: string;
  keyShown: boolean;
  portBusy: boolean;
  portCheck: PortCheck | null;
  onboardingBusy: boolean;
  gatewayRunning: boolean | null;
  /** Why the gateway does not run at the end of step 5 (the start's cause); null when it runs or before. */
  gatewayProblem: string | null;
  /** OpenClaw's cause when onboarding asked for the background service and could not install it. */
  serviceProblem: string | null;
  /** OpenClaw's own "Fix:" line beside that cause. */
  serviceFix: string | null;
  /** Whether the status check at the end of step 5 found this deployment's background service; null before or when it failed. */
  serviceInstalled: boolean | null;
}

export function initialView(): WizardView {
  return {
    wizardState: 'idle',
    currentStep: 1,
    stepStatus: pendingStatuses(),
    statusText: '',
    speedText: '',
    overallPercent: 0,
    downloadPercent: 0,
    showProgress: false,
    cleanupShown: false,
    cleanupStatus: '',
    cleanupLines: [],
    disks: [],
    chosenDisk: { total: 0, free: 0 },
    diskError: '',
    networkDialogOpen: false,
    highlightIndex: 0,
    litArrow: -1,
    waitingForPrevious: false,
    envRows: [],
    platform: null,
    networkTest: null,
    providerChoice: 'skip',
    apiKey: '',
    keyShown: false,
    portBusy: false,
    portCheck: null,
    onboardingBusy: false,
    gatewayRunning: null,
    gatewayProblem: null,
    serviceProblem: null,
    serviceFix: null,
    serviceInstalled: null,
  };
}

export function createWizardStore() {
  return createStore<WizardView>()(() => initialView());
}

export type WizardStore = ReturnType<typeof createWizardStore>;

/** The cleanup panel's list after one more line: the last 200 lines kept, then the new one. */
export function withCleanupLine(lines: readonly string[], line: string): string[] {
  return [...lines.slice(-CLEANUP_LINES_KEPT), line];
}

export function freshEnvRows(): EnvCheckItem[] {
  return ENV_CHECK_ROWS.map((row) => ({ ...row, status: 'pending' }));
}
