// One look at the gateway and what it means for the page's state, shared by the first tab's
// actions and the saves of the other tabs.
import { readGatewayStatus, readServiceInstalled, type GatewayReading } from '../bridge/answers';
import { backEnd } from '../bridge/commands';
import { LOCATE_DEPLOYMENT } from './records';
import type { DashboardSession } from './session';

/** Asks whether the gateway answers; rejects when the check itself fails. */
export async function checkGateway(): Promise<GatewayReading> {
  return readGatewayStatus(await backEnd.gatewayStatus(LOCATE_DEPLOYMENT));
}

/**
 * The daemon choice of this deployment: whether its gateway runs as OpenClaw's own background
 * service, as the back end finds it now (a failed check: no service). A later onboarding passes it
 * on, so it neither installs a service the deployment does not have nor drops one it has.
 */
export async function deploymentServiceInstalled(): Promise<boolean> {
  try {
    return readServiceInstalled(await backEnd.gatewayStatus(LOCATE_DEPLOYMENT));
  } catch {
    return false;
  }
}

/** A check whose failure counts as not running. */
export async function checkGatewayOrMiss(): Promise<GatewayReading> {
  try {
    return await checkGateway();
  } catch {
    return { running: false, startedAtMs: null };
  }
}

/** Sets the state from one reading. */
export function applyReading(s: DashboardSession, reading: GatewayReading): void {
  if (reading.running) s.noteGatewayRunning(reading.startedAtMs);
  else s.set({ gatewayState: 'stopped' });
}

/** A check after a failed start or restart: a failing check leaves the state for the next poll. */
export async function settleAfterFailure(s: DashboardSession): Promise<void> {
  try {
    applyReading(s, await checkGateway());
  } catch {
    // The state stays as it is until the next status poll.
  }
}
