// What the first tab and the header say of the gateway, from the page's state and what the last
// status check said of the background service: a gateway the service manager is bringing up, one
// of ours that holds the port without answering, a service that serves another port.
import type { DashboardState } from './session';

export type GatewayLook = 'running' | 'loading' | 'stopped' | 'starting' | 'restarting' | 'unanswered';

type LookState = Pick<DashboardState, 'gatewayState' | 'gatewayService' | 'gatewayHeld'>;

export function gatewayLook(s: LookState): GatewayLook {
  if (s.gatewayState !== 'stopped') return s.gatewayState;
  if (s.gatewayHeld) return 'unanswered';
  const phase = s.gatewayService?.phase;
  if (phase === 'starting') return 'starting';
  if (phase === 'restarting') return 'restarting';
  return 'stopped';
}

/** Whether the card stops the gateway: it runs, holds the port, or its service is bringing it up. */
export function offersStop(look: GatewayLook): boolean {
  return look === 'running' || look === 'unanswered' || look === 'starting' || look === 'restarting';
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
  unanswered: '服务无响应',
};

export const OVERVIEW_TEXT: Record<GatewayLook, string> = {
  running: '运行中',
  loading: '检测中',
  stopped: '已停止',
  starting: '启动中',
  restarting: '重启中',
  unanswered: '无响应',
};

export const HEADER_TEXT: Record<GatewayLook, string> = {
  running: 'OpenClaw 运行中',
  loading: 'OpenClaw 检测中...',
  stopped: 'OpenClaw 已停止',
  starting: 'OpenClaw 启动中...',
  restarting: 'OpenClaw 重启中...',
  unanswered: 'OpenClaw 无响应',
};

/**
 * The port the background service really serves when it differs from the configured one, for a
 * line under the card ("启动服务" writes the service anew on the configured port); null otherwise.
 */
export function servicePortNote(s: Pick<DashboardState, 'gatewayService' | 'checkedPort'>): string | null {
  const served = s.gatewayService?.port ?? null;
  if (served === null || s.checkedPort === null || served === s.checkedPort) return null;
  return `后台服务使用端口 ${served}，与配置的端口 ${s.checkedPort} 不一致`;
}
