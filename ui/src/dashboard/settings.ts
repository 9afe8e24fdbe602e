// The settings tab's work: opening folders, the gateway port and its save, and the three switches.
import { backEnd } from '../bridge/commands';
import { EventCode, reportEvent } from '../reporting';
import { errorToast } from '../shared/toasts';
import { MAX_PORT } from '../bridge/answers';
import { useAppStore } from '../state';
import { writeAutoUpdateSetting } from '../state/autoUpdateSetting';
import { noteStartedFromCheck, settleAfterFailure } from './gatewayCheck';
import { addLog, LOCATE_DEPLOYMENT, rejectionText } from './records';
import type { DashboardSession } from './session';

export const CONFIG_MESSAGE_MS = 5000;

/** Shows a folder in the file manager; a failure becomes an error toast. */
export async function openFolder(path: string): Promise<void> {
  try {
    await backEnd.openDirectory(path);
  } catch (error) {
    errorToast(`打开目录失败: ${rejectionText(error)}`);
  }
}

/**
 * The port a text of the port field names: its whole number (digits after a decimal point
 * dropped) when that is 1 to 65535; null for anything else, an empty field included.
 */
export function portFromField(text: string): number | null {
  if (!/^\s*\d+(\.\d*)?\s*$/.test(text)) return null;
  const n = Number.parseInt(text, 10);
  return n >= 1 && n <= MAX_PORT ? n : null;
}

export const PORT_FIELD_INVALID = '端口必须是 1 到 65535 之间的整数';

/**
 * An edit of the port field. The field shows what is typed, an empty text included, so a port
 * can be typed over; a valid port goes into the store at once (the chat address uses it), and
 * the save checks the text.
 */
export function editGatewayPort(s: DashboardSession, text: string): void {
  s.set({ portText: text });
  const port = portFromField(text);
  if (port !== null) useAppStore.getState().updateOpenClawConfig({ gatewayPort: port });
}

/**
 * "保存配置". The port lives in OpenClaw's configuration, and stopping the gateway looks it up
 * there, so the running gateway is stopped while the configuration still names its port; then
 * the new port is written and the gateway started on it. Order: stop_gateway, update_gateway_port,
 * start_gateway. A stop that fails writes nothing; a write that fails starts the gateway again
 * on its old port.
 */
export async function saveGatewayConfig(s: DashboardSession): Promise<void> {
  reportEvent(EventCode.SAVE_CONFIG);
  const typed = s.state.portText;
  const port = typed === null ? useAppStore.getState().openclawConfig.gatewayPort : portFromField(typed);
  if (port === null) {
    addLog('error', `保存配置失败: ${PORT_FIELD_INVALID}`);
    errorToast(`保存配置失败: ${PORT_FIELD_INVALID}`);
    return;
  }
  s.set({ savingConfig: true, configMessage: null });
  // From the stop to the start's end, the save's own end decides what the page shows.
  await s.lifecycle(async () => {
    try {
      await backEnd.stopGateway(LOCATE_DEPLOYMENT);
      s.set({ gatewayState: 'loading' });
      try {
        await backEnd.updateGatewayPort(port);
      } catch (error) {
        s.stoppedByUser = false;
        await backEnd.startGateway(LOCATE_DEPLOYMENT).catch(() => {});
        await settleAfterFailure(s);
        throw error;
      }
      addLog('info', `Gateway 端口已更新为 ${port}`);
      // The field shows the saved port from here on.
      s.set({ portText: null });
    } catch (error) {
      const text = rejectionText(error);
      addLog('error', `保存配置失败: ${text}`);
      errorToast(`保存配置失败: ${text}`);
      return;
    }
    s.stoppedByUser = false;
    try {
      await backEnd.startGateway(LOCATE_DEPLOYMENT);
      await noteStartedFromCheck(s);
      addLog('success', 'Gateway 已重启，新配置已生效');
      s.set({ configMessage: { type: 'success', text: '配置已保存，Gateway 已重启生效！', claim: 'running' } });
    } catch (error) {
      const cause = rejectionText(error);
      addLog('warning', `配置已保存，但 Gateway 重启失败: ${cause}`);
      // A partial failure: the line names its cause and stays until dismissed or contradicted.
      s.set({
        configMessage: {
          type: 'warning',
          text: '配置已保存，但 Gateway 重启失败，请手动重启',
          cause,
          claim: 'not-running',
        },
      });
      await settleAfterFailure(s);
    }
  });
  finishSave(s);
}

/**
 * Every save ends here; its own timer clears the success line that shows 5000 ms later (also
 * one of a later save). A warning is never cleared by a timer.
 */
function finishSave(s: DashboardSession): void {
  s.set({ savingConfig: false });
  setTimeout(() => {
    if (s.state.configMessage?.type === 'success') s.set({ configMessage: null });
  }, CONFIG_MESSAGE_MS);
}

export function dismissConfigMessage(s: DashboardSession): void {
  s.set({ configMessage: null });
}

export async function toggleAutostart(s: DashboardSession, enabled: boolean): Promise<void> {
  if (s.state.autostartBusy) return;
  s.set({ autostartBusy: true });
  try {
    await backEnd.setAutostart(enabled);
    s.set({ autostartEnabled: enabled });
  } catch (error) {
    errorToast(`设置自启动失败: ${rejectionText(error)}`);
  } finally {
    s.set({ autostartBusy: false });
  }
}

export function setDebugMode(s: DashboardSession, on: boolean): void {
  s.set({ debugMode: on });
  useAppStore.getState().updateDeploymentConfig({ logLevel: on ? 'debug' : 'info' });
}

export function setAutoUpdate(s: DashboardSession, on: boolean): void {
  s.set({ autoUpdateEnabled: on });
  writeAutoUpdateSetting(on);
}
