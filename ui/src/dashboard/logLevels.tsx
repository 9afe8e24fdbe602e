import { CircleAlert, CircleCheck, FileText } from 'lucide-react';
import type { LogLevel } from '../state';
import type { LogLevelFilter } from './session';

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
