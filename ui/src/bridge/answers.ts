// Readers of the back end's answers, the one place that checks them: each takes what a command
// answered and gives the record it should be, or a stated fallback for anything else.
import type {
  ConfiguredModel,
  DiskInfo,
  GatewayStatus,
  InstallResult,
  PlatformInfo,
  SpeedTestResult,
  SystemResources,
} from './commands';

export function readPlatform(value: unknown): PlatformInfo | null {
  if (!value || typeof value !== 'object') return null;
  const { os, arch } = value as Record<string, unknown>;
  return typeof os === 'string' && typeof arch === 'string' ? { os, arch } : null;
}

export function readDisks(text: unknown): DiskInfo[] | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  return value.filter(
    (d): d is DiskInfo =>
      !!d &&
      typeof d === 'object' &&
      typeof d.mount_point === 'string' &&
      typeof d.total_bytes === 'number' &&
      typeof d.free_bytes === 'number',
  );
}

/** A dependency as the page keeps it: the version only when the back end found one. */
export interface DependencyStatus {
  installed: boolean;
  version?: string;
  meets_requirement: boolean;
}

export function readDependency(value: unknown): DependencyStatus | null {
  if (!value || typeof value !== 'object') return null;
  const { installed, version, meets_requirement } = value as Record<string, unknown>;
  if (typeof installed !== 'boolean' || typeof meets_requirement !== 'boolean') return null;
  const status: DependencyStatus = { installed, meets_requirement };
  if (typeof version === 'string') status.version = version;
  return status;
}

export function readSpeed(value: unknown): SpeedTestResult | null {
  if (!value || typeof value !== 'object') return null;
  const { reachable, speed_kbps, latency_ms } = value as Record<string, unknown>;
  if (typeof reachable !== 'boolean' || typeof speed_kbps !== 'number' || !Number.isFinite(speed_kbps)) return null;
  return { reachable, speed_kbps, latency_ms: typeof latency_ms === 'number' ? latency_ms : 0 };
}

export type InstallOutcome = { ok: true; path: string } | { ok: false; error: string };

/**
 * What an install command's answer means: `success: false` is the step's failure with the
 * answer's own reason, as a rejection is; an answer that is no install result fails too.
 */
export function readInstallResult(value: unknown): InstallOutcome {
  if (!value || typeof value !== 'object' || typeof (value as Partial<InstallResult>).success !== 'boolean') {
    return { ok: false, error: `安装结果无效: ${JSON.stringify(value ?? null)}` };
  }
  const { success, path, error } = value as Partial<InstallResult>;
  if (success) return { ok: true, path: typeof path === 'string' ? path : '' };
  return { ok: false, error: typeof error === 'string' && error !== '' ? error : '安装未成功' };
}

/** The highest TCP port; a check that suggests a port outside 1 to this is no answer. */
export const MAX_PORT = 65535;

/** A port check as the page keeps it: whether the port was free, and the port to use. */
export function readPortCheck(value: unknown): { available: boolean; suggestedPort: number } | null {
  if (!value || typeof value !== 'object') return null;
  const { available, suggested_port } = value as Record<string, unknown>;
  if (typeof available !== 'boolean' || typeof suggested_port !== 'number' || !Number.isInteger(suggested_port))
    return null;
  if (suggested_port < 1 || suggested_port > MAX_PORT) return null;
  return { available, suggestedPort: suggested_port };
}

export function isConfiguredModel(value: unknown): value is ConfiguredModel {
  const v = value as Partial<ConfiguredModel> | null;
  return !!v && typeof v === 'object' && typeof v.baseUrl === 'string';
}

/** Whether a status check says the gateway answers; anything but `running: true` says no. */
export function readGatewayRunning(value: unknown): boolean {
  return (value as Partial<GatewayStatus> | null | undefined)?.running === true;
}

/**
 * Where this deployment's background service (OpenClaw's systemd user unit) stands, as the service
 * manager says it at one status check: the `service` member of the answer, null when the
 * deployment has no service (or the manager did not answer: then `service_error` says why).
 */
export interface ServiceStatus {
  /** "running", "starting", "restarting" (the manager waits to start it again), "stopping", "stopped" or "failed". */
  phase: ServicePhase;
  /** The manager's own words: ActiveState ("active", "activating", "failed", ...) and SubState ("running", "auto-restart", "dead", ...). */
  active_state: string;
  sub_state: string;
  /** How its last run ended: "success" after a clean stop, "exit-code", "signal", "start-limit-hit", ... */
  result: string;
  /** That end in words when it was no clean one; null otherwise. */
  cause: string | null;
  main_pid: number | null;
  /** The port its command line serves; null when it names none. */
  port: number | null;
  /** Whether it starts at login; null when the manager says neither. */
  enabled: boolean | null;
}

/** "unknown": the service manager did not answer about the unit. */
export type ServicePhase = 'running' | 'starting' | 'restarting' | 'stopping' | 'stopped' | 'failed' | 'unknown';
const SERVICE_PHASES: readonly string[] = [
  'running',
  'starting',
  'restarting',
  'stopping',
  'stopped',
  'failed',
  'unknown',
];

/**
 * What the back end says of this deployment's gateway in one word: it answers ("running"); a process of
 * this deployment exists but does not answer yet ("starting": OpenClaw's unit is active 20–35 s before it
 * listens); the manager waits to restart it ("restarting"); it is being stopped ("stopping"); it has failed
 * to answer repeatedly for a while ("unanswered"); nothing of this deployment runs and nothing will bring it
 * back ("stopped"); or the manager does not answer and nothing of this deployment was found ("unknown").
 */
export type ReportedState = 'running' | 'starting' | 'restarting' | 'stopping' | 'unanswered' | 'stopped' | 'unknown';
const GATEWAY_STATES: readonly string[] = [
  'running',
  'starting',
  'restarting',
  'stopping',
  'unanswered',
  'stopped',
  'unknown',
];

/** A status check as the page uses it: whether the gateway answers, and since when it runs when the back end knows. */
export interface GatewayReading {
  running: boolean;
  /** The gateway process's start in Unix epoch milliseconds; null when not running or not known. */
  startedAtMs: number | null;
  /** A gateway of this deployment holds the port but did not answer: neither running nor stopped. */
  oursListening?: boolean;
  /** The background service's state; null or absent without one. */
  service?: ServiceStatus | null;
  /** The port the status checked (the configured one). */
  port?: number | null;
  /** The back end's one word; absent from an older answer (the page then judges by itself). */
  state?: ReportedState;
  /** The port that serves (the console and the chat open it); the configured one when nothing serves. */
  servingPort?: number | null;
  /** The port of a readable openclaw.json; null when it cannot be read; absent from an older answer. */
  configuredPort?: number | null;
  /** The program's own gateway, wherever it listens. */
  ownGateway?: { pid: number; port: number | null } | null;
  /** The service failed behind the program's own gateway. */
  serviceBehind?: boolean;
}

export function readServiceStatus(value: unknown): ServiceStatus | null {
  const v = (value as Partial<GatewayStatus> | null | undefined)?.service as Record<string, unknown> | null | undefined;
  if (!v || typeof v !== 'object' || typeof v.phase !== 'string' || !SERVICE_PHASES.includes(v.phase)) return null;
  const text = (x: unknown) => (typeof x === 'string' ? x : '');
  const num = (x: unknown) => (typeof x === 'number' && Number.isInteger(x) && x > 0 ? x : null);
  return {
    phase: v.phase as ServicePhase,
    active_state: text(v.active_state),
    sub_state: text(v.sub_state),
    result: text(v.result),
    cause: typeof v.cause === 'string' ? v.cause : null,
    main_pid: num(v.main_pid),
    port: num(v.port),
    enabled: typeof v.enabled === 'boolean' ? v.enabled : null,
  };
}

export function readGatewayStatus(value: unknown): GatewayReading {
  const running = readGatewayRunning(value);
  const v = value as Partial<GatewayStatus> | null | undefined;
  const started = v?.started_at_ms;
  const known = running && typeof started === 'number' && Number.isFinite(started) && started > 0;
  return {
    running,
    startedAtMs: known ? started : null,
    oursListening: !running && v?.ours_listening === true,
    service: readServiceStatus(value),
    port: typeof v?.port === 'number' ? v.port : null,
    state: typeof v?.state === 'string' && GATEWAY_STATES.includes(v.state) ? (v.state as ReportedState) : undefined,
    configuredPort:
      v?.configured_port === undefined ? undefined : typeof v.configured_port === 'number' ? v.configured_port : null,
    servingPort: typeof v?.serving_port === 'number' && v.serving_port > 0 ? v.serving_port : null,
    ownGateway:
      v?.own_gateway && typeof v.own_gateway === 'object' && typeof v.own_gateway.pid === 'number'
        ? { pid: v.own_gateway.pid, port: typeof v.own_gateway.port === 'number' ? v.own_gateway.port : null }
        : null,
    serviceBehind: v?.service_behind === true,
  };
}

/** Whether a status check says this deployment's background service is installed. */
export function readServiceInstalled(value: unknown): boolean {
  return (value as Partial<GatewayStatus> | null | undefined)?.service_installed === true;
}

/** OpenClaw's own "Fix:" line beside a background service it could not install; null otherwise. */
export function readServiceInstallFix(value: unknown): string | null {
  const v = value as { service_installed?: unknown; service_fix?: unknown } | null | undefined;
  return v && typeof v === 'object' && v.service_installed === false && typeof v.service_fix === 'string'
    ? v.service_fix
    : null;
}

/** OpenClaw's cause when onboarding saved everything but the background service; null otherwise. */
export function readServiceInstallError(value: unknown): string | null {
  const v = value as { service_installed?: unknown; service_error?: unknown } | null | undefined;
  return v && typeof v === 'object' && v.service_installed === false && typeof v.service_error === 'string'
    ? v.service_error
    : null;
}

/** The machine's figures; null for an answer that is no object. */
export function readSystemResources(value: unknown): SystemResources | null {
  return value && typeof value === 'object' ? (value as SystemResources) : null;
}

/** The gateway's token; null when it has none (an empty text or no text). */
export function readGatewayToken(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The port openclaw.json names; null for an answer that is no number. */
export function readConfiguredPort(value: unknown): number | null {
  return typeof value === 'number' ? value : null;
}

/** A command's rejection as the page shows it: the text unchanged; an error object as "Error: message". */
export function rejectionText(error: unknown): string {
  return String(error);
}
