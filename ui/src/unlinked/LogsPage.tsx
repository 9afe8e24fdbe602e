import { Download, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { EmptyLog, LevelIcon, LevelSelect, LogSearchField } from '../shared/logLevels';
import { clearLogsWithNote, type LogLevelFilter, visibleLogs } from '../shared/logs';
import { useAppStore, type LogEntry, type LogLevel } from '../state';
import { UnlinkedFrame } from './UnlinkedFrame';

/** The export file's text: every entry in store order, one line each; empty for an empty log. */
export function exportText(logs: readonly LogEntry[]): string {
  return logs.map((e) => `[${e.timestamp}] [${e.level.toUpperCase()}] ${e.message}`).join('\n');
}

/** "openclaw-logs-2025-03-07.txt", with the current day in UTC. */
export function exportFileName(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `openclaw-logs-${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}.txt`;
}

/** Saves the text through the webview's download. */
function download(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}

const BOX_COLOURS: Record<LogLevel, string> = {
  success: 'border-green-200 bg-green-50',
  error: 'border-red-200 bg-red-50',
  warning: 'border-orange-200 bg-orange-50',
  info: 'border-blue-200 bg-blue-50',
};

/** "#/logs": the page's log with counters, a level filter, a search and an export. */
export function LogsPage() {
  const logs = useAppStore((s) => s.logs);
  const [level, setLevel] = useState<LogLevelFilter>('all');
  const [search, setSearch] = useState('');
  const shown = visibleLogs(logs, level, search);
  const count = (l: LogLevel) => logs.filter((e) => e.level === l).length;

  return (
    <UnlinkedFrame view="logs" title="日志中心" subtitle="查看系统运行日志和操作记录">
      <div className="mb-4 flex flex-wrap items-center gap-3">
        <button
          type="button"
          className="flex items-center gap-1 rounded-lg bg-blue-600 px-3 py-2 text-sm text-white"
          onClick={() => download(exportText(useAppStore.getState().logs), exportFileName(new Date()))}
        >
          <Download size={14} />
          导出日志
        </button>
        <button
          type="button"
          className="flex items-center gap-1 rounded-lg border border-slate-300 px-3 py-2 text-sm"
          onClick={() => clearLogsWithNote()}
        >
          <Trash2 size={14} />
          清空日志
        </button>
        <LevelSelect value={level} onChange={setLevel} />
        <LogSearchField value={search} placeholder="搜索日志内容..." onChange={setSearch} />
      </div>
      <div className="mb-4 grid grid-cols-4 gap-3 text-center">
        {[
          ['总日志数', logs.length],
          ['成功', count('success')],
          ['警告', count('warning')],
          ['错误', count('error')],
        ].map(([label, n]) => (
          <div key={label} className="rounded-xl border border-slate-200 p-3">
            <p className="text-xl font-bold" data-testid={`count-${label}`}>
              {n}
            </p>
            <p className="text-xs text-slate-500">{label}</p>
          </div>
        ))}
      </div>
      <div className="max-h-[500px] space-y-2 overflow-y-auto" data-testid="log-list">
        {shown.length === 0 ? (
          <EmptyLog text={level !== 'all' || search !== '' ? '没有匹配的日志' : '暂无日志记录'} />
        ) : (
          shown.map((e, i) => (
            <div
              key={`${e.id}-${i}`}
              className={`flex items-start gap-3 rounded-lg border p-3 ${BOX_COLOURS[e.level] ?? BOX_COLOURS.info}`}
              data-testid="log-row"
            >
              <LevelIcon level={e.level} />
              <div className="min-w-0 flex-1">
                <p className="whitespace-pre-wrap break-words text-sm">{e.message}</p>
                <p className="text-xs text-slate-400">{e.timestamp}</p>
              </div>
            </div>
          ))
        )}
      </div>
    </UnlinkedFrame>
  );
}
