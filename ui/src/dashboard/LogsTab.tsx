import { Trash2 } from 'lucide-react';
import { useStore } from 'zustand';
import { useAppStore } from '../state';
import { EmptyLog, LevelIcon, LevelSelect, levelTextColour, LogSearchField } from '../shared/logLevels';
import { DeployLogBox } from '../shared/DeployLogBox';
import { ErrorText } from '../shared/ErrorText';
import { clearLogsWithNote, visibleDeployLines, visibleLogs } from '../shared/logs';
import type { DashboardSession } from './session';

/**
 * The last deployment's detail lines (npm's output, the install, configuration and health
 * steps), kept across a restart: the log the wizard's failure dialog points to. The search
 * text filters them too.
 */
function DeployLogSection({ search }: { search: string }) {
  const lines = useAppStore((s) => s.deployLogs);
  const startedAt = useAppStore((s) => s.deployLogStartedAt);
  const shown = visibleDeployLines(lines, search);
  return (
    <section className="space-y-2" data-testid="deploy-log-section">
      <div>
        <h3 className="font-semibold text-slate-800">部署日志</h3>
        <p className="text-xs text-slate-500">
          {startedAt ? `最近一次部署（${startedAt} 开始）的详细输出` : '最近一次部署的详细输出'}
        </p>
      </div>
      <DeployLogBox
        lines={shown}
        emptyText={lines.length === 0 ? '暂无部署日志' : '没有匹配的日志记录'}
        heightClass="max-h-72"
      />
    </section>
  );
}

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
          onClick={() => clearLogsWithNote({ withDeployLog: true })}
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
                <ErrorText text={entry.message} sentenceClass="text-sm font-medium text-slate-800" />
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
      <DeployLogSection search={search} />
    </div>
  );
}
