// What the five pages without a link share: the light background, the way back home, the white
// card with its heading, and the green notice that disappears 3 seconds after it was set.
import { ArrowLeft, CircleCheck } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { useAppStore, type LogLevel } from '../state';

export const NOTICE_MS = 3000;

export interface Notice {
  notice: string | null;
  /** Writes the log entry, then shows the notice (the same text unless another is given). */
  logAndShow: (level: LogLevel, message: string, notice?: string) => void;
}

export function useNotice(): Notice {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback((text: string) => {
    if (timer.current) clearTimeout(timer.current);
    setNotice(text);
    timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  const logAndShow = useCallback(
    (level: LogLevel, message: string, text = message) => {
      useAppStore.getState().addLog(level, message);
      show(text);
    },
    [show],
  );
  return { notice, logAndShow };
}

export function UnlinkedFrame({
  view,
  title,
  subtitle,
  notice,
  children,
  after,
}: {
  view: string;
  title: string;
  subtitle?: string;
  notice?: string | null;
  children: ReactNode;
  after?: ReactNode;
}) {
  const navigate = useNavigate();
  return (
    <div className="min-h-full bg-gradient-to-br from-slate-50 to-slate-200 p-6 text-slate-800" data-view={view}>
      <button
        type="button"
        onClick={() => navigate('/')}
        className="mb-4 flex items-center gap-2 rounded-lg bg-white px-3 py-2 text-sm text-slate-700 shadow-sm hover:bg-slate-50"
      >
        <ArrowLeft size={16} />
        返回首页
      </button>
      <div className="rounded-2xl bg-white p-6 shadow-sm">
        <h1 className="text-2xl font-bold">{title}</h1>
        {subtitle && <p className="mt-1 text-sm text-slate-500">{subtitle}</p>}
        <div className="mt-5">{children}</div>
      </div>
      {after}
      {notice && (
        <div role="status" className="mt-4 flex items-center gap-2 rounded-lg bg-green-50 p-3 text-sm text-green-700">
          <CircleCheck size={16} />
          {notice}
        </div>
      )}
    </div>
  );
}

export function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-4 rounded-xl border border-slate-200 p-4">
      <h2 className="mb-3 font-semibold">{title}</h2>
      <div className="space-y-3">{children}</div>
    </section>
  );
}

export function CheckBox({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}
