import { FolderOpen } from 'lucide-react';

/** A read-only folder field with its "打开目录" button. */
export function FolderField({
  id,
  label,
  path,
  onOpen,
}: {
  id: string;
  label: string;
  path: string;
  onOpen: () => void;
}) {
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-sm font-medium text-slate-700">
        {label}
      </label>
      <div className="flex gap-2">
        <input
          id={id}
          readOnly
          value={path}
          className="flex-1 rounded-lg border border-slate-300 bg-slate-50 px-3 py-2 text-sm text-slate-700"
        />
        <button
          type="button"
          title="在文件管理器中打开"
          onClick={onOpen}
          className="flex items-center gap-1 rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-700 hover:bg-slate-50"
        >
          <FolderOpen size={14} />
          打开目录
        </button>
      </div>
    </div>
  );
}
