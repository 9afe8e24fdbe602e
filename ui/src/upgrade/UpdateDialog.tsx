import { motion } from 'framer-motion';
import { CircleCheck, Download, LoaderCircle, RotateCw, Sparkles, TriangleAlert, type LucideIcon } from 'lucide-react';
import { ErrorText } from '../shared/ErrorText';
import { formatTransferSize, noteLines, progressText } from './format';
import { useUpgradeStore, type UpgradePhase } from './upgradeStore';

interface Look {
  icon: LucideIcon;
  tone: string;
  title: string;
  spin?: boolean;
}

function lookOf(phase: UpgradePhase, forced: boolean): Look {
  switch (phase) {
    case 'prompt':
      return forced
        ? { icon: TriangleAlert, tone: 'bg-orange-100 text-orange-600', title: '需要升级' }
        : { icon: Sparkles, tone: 'bg-blue-100 text-blue-600', title: '发现新版本' };
    case 'downloading':
      return { icon: LoaderCircle, tone: 'bg-blue-100 text-blue-600', title: '正在下载更新...', spin: true };
    case 'installing':
      return { icon: CircleCheck, tone: 'bg-green-100 text-green-600', title: '下载完成' };
    default:
      return { icon: TriangleAlert, tone: 'bg-red-100 text-red-600', title: '升级失败' };
  }
}

function Versions({ local, remote }: { local: string; remote: string }) {
  return (
    <div className="mt-3 flex items-center justify-center gap-3 text-sm">
      <span className="rounded bg-slate-100 px-2 py-1 text-slate-600">{`v${local}`}</span>
      <span className="text-slate-400">→</span>
      <span className="rounded bg-blue-100 px-2 py-1 font-semibold text-blue-700">{`v${remote}`}</span>
    </div>
  );
}

function Notes({ notes }: { notes: string }) {
  const lines = noteLines(notes);
  if (lines.length === 0) return null;
  return (
    <div className="mt-4 max-h-40 overflow-y-auto rounded-lg bg-slate-50 p-3 text-left text-sm">
      <p className="mb-1 font-semibold text-slate-700">更新内容</p>
      <ul className="space-y-1 text-slate-600">
        {lines.map((line, i) => (
          <li key={i}>{`• ${line}`}</li>
        ))}
      </ul>
    </div>
  );
}

const primary =
  'flex items-center justify-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm text-white hover:bg-blue-700';
const secondary = 'rounded-lg border border-slate-300 px-4 py-2 text-sm text-slate-700 hover:bg-slate-50';

/** The modal dialog of the self-update; it renders from the store and closes only through its buttons. */
export function UpdateDialog() {
  const s = useUpgradeStore();
  const { upgradePhase: phase } = s;
  if (!s.hasUpdate || phase === 'idle' || phase === 'checking' || phase === 'skipped') return null;
  const look = lookOf(phase, s.isForced);
  const Icon = look.icon;
  return (
    <div className="fixed inset-0 z-[100000] flex items-center justify-center bg-black/50" data-testid="update-dialog">
      <motion.div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        initial={{ opacity: 0, scale: 0.95 }}
        animate={{ opacity: 1, scale: 1 }}
        transition={{ duration: 0.25 }}
        className="w-[420px] rounded-2xl bg-white p-6 text-center text-slate-800 shadow-2xl"
      >
        <span className={`mx-auto flex h-14 w-14 items-center justify-center rounded-full ${look.tone}`}>
          <Icon size={28} className={look.spin ? 'animate-spin' : ''} />
        </span>
        <h3 id="update-dialog-title" className="mt-3 text-lg font-bold">
          {look.title}
        </h3>
        {phase === 'prompt' && (
          <>
            <p className="mt-2 text-sm text-slate-600">
              {s.isForced
                ? `当前版本过旧，需要升级到 v${s.remoteVersion} 才能继续使用`
                : `Vantrix v${s.remoteVersion} 现已发布`}
            </p>
            <Versions local={s.localVersion} remote={s.remoteVersion} />
            <Notes notes={s.releaseNotes} />
            <div className="mt-5 flex justify-center gap-3">
              {!s.isForced && (
                <button type="button" className={secondary} onClick={s.skipUpgrade}>
                  暂不升级
                </button>
              )}
              <button type="button" className={primary} onClick={() => void s.startUpgrade()}>
                <Download size={14} />
                立即升级
              </button>
            </div>
          </>
        )}
        {phase === 'downloading' && (
          <div className="mt-4">
            <div className="h-2 overflow-hidden rounded-full bg-slate-100">
              <div
                className="h-full rounded-full bg-blue-500 transition-all"
                style={{ width: `${Math.min(100, s.downloadProgress)}%` }}
                data-testid="update-progress-bar"
              />
            </div>
            <div className="mt-2 flex justify-between text-xs text-slate-500">
              <span data-testid="update-bytes">{`${formatTransferSize(s.downloadedBytes)} / ${formatTransferSize(s.totalBytes)}`}</span>
              <span data-testid="update-percent">{progressText(s.downloadProgress, s.downloadSpeed)}</span>
            </div>
            <p className="mt-3 text-sm text-slate-500">下载完成后将自动启动安装</p>
          </div>
        )}
        {phase === 'installing' && <p className="mt-2 text-sm text-slate-600">正在启动安装程序，应用即将关闭...</p>}
        {phase === 'error' && (
          <>
            <div className="mt-3 rounded-lg bg-red-50 p-3 text-left text-sm text-red-700">
              <ErrorText text={s.errorMessage || '未知错误'} testId="update-error" />
            </div>
            <div className="mt-5 flex justify-center gap-3">
              {!s.isForced && (
                <button type="button" className={secondary} onClick={s.skipUpgrade}>
                  暂时跳过
                </button>
              )}
              <button type="button" className={primary} onClick={s.retryUpgrade}>
                <RotateCw size={14} />
                重试
              </button>
            </div>
          </>
        )}
      </motion.div>
    </div>
  );
}
