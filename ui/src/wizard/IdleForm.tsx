import { FolderOpen } from 'lucide-react';
import { formatBytes } from './format';
import { MIN_FREE_DISK_BYTES } from './steps';
import type { ChosenDisk } from './wizardStore';

export interface IdleFormProps {
  installPath: string;
  disk: ChosenDisk;
  diskError: string;
  onPathChange: (path: string) => void;
  onPickFolder: () => void;
}

/** Before a run: the install folder and the free space of its disk. */
export function IdleForm({ installPath, disk, diskError, onPathChange, onPickFolder }: IdleFormProps) {
  return (
    <section className="space-y-4 rounded-xl bg-white p-6 shadow-sm" data-testid="idle-form">
      <div>
        <label htmlFor="install-path" className="mb-1 block text-sm font-medium text-slate-700">
          安装路径
        </label>
        <div className="flex gap-2">
          <input
            id="install-path"
            type="text"
            value={installPath}
            onChange={(e) => onPathChange(e.target.value)}
            className="flex-1 rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-800 focus:border-blue-500 focus:outline-none"
          />
          <button
            type="button"
            title="选择安装目录"
            aria-label="选择安装目录"
            onClick={onPickFolder}
            className="rounded-lg border border-slate-300 px-3 text-slate-600 hover:bg-slate-50"
          >
            <FolderOpen size={18} />
          </button>
        </div>
      </div>
      <div className="flex items-center justify-between text-sm">
        <span className="text-slate-600">磁盘空间</span>
        <span className={diskError ? 'font-medium text-red-600' : 'text-slate-800'} data-testid="disk-space">
          {`${formatBytes(disk.free)} / ${formatBytes(disk.total)} 可用`}
        </span>
      </div>
      {diskError && (
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
          {diskError}
        </div>
      )}
      <p className="text-xs text-slate-500">
        {`💡 OpenClaw 部署需要至少 ${formatBytes(MIN_FREE_DISK_BYTES)} 可用空间，默认安装到最大磁盘的 `}
        <code className="rounded bg-slate-100 px-1">bhvopenclaw</code>
        {' 目录'}
      </p>
    </section>
  );
}
