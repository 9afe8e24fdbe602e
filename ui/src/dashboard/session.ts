// The dashboard's page state: created when the page opens, dropped when it closes, nothing stored.
// Views subscribe to `store`; the two plain flags change nothing on screen and live beside it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ReportedState, ServiceStatus } from '../bridge/answers';
import type { LogLevelFilter } from '../shared/logs';
import { readAutoUpdateSetting } from '../state/autoUpdateSetting';
import type { ProviderId } from './providers';
import type { ConfiguredModel, SystemResources } from './records';

export type TabId = 'home' | 'aimodel' | 'config' | 'logs' | 'help';
export type GatewayState = 'loading' | 'running' | 'stopped';
export type GatewayAction = 'start' | 'stop' | 'restart';

export const AUTO_START_MAX_ATTEMPTS = 3;

export interface AutoStartStatus {
  trying: boolean;
  /** The attempt now running, from 1. */
  attempt: number;
  maxAttempts: number;
  lastError: string | null;
  failed: boolean;
}

/**
 * What an outcome message says of the gateway. A message that says it runs goes once the gateway
 * is seen stopped; one that says it does not run goes once the gateway is seen running again
 * after a stop. Any message of an earlier outcome goes when later gateway work begins.
 */
export type GatewayClaim = 'running' | 'not-running';

export interface ModelForm {
  modelName: string;
  apiEndpoint: string;
  apiKey: string;
}

export interface ModelMessage {
  /** "warning": saved, but a later step failed; `cause` says why. */
  type: 'success' | 'warning' | 'error';
  text: string;
  cause?: string;
  /** For the result of a key check: the form it checked. An edit of any of it ends the result. */
  checked?: ModelForm;
  /** For the result of a save: what it says of the gateway. */
  claim?: GatewayClaim;
}

/** The settings tab's result line; a warning stays until dismissed, later gateway work or a state that contradicts it. */
export interface ConfigMessage {
  type: 'success' | 'warning';
  text: string;
  cause?: string;
  claim: GatewayClaim;
}

/**
 * What the home tab tells about the gateway beside its cards: a user action that failed, with its
 * cause, or a gateway that stopped by itself. It stays until dismissed, the next action, or a state
 * that contradicts it.
 */
export interface GatewayNotice {
  type: 'warning' | 'error';
  text: string;
  cause?: string;
  claim?: GatewayClaim;
}

export interface DashboardState {
  activeTab: TabId;
  gatewayState: GatewayState;
  gatewayAction: GatewayAction | null;
  autoStartStatus: AutoStartStatus;
  systemResources: SystemResources | null;
  openclawVersion: string;
  /**
   * Whole seconds the gateway has run: from its process's start when the back end tells it, else
   * from the start this page saw. Null when neither is known, or while it is not running.
   */
  uptimeSeconds: number | null;
  gatewayNotice: GatewayNotice | null;
  /** The background service at the last status check; null without one. */
  gatewayService: ServiceStatus | null;
  /** A gateway of ours held the port without answering at the last check: its state is unknown. */
  gatewayHeld: boolean;
  /** The port the last status check looked at (the configured one); null before the first. */
  checkedPort: number | null;
  /** What the last status check said in one word; null before the first or from an older back end. */
  gatewayReported: ReportedState | null;
  /** The port whose gateway serves (the console and the chat open it); null before the first check. */
  servingPort: number | null;
  /** The service failed behind the program's own gateway at the last check. */
  serviceBehind: boolean;
  // The AI tab.
  selectedProvider: ProviderId | null;
  modelForm: ModelForm;
  configuredModel: ConfiguredModel | null;
  modelMessage: ModelMessage | null;
  showApiKey: boolean;
  showSuggestions: boolean;
  verifying: boolean;
  savingModel: boolean;
  // The settings and log tabs.
  savingConfig: boolean;
  /** The port field's text while it differs from the stored port (being typed); null shows the stored port. */
  portText: string | null;
  configMessage: ConfigMessage | null;
  autostartEnabled: boolean;
  autostartBusy: boolean;
  debugMode: boolean;
  autoUpdateEnabled: boolean;
  logLevelFilter: LogLevelFilter;
  logSearch: string;
}

export function initialAutoStartStatus(): AutoStartStatus {
  return { trying: false, attempt: 0, maxAttempts: AUTO_START_MAX_ATTEMPTS, lastError: null, failed: false };
}

export function initialDashboardState(): DashboardState {
  return {
    activeTab: 'home',
    gatewayState: 'loading',
    gatewayAction: null,
    autoStartStatus: initialAutoStartStatus(),
    systemResources: null,
    openclawVersion: '检测中...',
    uptimeSeconds: null,
    gatewayNotice: null,
    gatewayService: null,
    gatewayHeld: false,
    checkedPort: null,
    gatewayReported: null,
    servingPort: null,
    serviceBehind: false,
    selectedProvider: null,
    modelForm: { modelName: '', apiEndpoint: '', apiKey: '' },
    configuredModel: null,
    modelMessage: null,
    showApiKey: false,
    showSuggestions: false,
    verifying: false,
    savingModel: false,
    savingConfig: false,
    portText: null,
    configMessage: null,
    autostartEnabled: false,
    autostartBusy: false,
    debugMode: true,
    autoUpdateEnabled: readAutoUpdateSetting(),
    logLevelFilter: 'all',
    logSearch: '',
  };
}

export class DashboardSession {
  readonly store: StoreApi<DashboardState> = createStore<DashboardState>(() => initialDashboardState());
  /** Set when the user stops the gateway; while set, the status poll tells no stop as unexpected. */
  stoppedByUser = false;
  /** A status poll waits for its answer; the next tick does not send a second one meanwhile. */
  pollInFlight = false;
  /** Set once an automatic start began or the gateway was found running; prevents a second one. */
  autoStartGuard = false;
  /**
   * Gateway work under way (a start, stop or restart, the automatic start, a save that restarts):
   * while any runs, the status poll leaves the state to that work's own end.
   */
  private lifecycleRuns = 0;
  /** Counts the lifecycle steps begun, so a poll that was asked before one began drops its answer. */
  private lifecycleEpoch = 0;
  /** When the gateway started (ms since the epoch); null while not running or not known. */
  private runningSince: number | null = null;
  private timers: ReturnType<typeof setInterval>[] = [];
  private generation = 0;
  private open = false;

  get state(): DashboardState {
    return this.store.getState();
  }

  set(patch: Partial<DashboardState> | ((s: DashboardState) => Partial<DashboardState>)): void {
    const before = this.state.gatewayState;
    this.store.setState(patch);
    const after = this.state.gatewayState;
    if (after !== 'running' && (this.runningSince !== null || this.state.uptimeSeconds !== null)) {
      this.runningSince = null;
      this.store.setState({ uptimeSeconds: null });
    }
    // Only a change seen from one settled state to the other contradicts a message: a failed
    // action's own "loading" that settles as running may still mean its work did not take effect.
    if (before === 'stopped' && after === 'running') this.dropOutcomes('not-running');
    else if (before === 'running' && after === 'stopped') this.dropOutcomes('running');
    // A notice that the gateway does not run (a failed start) goes once it is seen running, also
    // when that is the first settled state after the failure.
    else if (before !== 'running' && after === 'running' && this.state.gatewayNotice?.claim === 'not-running')
      this.store.setState({ gatewayNotice: null });
  }

  /** Drops the outcome messages that say `claim` of the gateway; with none given, every outcome. */
  private dropOutcomes(claim?: GatewayClaim): void {
    const s = this.state;
    const stale = (m: { claim?: GatewayClaim } | null) => m !== null && (claim === undefined || m.claim === claim);
    const patch: Partial<DashboardState> = {};
    if (stale(s.gatewayNotice)) patch.gatewayNotice = null;
    if (stale(s.configMessage)) patch.configMessage = null;
    if (s.modelMessage?.claim !== undefined && stale(s.modelMessage)) patch.modelMessage = null;
    // The box of a failed automatic start says the gateway could not be started.
    if (claim !== 'running' && s.autoStartStatus.failed && !s.autoStartStatus.trying)
      patch.autoStartStatus = initialAutoStartStatus();
    if (Object.keys(patch).length > 0) this.store.setState(patch);
  }

  /** Runs gateway work; the status poll changes nothing until it has ended. */
  async lifecycle<T>(work: () => Promise<T>): Promise<T> {
    // Later work makes what earlier work told of its outcome stale.
    this.dropOutcomes();
    this.lifecycleRuns++;
    this.lifecycleEpoch++;
    try {
      return await work();
    } finally {
      this.lifecycleRuns--;
    }
  }

  /** A mark to compare with `lifecycleQuietSince`: taken before a status check is sent. */
  lifecycleMark(): number {
    return this.lifecycleEpoch;
  }

  /** True when no gateway work runs and none began since `mark` was taken. */
  lifecycleQuietSince(mark: number): boolean {
    return this.lifecycleRuns === 0 && this.lifecycleEpoch === mark;
  }

  get lifecycleBusy(): boolean {
    return this.lifecycleRuns > 0;
  }

  /**
   * The gateway is running as a status check found it. The running time counts from the process's
   * own start when the back end knows it; otherwise from a start this page saw, and when the page
   * saw none, no figure is shown rather than a wrong one.
   */
  noteGatewayRunning(startedAtMs: number | null): void {
    this.set({ gatewayState: 'running' });
    if (startedAtMs !== null) this.runningSince = startedAtMs;
    this.tickUptime();
  }

  /**
   * A start of the gateway that the page caused or saw (its own start or restart, a restart for new
   * settings): the running time counts from it, or from the process's start when that is known.
   */
  noteGatewayStarted(startedAtMs: number | null = null, now = Date.now()): void {
    this.set({ gatewayState: 'running' });
    this.runningSince = startedAtMs ?? now;
    this.tickUptime(now);
  }

  /**
   * Brings the running time up to date from the clock, not by counting ticks: a window that is
   * hidden or busy gets its timers late or rarely, and the figure must stay true all the same.
   */
  tickUptime(now = Date.now()): void {
    const seconds =
      this.runningSince === null || this.state.gatewayState !== 'running'
        ? null
        : Math.max(0, Math.floor((now - this.runningSince) / 1000));
    if (seconds !== this.state.uptimeSeconds) this.store.setState({ uptimeSeconds: seconds });
  }

  patchAutoStart(patch: Partial<AutoStartStatus>): void {
    this.set((s) => ({ autoStartStatus: { ...s.autoStartStatus, ...patch } }));
  }

  /** Marks the page open; answers a token that stays current until the page closes. */
  begin(): number {
    this.open = true;
    return ++this.generation;
  }

  /** The token of the page while it is open; null once it has closed. */
  currentToken(): number | null {
    return this.open ? this.generation : null;
  }

  /** Whether the page opened with this token is still open. */
  isCurrent(token: number): boolean {
    return this.open && token === this.generation;
  }

  /** A repeating timer that stops when the page opened with this token closes. */
  every(token: number, ms: number, tick: () => void): void {
    if (!this.isCurrent(token)) return;
    this.timers.push(setInterval(tick, ms));
  }

  /** Stops the page's timers; work that is under way is not interrupted. */
  end(): void {
    this.open = false;
    for (const t of this.timers) clearInterval(t);
    this.timers = [];
  }
}
