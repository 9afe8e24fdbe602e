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
    return { running: false, startedAtMs: null, oursListening: false, service: null };
  }
}

/** Sets the state from one reading, with what it says of the background service. */
export function applyReading(s: DashboardSession, reading: GatewayReading): void {
  noteService(s, reading);
  if (reading.running) s.noteGatewayRunning(reading.startedAtMs);
  else s.set({ gatewayState: 'stopped' });
}

/** What a reading says beside running or not: the service, a gateway of ours that did not answer. */
export function noteService(s: DashboardSession, reading: GatewayReading): void {
  s.set({
    gatewayService: reading.service ?? null,
    gatewayHeld: reading.oursListening === true,
    // An unreadable configuration names no port: its fallback is not called the configured one.
    checkedPort: reading.configuredPort === null ? null : (reading.port ?? s.state.checkedPort),
    gatewayReported: reading.state ?? null,
    servingPort: reading.servingPort ?? null,
    serviceBehind: reading.serviceBehind === true,
  });
}

/**
 * A process of this deployment is there, coming up or going away: no stop to tell yet. From the back
 * end's one word when it gives one, else from the service's phase.
 */
export function changeUnderWay(reading: Pick<GatewayReading, 'service' | 'state'>): boolean {
  if (reading.state !== undefined)
    return (
      reading.state === 'starting' ||
      reading.state === 'restarting' ||
      reading.state === 'stopping' ||
      reading.state === 'unknown'
    );
  return serviceComingUp(reading) || reading.service?.phase === 'stopping';
}

/** Something of this deployment runs (answering or not): the user's stop no longer stands. */
export function oursAgain(reading: Pick<GatewayReading, 'running' | 'state'>): boolean {
  return (
    reading.running || reading.state === 'starting' || reading.state === 'restarting' || reading.state === 'unanswered'
  );
}

/** The service manager is bringing the gateway up: starting it, or waiting to start it again. */
export function serviceComingUp(reading: Pick<GatewayReading, 'service'>): boolean {
  const phase = reading.service?.phase;
  return phase === 'starting' || phase === 'restarting';
}

/** The service's last run ended cleanly (a stop the unit records as such): no crash to tell. */
export function serviceStoppedCleanly(reading: Pick<GatewayReading, 'service'>): boolean {
  const service = reading.service;
  return !!service && service.phase === 'stopped' && (service.result === 'success' || service.result === '');
}

/** A check after a failed start or restart: a failing check leaves the state for the next poll. */
export async function settleAfterFailure(s: DashboardSession): Promise<void> {
  try {
    applyReading(s, await checkGateway());
  } catch {
    // The state stays as it is until the next status poll.
  }
}

/**
 * A start resolved. It may have found the gateway already running (the back end then says
 * "Gateway 已在运行"), so the running time counts from the process's own start as a status check
 * tells it, and from now only when the check knows none.
 */
export async function noteStartedFromCheck(s: DashboardSession): Promise<void> {
  const reading = await checkGatewayOrMiss();
  s.noteGatewayStarted(reading.running ? reading.startedAtMs : null);
}
