import { CircleAlert, CircleCheck, FileText, Search } from 'lucide-react';
import type { LogLevel } from '../state';
import type { LogLevelFilter } from './logs';

/** The level list of both log views, in order. */
export const LOG_LEVEL_OPTIONS: ReadonlyArray<{ value: LogLevelFilter; label: string }> = [
  { value: 'all', label: '全部级别' },
  { value: 'info', label: '信息' },
  { value: 'success', label: '成功' },
  { value: 'warning', label: '警告' },
  { value: 'error', label: '错误' },
];

/** Text colour of a level: success green, error red, warning orange, anything else blue. */
export function levelTextColour(level: LogLevel): string {
  switch (level) {
    case 'success':
      return 'text-green-600';
    case 'error':
      return 'text-red-600';
    case 'warning':
      return 'text-orange-500';
    default:
      return 'text-blue-600';
  }
}

export function LevelIcon({ level, size = 16 }: { level: LogLevel; size?: number }) {
  const className = `shrink-0 ${levelTextColour(level)}`;
  if (level === 'success') return <CircleCheck size={size} className={className} />;
  if (level === 'error' || level === 'warning') return <CircleAlert size={size} className={className} />;
  return <FileText size={size} className={className} />;
}

export function LevelSelect({ value, onChange }: { value: LogLevelFilter; onChange: (v: LogLevelFilter) => void }) {
  return (
    <select
      aria-label="日志级别"
      value={value}
      onChange={(e) => onChange(e.target.value as LogLevelFilter)}
      className="rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-700"
    >
      {LOG_LEVEL_OPTIONS.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function LogSearchField({
  value,
  placeholder,
  onChange,
}: {
  value: string;
  placeholder: string;
  onChange: (v: string) => void;
}) {
  return (
    <div className="relative flex-1">
      <Search size={14} className="absolute left-3 top-3 text-slate-400" />
      <input
        type="text"
        aria-label="搜索日志"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="w-full rounded-lg border border-slate-300 py-2 pl-8 pr-3 text-sm text-slate-800"
      />
    </div>
  );
}

/** What a log view shows when no entry is shown. */
export function EmptyLog({ text }: { text: string }) {
  return (
    <div className="flex flex-col items-center gap-2 p-10 text-slate-400">
      <FileText size={28} />
      <p className="text-sm">{text}</p>
    </div>
  );
}
