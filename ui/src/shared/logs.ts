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

/** "清空日志": afterwards the log holds exactly this one entry. */
export function clearLogsWithNote(): void {
  useAppStore.getState().clearLogs();
  useAppStore.getState().addLog('info', '日志已清空');
}
