// The deployment wizard's driver: the order of the six steps and their pauses, the removal of an
// earlier deployment, cancel, the failure and network dialogs, the retry after a network failure,
// and the progress fed by the back end's events. One engine serves one visit of the wizard's route.
import { listen } from '../bridge';
import { readDisks, readPlatform } from '../bridge/answers';
import { backEnd } from '../bridge/commands';
import { diskForPath, isWindows, type PlatformInfo } from '../platform';
import { EventCode, reportEvent } from '../reporting';
import { getDefaultInstallPath, useAppStore } from '../state';
import { freshRefs, stepContext, type StepContext } from './context';
import { runDownload } from './download';
import { checkInstalledTools, runEnvCheck } from './envCheck';
import { openclawPackage } from './manifest';
import { chooseFolder } from './folderPicker';
import { formatBytes, formatLiveSpeed } from './format';
import { openConfigStep, portFromField, recheckPort, runInstall, skipConfig, submitConfig } from './install';
import { applyProgress, readProgressPayload } from './progress';
import { FALLBACK_PLATFORM } from './route';
import { beginRun, errorText, hasOutstandingCommands, isRunStopped, type DeployRun } from './runLock';
import { CLEANUP_PAUSE_MS, DEPLOY_STEPS, ENV_CHECK_PAUSE_MS, MIN_FREE_DISK_BYTES, pendingStatuses } from './steps';
import { createWizardStore, withCleanupLine, type WizardView } from './wizardStore';

export const INSTALL_FOLDER_NAME = 'bhvopenclaw';
/** The disk assumed when the disk list cannot be read, so that a start is not refused for it. */
export const ASSUMED_DISK = { total: 500 * 1024 ** 3, free: 200 * 1024 ** 3 };
export const IDLE_STEP_MS = 1200;
export const IDLE_ARROW_DELAY_MS = 600;

/** Why an earlier deployment was kept: no download manifest, or one without the OpenClaw archive's digest. */
const MANIFEST_MISSING_TEXT = '无法获取下载清单，已保留现有的 OpenClaw 部署，请检查网络后重新部署';
const DIGEST_MISSING_TEXT =
  '下载清单中缺少 OpenClaw 安装包的 SHA-256 校验值，已保留现有的 OpenClaw 部署，请稍后重新部署';

async function textOrNull(ask: () => Promise<unknown>): Promise<string | null> {
  try {
    const value = await ask();
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

async function platformOrNull(): Promise<PlatformInfo | null> {
  try {
    return readPlatform(await backEnd.detectPlatform());
  } catch {
    return null;
  }
}

/**
 * The install root the back end remembers from the last deployment, when it is not the default
 * root in the home folder (which the back end answers when it remembers none); null otherwise.
 */
async function rememberedInstallRoot(platform: PlatformInfo | null, home: string | null): Promise<string | null> {
  const root = await textOrNull(backEnd.installRoot);
  if (!root) return null;
  const separator = isWindows(platform) ? '\\' : '/';
  if (home !== null && root === `${home}${separator}${INSTALL_FOLDER_NAME}`) return null;
  return root;
}

/**
 * The separator for an install path next to a disk: the platform's when it is known, else the
 * mount point's own kind ("/" for a Unix mount, a backslash for a drive such as "C:\").
 */
function separatorBeside(platform: PlatformInfo | null, mountPoint: string): string {
  if (platform) return isWindows(platform) ? '\\' : '/';
  return mountPoint.startsWith('/') ? '/' : '\\';
}

export function freeSpaceError(freeBytes: number): string {
  return `磁盘剩余空间不足！需要至少 ${formatBytes(MIN_FREE_DISK_BYTES)}，当前仅剩 ${formatBytes(freeBytes)}。`;
}

export class WizardEngine {
  readonly view = createWizardStore();
  readonly refs = freshRefs();
  private run: DeployRun | null = null;
  private disposed = false;
  private starting = false;
  private portChecks = 0;
  /** The platform as the mount saw it: it decides how disks hold paths. */
  private mountPlatform: PlatformInfo | null = null;
  private readonly stopListening: Array<() => Promise<void>> = [];
  private idleTimer: ReturnType<typeof setInterval> | null = null;
  private arrowTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly navigate: (to: string) => void) {}

  private patch(values: Partial<WizardView>): void {
    if (!this.disposed) this.view.setState(values);
  }

  private get state(): WizardView {
    return this.view.getState();
  }

  /** Listeners, the install path and its disk, the idle animation. */
  async mount(): Promise<void> {
    this.listenTo('deploy:log', (payload) => this.onLog(payload));
    this.listenTo('deploy:progress', (payload) => this.onProgress(payload));
    this.listenTo('deploy:error', (payload) => this.onError(payload));
    this.idleTimer = setInterval(() => this.idleTick(), IDLE_STEP_MS);
    await this.loadInstallPath();
  }

  dispose(): void {
    this.disposed = true;
    // Leaving the view stops its run before the next command; a new start waits for what is in flight.
    this.run?.stop();
    for (const stop of this.stopListening.splice(0)) stop().catch(() => {});
    if (this.idleTimer) clearInterval(this.idleTimer);
    if (this.arrowTimer) clearTimeout(this.arrowTimer);
  }

  private listenTo(event: string, handler: (payload: unknown) => void): void {
    listen(event, (e) => {
      if (!this.disposed) handler(e.payload);
    }).then(
      (stop) => {
        if (this.disposed) stop().catch(() => {});
        else this.stopListening.push(stop);
      },
      (error) => console.error(`listen ${event} failed:`, error),
    );
  }

  // ---- install path and disk ---------------------------------------------------------------

  private async loadInstallPath(): Promise<void> {
    const disks = readDisks(await textOrNull(backEnd.diskInfo));
    const platform = await platformOrNull();
    let installPath: string;
    let chosenDisk = { total: 0, free: 0 };
    const home = disks?.length === 0 ? null : await textOrNull(backEnd.homeDir);
    if (disks && disks.length > 0) {
      const first = disks[0];
      installPath =
        first.mount_point === '/'
          ? `${home ?? '/tmp'}/${INSTALL_FOLDER_NAME}`
          : `${home ?? first.mount_point}${separatorBeside(platform, first.mount_point)}${INSTALL_FOLDER_NAME}`;
      chosenDisk = { total: first.total_bytes, free: first.free_bytes };
    } else if (disks) {
      // No disk to measure: a start is refused by the free-space check.
      installPath = await getDefaultInstallPath();
    } else {
      const separator = isWindows(platform) ? '\\' : '/';
      installPath = home ? `${home}${separator}${INSTALL_FOLDER_NAME}` : INSTALL_FOLDER_NAME;
      chosenDisk = { ...ASSUMED_DISK };
    }
    // A redeployment replaces the deployment where it lies: a folder the user chose last time is
    // proposed again, not the default one.
    const remembered = await rememberedInstallRoot(platform, home);
    if (remembered !== null) installPath = remembered;
    if (this.disposed) return;
    this.mountPlatform = platform;
    useAppStore.getState().updateDeploymentConfig({ installPath });
    this.patch({ disks: disks ?? [], chosenDisk });
    this.matchDisk();
  }

  /** The disk of the install path, whenever the path or the list changes. */
  private matchDisk(): void {
    const { disks } = this.state;
    if (disks.length === 0) return;
    const path = useAppStore.getState().deploymentConfig.installPath;
    const disk = diskForPath(this.mountPlatform ?? this.refs.platform, disks, path) ?? disks[0];
    this.patch({ chosenDisk: { total: disk.total_bytes, free: disk.free_bytes }, diskError: '' });
  }

  setInstallPath(installPath: string): void {
    useAppStore.getState().updateDeploymentConfig({ installPath });
    this.patch({ diskError: '' });
    this.matchDisk();
  }

  async pickInstallFolder(): Promise<void> {
    try {
      const current = useAppStore.getState().deploymentConfig.installPath;
      const chosen = await chooseFolder('选择安装目录', current || undefined);
      if (chosen && !this.disposed) this.setInstallPath(chosen);
    } catch (error) {
      console.error('选择目录失败:', error);
    }
  }

  checkFreeSpace(): boolean {
    const { free } = this.state.chosenDisk;
    if (free < MIN_FREE_DISK_BYTES) {
      this.patch({ diskError: freeSpaceError(free) });
      return false;
    }
    this.patch({ diskError: '' });
    return true;
  }

  // ---- the run ------------------------------------------------------------------------------

  /** Claims the run lock, waiting for an earlier run's command in flight; null when the view went meanwhile. */
  private async claimRun(): Promise<DeployRun | null> {
    if (this.starting) return null;
    this.starting = true;
    try {
      if (hasOutstandingCommands()) this.patch({ waitingForPrevious: true });
      const run = await beginRun();
      if (this.disposed) {
        run.stop();
        return null;
      }
      this.run = run;
      return run;
    } catch (error) {
      if (isRunStopped(error)) return null;
      throw error;
    } finally {
      this.starting = false;
      this.patch({ waitingForPrevious: false });
    }
  }

  private context(run: DeployRun): StepContext {
    return stepContext(this.view, this.refs, run);
  }

  /** Runs part of a deployment; a throw ends the run as failed, a stopped run ends quietly. */
  private async guarded(work: () => Promise<void>): Promise<void> {
    try {
      await work();
    } catch (error) {
      if (isRunStopped(error)) return;
      const app = useAppStore.getState();
      app.addLog('error', `部署异常: ${errorText(error)}`);
      // The failure dialog's log is the deployment log: the cause belongs there too.
      app.addDeployLog(`❌ 部署异常: ${errorText(error)}`);
      reportEvent(EventCode.DEPLOY_FAIL);
      this.patch({ wizardState: 'failed' });
    }
  }

  /** "开始部署". */
  async startDeploy(): Promise<void> {
    if (this.state.wizardState !== 'idle' || this.starting) return;
    if (!this.checkFreeSpace()) return;
    const run = await this.claimRun();
    if (!run) return;
    reportEvent(EventCode.START_DEPLOY);
    this.patch({ highlightIndex: 0, litArrow: -1, showProgress: true, wizardState: 'running', cleanupLines: [] });
    const app = useAppStore.getState();
    app.clearDeployLogs();
    app.addLog('info', '开始部署流程');
    const ctx = this.context(run);
    await this.guarded(async () => {
      await runEnvCheck(ctx);
      await run.sleep(ENV_CHECK_PAUSE_MS);
      await this.afterEnvCheck(ctx);
    });
  }

  /**
   * An earlier deployment is removed only once this run can replace it: step 1 found a route and
   * fetched the download manifest, and the manifest gives the OpenClaw archive's digest (without
   * one the archive is refused). No manifest means the download service did not answer; a manifest
   * without the digest is the service's fault, and the log says which. With no route, step 2 opens
   * the network dialog and the deployment stays as it is. False when the run ends here, keeping it.
   */
  private async replaceEarlierDeployment(ctx: StepContext): Promise<boolean> {
    const { run, refs } = ctx;
    if ((refs.networkTest?.installStrategy ?? 'none') === 'none') return true;
    if ((await run.call(backEnd.isOpenclawDeployed)) !== true) return true;
    const platform = refs.platform ?? FALLBACK_PLATFORM;
    let kept: string | null = null;
    if (!refs.manifestFetched) kept = MANIFEST_MISSING_TEXT;
    else if (!openclawPackage(refs.manifest, platform)?.sha256) kept = DIGEST_MISSING_TEXT;
    if (kept !== null) {
      useAppStore.getState().addLog('error', kept);
      reportEvent(EventCode.DEPLOY_FAIL);
      this.patch({ wizardState: 'failed' });
      return false;
    }
    await this.removeEarlierDeployment(run);
    // Step 1 may have found the deployment just removed: steps 2 and 3 decide by what is left.
    await checkInstalledTools(ctx, false);
    return true;
  }

  private async removeEarlierDeployment(run: DeployRun): Promise<void> {
    const app = useAppStore.getState();
    this.patch({ cleanupShown: true, cleanupStatus: '正在检测旧版 OpenClaw 环境...' });
    app.addLog('info', '检测到旧的 OpenClaw 环境，开始清理...');
    this.patch({ cleanupStatus: '正在卸载清理旧版 OpenClaw，请稍候...' });
    const result = await run.call(backEnd.cleanupOpenclaw);
    const n = typeof result?.total_cleaned === 'number' ? result.total_cleaned : 0;
    const left = typeof result?.error === 'string' && result.error !== '' ? result.error : null;
    if (left) {
      this.patch({ cleanupStatus: `清理未全部完成：已清理 ${n} 项，${left}` });
      app.addLog('warning', `旧环境清理未全部完成，已清理 ${n} 项: ${left}`);
    } else {
      this.patch({ cleanupStatus: `清理完成！共清理 ${n} 项` });
      app.addLog('success', `旧环境清理完成，共清理 ${n} 项`);
    }
    await run.sleep(CLEANUP_PAUSE_MS);
    this.patch({ cleanupShown: false });
  }

  /** The removal of an earlier deployment, steps 2 and 3, then the configuration form; the form's buttons go on from there. */
  private async afterEnvCheck(ctx: StepContext): Promise<void> {
    if (!(await this.replaceEarlierDeployment(ctx))) return;
    if ((await runDownload(ctx)) !== 'completed') return;
    if (!(await runInstall(ctx))) return;
    await openConfigStep(ctx);
  }

  /** "取消部署", on steps 1 and 2. */
  cancelDeploy(): void {
    const { wizardState, currentStep } = this.state;
    if (wizardState !== 'running' || currentStep > 2) return;
    reportEvent(EventCode.DEPLOY_CANCEL);
    this.run?.stop();
    this.patch({ wizardState: 'failed' });
    const app = useAppStore.getState();
    app.addLog('error', '部署已取消');
    app.updateSystemStatus({ isRunning: false });
    this.navigate('/');
  }

  /** " 重新检测" of the network dialog: steps 1 and 2 again, then on as after a start. */
  async retryNetworkCheck(): Promise<void> {
    if (this.state.wizardState !== 'failed' || this.starting) return;
    this.view.setState((s) => ({
      networkDialogOpen: false,
      wizardState: 'running',
      stepStatus: { ...s.stepStatus, 1: 'pending', 2: 'pending' },
      overallPercent: 0,
    }));
    const run = await this.claimRun();
    if (!run) return;
    const ctx = this.context(run);
    await this.guarded(async () => {
      await runEnvCheck(ctx);
      await this.afterEnvCheck(ctx);
    });
  }

  /** "✕" of the failure dialog: back to idle with the step icons and progress as they were. */
  closeFailureDialog(): void {
    this.patch({ wizardState: 'idle' });
  }

  /** "重新部署" of the failure dialog: back to idle with everything reset. */
  resetForRedeploy(): void {
    this.patch({
      wizardState: 'idle',
      stepStatus: pendingStatuses(),
      overallPercent: 0,
      showProgress: false,
      currentStep: 1,
    });
  }

  closeNetworkDialog(): void {
    this.patch({ networkDialogOpen: false });
  }

  // ---- step 4's form -------------------------------------------------------------------------

  private activeContext(): StepContext | null {
    return this.run?.active ? this.context(this.run) : null;
  }

  async submitConfig(): Promise<void> {
    const ctx = this.activeContext();
    if (!ctx || this.state.onboardingBusy || this.state.stepStatus[4] !== 'running') return;
    await this.guarded(() => submitConfig(ctx));
  }

  async skipConfig(): Promise<void> {
    const ctx = this.activeContext();
    if (!ctx || this.state.onboardingBusy || this.state.stepStatus[4] !== 'running') return;
    await this.guarded(() => skipConfig(ctx));
  }

  /** An edit of the port field; a value outside 1 to 65535 is not taken. */
  async editPort(text: string): Promise<void> {
    const port = portFromField(text);
    if (port === null) return;
    useAppStore.getState().updateOpenClawConfig({ gatewayPort: port });
    const ctx = this.activeContext();
    if (!ctx) return;
    const check = ++this.portChecks;
    try {
      await recheckPort(ctx, port, () => check === this.portChecks);
    } catch (error) {
      if (!isRunStopped(error)) throw error;
    }
  }

  chooseProvider(providerChoice: string): void {
    this.patch({ providerChoice });
  }

  setApiKey(apiKey: string): void {
    this.patch({ apiKey });
  }

  toggleKeyShown(): void {
    this.patch({ keyShown: !this.state.keyShown });
  }

  toggleDaemon(): void {
    const app = useAppStore.getState();
    app.updateOpenClawConfig({ installDaemon: !app.openclawConfig.installDaemon });
  }

  // ---- events --------------------------------------------------------------------------------

  private onLog(payload: unknown): void {
    const line = payload && typeof payload === 'object' ? (payload as { line?: unknown }).line : undefined;
    if (typeof line !== 'string') return;
    this.view.setState((s) => ({ cleanupLines: withCleanupLine(s.cleanupLines, line) }));
    useAppStore.getState().addDeployLog(line);
  }

  private onProgress(payload: unknown): void {
    const event = readProgressPayload(payload);
    // Only this view's own run moves its figures: a download an earlier run left in flight does not.
    if (!event || !this.run?.active || this.state.wizardState !== 'running') return;
    const { overallPercent, downloadPercent } = this.state;
    const next = applyProgress({ overall: overallPercent, download: downloadPercent }, this.refs.budget, event);
    this.patch({
      speedText: formatLiveSpeed(event.speed_kbps),
      overallPercent: next.overall,
      downloadPercent: next.download,
    });
  }

  private onError(payload: unknown): void {
    const message = payload && typeof payload === 'object' ? (payload as { message?: unknown }).message : undefined;
    if (typeof message !== 'string') return;
    const app = useAppStore.getState();
    app.addDeployLog(`❌ 错误: ${message}`);
    app.addLog('error', message);
  }

  // ---- idle animation ------------------------------------------------------------------------

  private idleTick(): void {
    if (this.state.wizardState !== 'idle') return;
    const next = this.state.highlightIndex + 1;
    if (next >= DEPLOY_STEPS.length) {
      this.patch({ highlightIndex: 0, litArrow: -1 });
      return;
    }
    this.patch({ highlightIndex: next });
    if (this.arrowTimer) clearTimeout(this.arrowTimer);
    this.arrowTimer = setTimeout(() => {
      this.arrowTimer = null;
      if (this.state.wizardState === 'idle' && this.state.highlightIndex === next) this.patch({ litArrow: next - 1 });
    }, IDLE_ARROW_DELAY_MS);
  }
}
