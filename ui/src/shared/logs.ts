// What both log views do with the page's log: the level filter, the shown entries, clearing.
import { useAppStore, type LogEntry } from '../state';

export type LogLevelFilter = 'all' | 'info' | 'success' | 'warning' | 'error';

/**
 * The entries a log view shows: those of the level (all for "all") whose message holds the search
 * text in any case, oldest first (the store holds the newest first).
 */
export function visibleLogs(logs: readonly LogEntry[], level: LogLevelFilter, search: string): LogEntry[] {
  const needle = search.toLowerCase();
  return logs
    .filter(
      (e) => (level === 'all' || e.level === level) && (needle === '' || e.message.toLowerCase().includes(needle)),
    )
    .reverse();
}

/** The deployment log's lines that hold the search text in any case, in their order. */
export function visibleDeployLines(lines: readonly string[], search: string): readonly string[] {
  const needle = search.toLowerCase();
  return needle === '' ? lines : lines.filter((l) => l.toLowerCase().includes(needle));
}

/**
 * "清空日志": afterwards the log holds exactly this one entry. A view that shows the deployment
 * log beside it clears that too, so the button empties everything it stands over.
 */
export function clearLogsWithNote({ withDeployLog = false } = {}): void {
  const app = useAppStore.getState();
  app.clearLogs();
  if (withDeployLog) app.forgetDeployLogs();
  app.addLog('info', '日志已清空');
}
