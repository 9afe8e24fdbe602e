// The back end's answers that the dashboard reads.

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
