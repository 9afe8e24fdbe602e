// Texts of the dashboard's figures: uptime, byte sizes and processor load.

const SECONDS_PER_DAY = 86400;
const SECONDS_PER_HOUR = 3600;
const SECONDS_PER_MINUTE = 60;

/** "1天1小时", "1小时0分钟", "1分钟", "59秒": the two largest units from days, else minutes, else seconds. */
export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const d = Math.floor(s / SECONDS_PER_DAY);
  const h = Math.floor((s % SECONDS_PER_DAY) / SECONDS_PER_HOUR);
  const m = Math.floor((s % SECONDS_PER_HOUR) / SECONDS_PER_MINUTE);
  if (d > 0) return `${d}天${h}小时`;
  if (h > 0) return `${h}小时${m}分钟`;
  if (m > 0) return `${m}分钟`;
  return `${s}秒`;
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/**
 * "1.5 KB", "1 MB", "1000 B": the value in the largest power of 1024 it reaches, at most two
 * decimals with trailing zeros dropped. Values beyond the last unit stay in TB and values below
 * one byte in B, so the unit is always one of the five; 0 (and anything not a positive number)
 * reads "0 B".
 */
export function formatResourceSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const power = Math.floor(Math.log(bytes) / Math.log(1024));
  const i = Math.min(Math.max(power, 0), SIZE_UNITS.length - 1);
  const value = Number((bytes / 1024 ** i).toFixed(2));
  return `${value} ${SIZE_UNITS[i]}`;
}

/** Processor load with one decimal: 12.34 → "12.3%". */
export function formatCpu(percent: number): string {
  return `${(Number.isFinite(percent) ? percent : 0).toFixed(1)}%`;
}

/** used / total as a percentage for a bar, 0 when the total is 0, never above 100. */
export function usagePercent(used: number, total: number): number {
  if (!(total > 0) || !(used > 0)) return 0;
  return Math.min(100, (used / total) * 100);
}
