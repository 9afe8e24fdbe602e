import { Trash2 } from 'lucide-react';
import { useStore } from 'zustand';
import { useAppStore } from '../state';
import { EmptyLog, LevelIcon, LevelSelect, levelTextColour, LogSearchField } from '../shared/logLevels';
import { clearLogsWithNote, visibleLogs } from '../shared/logs';
import type { DashboardSession } from './session';

export function LogsTab({ session }: { session: DashboardSession }) {
  const logs = useAppStore((s) => s.logs);
  const level = useStore(session.store, (s) => s.logLevelFilter);
  const search = useStore(session.store, (s) => s.logSearch);
  const shown = visibleLogs(logs, level, search);
  const filtered = search !== '' || level !== 'all';
  return (
    <div className="space-y-5">
      <div>
        <h2 className="text-2xl font-bold text-slate-800">日志中心</h2>
        <p className="text-sm text-slate-500">查看系统运行日志和操作记录</p>
      </div>
      <div className="flex items-center gap-3">
        <LevelSelect value={level} onChange={(v) => session.set({ logLevelFilter: v })} />
        <LogSearchField value={search} placeholder="搜索日志..." onChange={(v) => session.set({ logSearch: v })} />
        <button
          type="button"
          onClick={clearLogsWithNote}
          className="flex items-center gap-1 rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-700 hover:bg-slate-50"
        >
          <Trash2 size={14} />
          清空日志
        </button>
      </div>
      <div className="max-h-96 overflow-y-auto rounded-xl border border-slate-200 bg-white" data-testid="log-list">
        {shown.length === 0 ? (
          <EmptyLog text={filtered ? '没有匹配的日志记录' : '暂无日志记录'} />
        ) : (
          shown.map((entry, i) => (
            <div
              key={`${entry.id}-${i}`}
              className="flex items-start gap-3 border-b border-slate-100 px-4 py-3 last:border-0"
              data-testid="log-row"
            >
              <LevelIcon level={entry.level} />
              <div className="min-w-0 flex-1">
                <p className="break-words text-sm font-medium text-slate-800">{entry.message}</p>
                <p className="text-xs text-slate-400">{entry.timestamp}</p>
              </div>
              <span
                className={`rounded px-1.5 py-0.5 text-[10px] font-semibold ${levelTextColour(entry.level)} bg-slate-50`}
              >
                {entry.level.toUpperCase()}
              </span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
