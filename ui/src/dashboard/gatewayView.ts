// What the first tab and the header say of the gateway, from the page's state and what the last
// status check said of the background service: a gateway the service manager is bringing up, one
// of ours that holds the port without answering, a service that serves another port.
import type { DashboardState } from './session';

export type GatewayLook =
  'running' | 'loading' | 'stopped' | 'starting' | 'restarting' | 'stopping' | 'unanswered' | 'unknown';

type LookState = Pick<DashboardState, 'gatewayState' | 'gatewayService' | 'gatewayHeld'> &
  Partial<Pick<DashboardState, 'gatewayReported'>>;

export function gatewayLook(s: LookState): GatewayLook {
  if (s.gatewayState !== 'stopped') return s.gatewayState;
  // The back end's one word: a process of this deployment coming up, going, or not answering.
  const reported = s.gatewayReported ?? null;
  if (reported !== null && reported !== 'running') return reported;
  if (s.gatewayHeld) return 'unanswered';
  const phase = s.gatewayService?.phase;
  if (phase === 'starting') return 'starting';
  if (phase === 'restarting') return 'restarting';
  return 'stopped';
}

/** Whether the card stops the gateway: it runs, holds the port, or its service is bringing it up. */
export function offersStop(look: GatewayLook): boolean {
  return (
    look === 'running' || look === 'unanswered' || look === 'starting' || look === 'restarting' || look === 'unknown'
  );
}

/** Whether the card offers "重启服务" beside its main action. */
export function offersRestart(look: GatewayLook): boolean {
  return look === 'running' || look === 'unanswered';
}

export const CARD_TEXT: Record<GatewayLook, string> = {
  running: '服务运行中',
  loading: '服务检测中...',
  stopped: '服务已停止',
  starting: '后台服务启动中...',
  restarting: '后台服务正在自动重启...',
  stopping: '服务停止中...',
  unanswered: '服务无响应',
  unknown: '服务状态未知',
};

export const OVERVIEW_TEXT: Record<GatewayLook, string> = {
  running: '运行中',
  loading: '检测中',
  stopped: '已停止',
  starting: '启动中',
  restarting: '重启中',
  stopping: '停止中',
  unanswered: '无响应',
  unknown: '状态未知',
};

export const HEADER_TEXT: Record<GatewayLook, string> = {
  running: 'OpenClaw 运行中',
  loading: 'OpenClaw 检测中...',
  stopped: 'OpenClaw 已停止',
  starting: 'OpenClaw 启动中...',
  restarting: 'OpenClaw 重启中...',
  stopping: 'OpenClaw 停止中...',
  unanswered: 'OpenClaw 无响应',
  unknown: 'OpenClaw 状态未知',
};

/**
 * A line under the card about where the gateway serves: the program's own gateway on another port than
 * the configured one, a background service on another port, or a failed service behind the program's own
 * gateway (restarting hands the gateway back to the service); null otherwise. A port the configuration
 * does not name (a file that cannot be read) is never called the configured one.
 */
export function servicePortNote(
  s: Pick<DashboardState, 'gatewayService' | 'checkedPort'> &
    Partial<Pick<DashboardState, 'servingPort' | 'serviceBehind' | 'gatewayState'>>,
): string | null {
  if (s.serviceBehind) return '后台服务启动失败，当前的 Gateway 由本程序直接运行；点击「重启服务」交还给后台服务';
  const served = s.gatewayService?.port ?? null;
  if (served !== null && s.checkedPort !== null && served !== s.checkedPort)
    return `后台服务使用端口 ${served}，与配置的端口 ${s.checkedPort} 不一致`;
  const serving = s.gatewayState === 'running' ? (s.servingPort ?? null) : null;
  if (serving !== null && s.checkedPort !== null && serving !== s.checkedPort)
    return `Gateway 运行在端口 ${serving}，配置的端口为 ${s.checkedPort}`;
  return null;
}
