// The download and overall percents fed by "deploy:progress" events. Neither ever goes down
// through an event; the steps set the overall percent absolutely at their ends.
import { STEP_SHARE_PERCENT } from './steps';

/** The byte budget of step 2, shared by the download plan and the progress listener. */
export interface DownloadBudget {
  /** Expected bytes of the archives finished or reused. */
  completedBytes: number;
  /** Expected size of the archive being fetched. */
  currentFileSize: number;
  /** Expected bytes of every archive of this run's plan, at least 1. */
  totalBytes: number;
}

export function freshBudget(): DownloadBudget {
  return { completedBytes: 0, currentFileSize: 0, totalBytes: 1 };
}

export interface Percents {
  overall: number;
  download: number;
}

export interface ProgressPayload {
  step: number;
  percent: number;
  speed_kbps: number;
}

/** The percents after one progress event. */
export function applyProgress(
  current: Percents,
  budget: DownloadBudget,
  event: Pick<ProgressPayload, 'step' | 'percent'>,
): Percents {
  const inFile = (budget.currentFileSize * event.percent) / 100;
  const d = Math.min(((budget.completedBytes + inFile) / budget.totalBytes) * 100, 100);
  const download = Math.max(current.download, d);
  const overall = Math.max(
    current.overall,
    Math.min((event.step - 1) * STEP_SHARE_PERCENT + (d / 100) * STEP_SHARE_PERCENT, 100),
  );
  return { overall, download };
}

/** A progress payload with usable numbers, or null for one the listener must pass over. */
export function readProgressPayload(payload: unknown): ProgressPayload | null {
  if (!payload || typeof payload !== 'object') return null;
  const { step, percent, speed_kbps } = payload as Record<string, unknown>;
  if (typeof step !== 'number' || !Number.isFinite(step)) return null;
  if (typeof percent !== 'number' || !Number.isFinite(percent)) return null;
  const speed = typeof speed_kbps === 'number' && Number.isFinite(speed_kbps) ? speed_kbps : 0;
  return { step, percent, speed_kbps: speed };
}

/** A percent as the page shows it: a whole number followed by "%". */
export function percentText(value: number): string {
  return `${Math.round(value)}%`;
}
