import { FileText } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

/**
 * A detail line as the lines it holds. OpenClaw's doctor writes some messages with their line
 * breaks escaped, a backslash and an "n" ("gateway timeout after 1ms\nGateway target: …"); each
 * such escape (also with "\r" before it) is shown as a break. A backslash that is itself escaped
 * ("\\n") is text and stays.
 */
export function withEscapedBreaks(line: string): string {
  return line.replace(/(?<!\\)((?:\\\\)*)(?:\\r)?\\n/g, (_, pairs: string) => `${pairs}\n`);
}

/** OpenClaw's boxed output (doctor's sections): a line drawn with box characters. */
const BOX_LINE = /[\u2500-\u257f\u25c6\u25c7]/;

/**
 * One detail line as its rows: a row of a box is kept whole (the box scrolls sideways, never
 * breaks into ragged halves); any other row wraps.
 */
function LineRows({ line }: { line: string }) {
  const text = withEscapedBreaks(line);
  if (!BOX_LINE.test(text)) return <>{text}</>;
  return (
    <>
      {text.split('\n').map((row, i) => (
        <div key={i} className={BOX_LINE.test(row) ? 'w-max whitespace-pre' : 'whitespace-pre-wrap break-all'}>
          {row === '' ? '\u00a0' : row}
        </div>
      ))}
    </>
  );
}

/**
 * The deployment's detail lines in a dark monospaced box that keeps its last line in view.
 * Lines keep their own line breaks (npm's output, a gateway's last lines); OpenClaw's boxes keep
 * their rows whole and scroll sideways.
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
      className={`${heightClass} overflow-auto rounded-lg bg-slate-900 p-3 text-left font-mono text-xs text-green-300`}
      data-testid={testId}
    >
      {lines.length === 0 ? (
        <p className="text-slate-400">{emptyText}</p>
      ) : (
        lines.map((line, i) => (
          <div key={i} className="whitespace-pre-wrap break-all" data-testid={`${testId}-line`}>
            <LineRows line={line} />
          </div>
        ))
      )}
    </div>
  );
}

/**
 * A deployment's log behind a "查看日志" toggle, folded until asked for: the failure dialog's
 * and the not-running panel's way to what went wrong.
 */
export function FoldedDeployLog({
  lines,
  buttonClass,
  boxClass,
}: {
  lines: readonly string[];
  buttonClass: string;
  boxClass: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <>
      <button
        type="button"
        aria-expanded={shown}
        onClick={() => setShown(!shown)}
        className={`flex items-center gap-1 text-sm text-blue-600 hover:underline ${buttonClass}`}
      >
        <FileText size={14} /> {shown ? '收起日志' : '查看日志'}
      </button>
      {shown && (
        <div className={boxClass}>
          <DeployLogBox lines={lines} emptyText="本次部署没有记录日志" heightClass="max-h-48" />
        </div>
      )}
    </>
  );
}
