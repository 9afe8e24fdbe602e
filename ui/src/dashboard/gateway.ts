// The first tab's work: the opening sequence, the polls, the automatic start, the user's gateway
// actions and the chat window.
import { readConfiguredPort, readGatewayToken, readSystemResources } from '../bridge/answers';
import { backEnd } from '../bridge/commands';
import { EventCode, reportEvent } from '../reporting';
import { getDeploymentInstallPath, getOpenClawWorkDir, useAppStore } from '../state';
import {
  applyReading,
  changeUnderWay,
  checkGateway,
  checkGatewayOrMiss,
  noteStartedFromCheck,
  oursAgain,
  serviceComingUp,
  serviceStoppedCleanly,
  settleAfterFailure,
} from './gatewayCheck';
import { CHAT_WINDOW_LABEL, createChatWindow, focusWindow, windowExists } from './chatWindow';
import { loadConfiguredModel } from './model';
import { unexpectedStopLine } from './stopDetail';
import { addLog, LOCATE_DEPLOYMENT, rejectionText } from './records';
import {
  AUTO_START_MAX_ATTEMPTS,
  initialAutoStartStatus,
  type DashboardSession,
  type GatewayAction,
  type TabId,
} from './session';
import { errorToast } from '../shared/toasts';

export const AUTO_START_RETRY_MS = 3000;
export const RESOURCE_POLL_MS = 5000;
export const STATUS_POLL_MS = 10000;
/** The poll while the gateway is coming up, restarting or being stopped outside the page. */
export const CHANGE_POLL_MS = 2000;
export const UPTIME_TICK_MS = 1000;
const AI_NOT_CONFIGURED_TOAST_MS = 5000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Sets the state from a fresh check; a failed check counts as not running. While gateway work
 * runs, its own end decides the state, and the check only answers.
 */
async function refreshGatewayState(s: DashboardSession): Promise<boolean> {
  const mark = s.lifecycleMark();
  const reading = await checkGatewayOrMiss();
  if (s.lifecycleQuietSince(mark)) applyReading(s, reading);
  return reading.running;
}

export const GATEWAY_STOPPED_BY_ITSELF =
  'OpenClaw Gateway 意外停止，可点击「启动服务」重新启动，或在「日志中心」查看详情';

/**
 * The regular status check. It changes nothing while gateway work runs (that work's own end
 * decides the state). After the user stopped the gateway it keeps looking, so a gateway started
 * outside the page shows; a stop stays a stop until then. A running gateway reads as stopped only
 * after two misses in a row: one late answer from a busy machine is not a stop, while a gateway
 * that is really gone misses the confirming check at once too. A gateway that stops by itself is
 * told as such, unless the service manager is bringing it up again or recorded a clean stop.
 */
export async function pollGatewayStatus(s: DashboardSession): Promise<void> {
  if (s.lifecycleBusy || s.pollInFlight) return;
  s.pollInFlight = true;
  try {
    const mark = s.lifecycleMark();
    const quiet = () => s.lifecycleQuietSince(mark);
    let reading = await checkGatewayOrMiss();
    if (!quiet()) return;
    const wasRunning = s.state.gatewayState === 'running';
    // A gateway the service manager was bringing back, or stopping, or one of ours coming up,
    // counts as running for a crash to tell.
    const lastPhase = s.state.gatewayService?.phase;
    const lastReported = s.state.gatewayReported;
    const wasComingBack =
      s.state.gatewayState === 'stopped' &&
      (lastReported !== null
        ? lastReported === 'starting' || lastReported === 'restarting' || lastReported === 'stopping'
        : serviceComingUp({ service: s.state.gatewayService }) || lastPhase === 'stopping');
    if (!reading.running && wasRunning && !changeUnderWay(reading)) {
      reading = await checkGatewayOrMiss();
      if (!quiet()) return;
    }
    if (s.stoppedByUser) {
      // The user's stop stands until something of this deployment is seen running again.
      if (!oursAgain(reading)) {
        applyReading(s, reading);
        return;
      }
      s.stoppedByUser = false;
    }
    applyReading(s, reading);
    // A gateway of ours that holds the port without answering has not stopped: the card offers its stop.
    // A unit the manager is stopping was asked to stop: the next check tells how it ended.
    const unexpected =
      !reading.oursListening &&
      !changeUnderWay(reading) &&
      (reading.state === undefined || reading.state === 'stopped') &&
      !serviceStoppedCleanly(reading);
    if ((wasRunning || wasComingBack) && !reading.running && unexpected) {
      const cause = reading.service?.cause ?? undefined;
      const said = s.state.gatewayNotice?.text === GATEWAY_STOPPED_BY_ITSELF;
      if (!said) addLog('warning', unexpectedStopLine(reading));
      s.set({ gatewayNotice: { type: 'warning', text: GATEWAY_STOPPED_BY_ITSELF, cause, claim: 'not-running' } });
    } else if (wasRunning && !reading.running && serviceStoppedCleanly(reading)) {
      addLog('info', 'OpenClaw Gateway 已停止（后台服务已被停止）');
    }
  } finally {
    s.pollInFlight = false;
  }
}

export async function pollSystemResources(s: DashboardSession): Promise<void> {
  try {
    const resources = readSystemResources(await backEnd.systemResources());
    if (resources) s.set({ systemResources: resources });
  } catch (error) {
    console.warn('获取系统资源失败:', error);
  }
}

export async function loadOpenClawVersion(s: DashboardSession): Promise<void> {
  try {
    const version = await backEnd.openclawVersion(LOCATE_DEPLOYMENT);
    s.set({ openclawVersion: String(version) });
  } catch {
    s.set({ openclawVersion: '未安装' });
  }
}

/**
 * Up to three start attempts 3000 ms apart, each confirmed by a status check. Runs once per page
 * unless retried, and only while the page that began it is open: once it closes no further
 * command is sent and the answer of one in flight is dropped (the back end cannot cancel it).
 */
export async function autoStartGateway(s: DashboardSession): Promise<void> {
  const token = s.currentToken();
  if (s.autoStartGuard || token === null) return;
  s.autoStartGuard = true;
  await s.lifecycle(() => autoStartAttempts(s, token));
}

async function autoStartAttempts(s: DashboardSession, token: number): Promise<void> {
  const open = () => s.isCurrent(token);
  // Starting is what the page shows until the attempts end, not a stop an earlier check saw.
  s.set({ autoStartStatus: { ...initialAutoStartStatus(), trying: true }, gatewayState: 'loading' });
  const max = AUTO_START_MAX_ATTEMPTS;
  for (let attempt = 1; attempt <= max && open(); attempt++) {
    s.patchAutoStart({ attempt, lastError: null });
    try {
      await backEnd.startGateway(LOCATE_DEPLOYMENT);
      if (!open()) return;
      const reading = await checkGateway();
      if (!open()) return;
      if (!reading.running) throw new Error('启动后状态检测为未运行');
      s.noteGatewayStarted(reading.startedAtMs);
      s.patchAutoStart({ trying: false });
      addLog('success', 'OpenClaw Gateway 自动启动成功');
      return;
    } catch (error) {
      if (!open()) return;
      const text = rejectionText(error);
      s.patchAutoStart({ lastError: text });
      if (attempt < max) {
        addLog('warning', `OpenClaw 启动尝试 ${attempt}/${max} 失败: ${text}，3秒后重试...`);
        await sleep(AUTO_START_RETRY_MS);
      } else {
        addLog('error', `OpenClaw 自动启动失败（已重试${max}次）: ${text}`);
        s.patchAutoStart({ trying: false, failed: true });
        s.set({ gatewayState: 'stopped' });
      }
    }
  }
}

/** "重新尝试" after a final failure: the automatic start once more from the beginning. */
export function retryAutoStart(s: DashboardSession): Promise<void> {
  s.autoStartGuard = false;
  s.set({ autoStartStatus: initialAutoStartStatus() });
  return autoStartGateway(s);
}

const ACTION_EVENTS: Record<GatewayAction, EventCode> = {
  start: EventCode.GATEWAY_START,
  stop: EventCode.GATEWAY_STOP,
  restart: EventCode.GATEWAY_RESTART,
};
const ACTION_VERBS: Record<GatewayAction, string> = { start: '启动', stop: '停止', restart: '重启' };

export async function handleGatewayAction(s: DashboardSession, action: GatewayAction): Promise<void> {
  s.set({ gatewayAction: action, gatewayNotice: null });
  reportEvent(ACTION_EVENTS[action]);
  await s.lifecycle(async () => {
    try {
      if (action === 'start') {
        s.stoppedByUser = false;
        s.set({ gatewayState: 'loading' });
        await backEnd.startGateway(LOCATE_DEPLOYMENT);
        await noteStartedFromCheck(s);
        addLog('success', 'OpenClaw Gateway 已启动');
      } else if (action === 'stop') {
        s.stoppedByUser = true;
        await backEnd.stopGateway(LOCATE_DEPLOYMENT);
        s.set({ gatewayState: 'stopped', gatewayHeld: false, gatewayService: null });
        addLog('info', 'OpenClaw Gateway 已停止');
      } else {
        s.stoppedByUser = false;
        s.set({ gatewayState: 'loading' });
        await backEnd.restartGateway(LOCATE_DEPLOYMENT);
        const reading = await checkGateway();
        // A restart after which the gateway does not answer is a failed restart.
        if (!reading.running) {
          s.set({ gatewayState: 'stopped' });
          throw new Error('重启后状态检测为未运行');
        }
        s.noteGatewayStarted(reading.startedAtMs);
        addLog('success', 'OpenClaw Gateway 已重启');
      }
    } catch (error) {
      const cause = rejectionText(error);
      addLog('error', `服务${ACTION_VERBS[action]}失败: ${cause}`);
      // Told where the user pressed, and kept until dismissed, the next action or a contradicting state.
      // A failed start says the gateway does not run; a failed stop or restart may leave it running.
      const claim = action === 'start' ? 'not-running' : undefined;
      s.set({ gatewayNotice: { type: 'error', text: `服务${ACTION_VERBS[action]}失败`, cause, claim } });
      // A failed stop leaves the state as it was and the status poll paused.
      if (action !== 'stop') {
        s.stoppedByUser = false;
        await settleAfterFailure(s);
      }
    } finally {
      s.set({ gatewayAction: null });
    }
  });
}

export function dismissGatewayNotice(s: DashboardSession): void {
  s.set({ gatewayNotice: null });
}

/** The address of OpenClaw's chat page, with the gateway's token when it has one. */
async function chatAddress(s: DashboardSession): Promise<string> {
  // The port that serves, as the last status check found it; the configured one before any.
  const port = s.state.servingPort ?? useAppStore.getState().openclawConfig.gatewayPort;
  const address = `http://127.0.0.1:${port}`;
  try {
    const token = readGatewayToken(await backEnd.gatewayToken());
    if (token) return `${address}/#token=${token}`;
  } catch (error) {
    console.warn('获取 gateway token 失败，尝试无 token 打开:', error);
  }
  return address;
}

export async function openChatWindow(s: DashboardSession): Promise<void> {
  reportEvent(EventCode.OPEN_CHAT);
  // This check runs even while the user has the status poll paused.
  if (!(await refreshGatewayState(s))) {
    errorToast('OpenClaw 服务未启动，请先启动服务后再打开聊天');
    return;
  }
  try {
    if ((await backEnd.isAiAuthConfigured()) === false) {
      errorToast('尚未配置 AI 模型，请先在「AI模型」页面选择服务商并保存 API Key', AI_NOT_CONFIGURED_TOAST_MS);
      setActiveTab(s, 'aimodel');
      return;
    }
  } catch (error) {
    console.warn('检查 AI auth 配置失败:', error);
  }
  try {
    if (await windowExists(CHAT_WINDOW_LABEL)) {
      await focusWindow(CHAT_WINDOW_LABEL);
      return;
    }
    await createChatWindow(await chatAddress(s));
  } catch (error) {
    errorToast(`打开聊天窗口失败: ${rejectionText(error)}`);
  }
}

/** Shows a tab; the AI tab re-reads the configured model every time it becomes visible. */
export function setActiveTab(s: DashboardSession, tab: TabId): void {
  const previous = s.state.activeTab;
  s.set({ activeTab: tab });
  if (tab === 'aimodel' && previous !== 'aimodel') void loadConfiguredModel(s);
}

/** A choice in the tab column; choosing the help tab is reported. */
export function chooseTab(s: DashboardSession, tab: TabId): void {
  if (tab === 'help') reportEvent(EventCode.OPEN_HELP);
  setActiveTab(s, tab);
}

/** Paths and settings, one call after the other. */
async function loadPathsAndSettings(s: DashboardSession): Promise<void> {
  const installPath = await getDeploymentInstallPath();
  const openclawWorkDir = await getOpenClawWorkDir();
  useAppStore.getState().updateDeploymentConfig({ installPath, openclawWorkDir });
  try {
    const answer = await backEnd.configGatewayPort();
    const port = readConfiguredPort(answer);
    if (port === null) throw new Error(`unexpected answer ${JSON.stringify(answer)}`);
    useAppStore.getState().updateOpenClawConfig({ gatewayPort: port });
  } catch {
    console.warn('读取配置端口失败，使用默认值');
  }
  try {
    s.set({ autostartEnabled: (await backEnd.autostart()) === true });
  } catch {
    console.warn('读取自启动状态失败');
  }
}

/** The gateway and the machine: first looks, then the automatic start when needed, then the polls. */
async function watchGateway(s: DashboardSession, token: number): Promise<void> {
  reportEvent(EventCode.ENTER_DASHBOARD);
  void pollGatewayStatus(s);
  void pollSystemResources(s);
  void loadOpenClawVersion(s);
  const reading = await checkGatewayOrMiss();
  if (!s.isCurrent(token)) return;
  if (reading.running) {
    // A gateway this page did not see start: its running time only when the back end knows it.
    s.noteGatewayRunning(reading.startedAtMs);
    s.autoStartGuard = true;
  } else {
    // The polls keep running while the automatic start tries.
    void autoStartGateway(s);
  }
  s.every(token, RESOURCE_POLL_MS, () => void pollSystemResources(s));
  s.every(token, STATUS_POLL_MS, () => void pollGatewayStatus(s));
  // Quicker while a change is under way outside the page's own actions.
  s.every(token, CHANGE_POLL_MS, () => {
    const r = s.state.gatewayReported;
    if (r === 'starting' || r === 'restarting' || r === 'stopping') void pollGatewayStatus(s);
  });
}

/** The opening sequence: three independent activities. Answers the function that closes the page. */
export function openDashboard(s: DashboardSession): () => void {
  const token = s.begin();
  void loadPathsAndSettings(s);
  void watchGateway(s, token);
  s.every(token, UPTIME_TICK_MS, () => s.tickUptime());
  return () => s.end();
}
