// What the page's log says of a gateway that stopped by itself: the detail the notice sends the
// user to the log for.
import type { GatewayReading } from '../bridge/answers';

/**
 * The cause as the status check tells it: the service manager's account of how the unit's last
 * run ended, else its state; without a service, what the checks found on the port.
 */
export function unexpectedStopDetail(reading: GatewayReading): string {
  const service = reading.service;
  if (service?.cause) return service.cause;
  if (service) return `后台服务状态 ${service.active_state}/${service.sub_state}`;
  const where = reading.port ? `端口 ${reading.port} 上` : '';
  return `${where}已没有 Gateway 应答，它的进程已退出或不再响应`;
}

export function unexpectedStopLine(reading: GatewayReading): string {
  return `OpenClaw Gateway 意外停止: ${unexpectedStopDetail(reading)}`;
}
