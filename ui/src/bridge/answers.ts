// Readers of the back end's answers, the one place that checks them: each takes what a command
// answered and gives the record it should be, or a stated fallback for anything else.
import type {
  ConfiguredModel,
  DiskInfo,
  InstallResult,
  PlatformInfo,
  SpeedTestResult,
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

export function isConfiguredModel(value: unknown): value is ConfiguredModel {
  const v = value as Partial<ConfiguredModel> | null;
  return !!v && typeof v === 'object' && typeof v.baseUrl === 'string';
}
