import { useEffect, useRef } from 'react';

/**
 * The deployment's detail lines in a dark monospaced box that keeps its last line in view.
 * Lines keep their own line breaks (npm's output, a gateway's last lines).
 */
export function DeployLogBox({
  lines,
  emptyText,
  heightClass = 'max-h-64',
  testId = 'deploy-log',
}: {
  lines: readonly string[];
  emptyText: string;
  heightClass?: string;
  testId?: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);
  return (
    <div
      ref={box}
      className={`${heightClass} overflow-y-auto rounded-lg bg-slate-900 p-3 text-left font-mono text-xs text-green-300`}
      data-testid={testId}
    >
      {lines.length === 0 ? (
        <p className="text-slate-400">{emptyText}</p>
      ) : (
        lines.map((line, i) => (
          <div key={i} className="whitespace-pre-wrap break-all" data-testid={`${testId}-line`}>
            {line}
          </div>
        ))
      )}
    </div>
  );
}
