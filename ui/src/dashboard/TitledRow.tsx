import type { ReactNode } from 'react';

/** A row with a title and a note on the left and its value or control on the right. */
export function TitledRow({ title, note, children }: { title: string; note: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between border-b border-slate-100 py-3 last:border-0">
      <div>
        <p className="text-sm font-medium text-slate-800">{title}</p>
        <p className="text-xs text-slate-500">{note}</p>
      </div>
      <div className="text-sm text-slate-700">{children}</div>
    </div>
  );
}
