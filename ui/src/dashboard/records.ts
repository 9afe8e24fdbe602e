// The back end's answers that the dashboard reads, and what every dashboard call shares.
import { useAppStore, type LogLevel } from '../state';

/** The dashboard never passes the OpenClaw command: the back end locates the deployment itself. */
export const LOCATE_DEPLOYMENT = { openclawBin: null } as const;

/** One entry of the page's user-visible log. */
export function addLog(level: LogLevel, message: string): void {
  useAppStore.getState().addLog(level, message);
}

export interface GatewayStatus {
  running: boolean;
  port: number | null;
  pid: number | null;
}

export interface SystemResources {
  cpu_usage: number;
  memory_used_bytes: number;
  memory_total_bytes: number;
  disk_used_bytes: number;
  disk_total_bytes: number;
}

export interface ConfiguredModel {
  baseUrl: string;
  apiKey: string;
  modelId: string;
}

/** A command's rejection as the page shows it: the text unchanged; an error object as "Error: message". */
export function rejectionText(error: unknown): string {
  return String(error);
}
