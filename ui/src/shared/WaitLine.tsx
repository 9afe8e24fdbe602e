import { useEffect, useState } from 'react';
import { onDeployLog } from '../bridge/events';

const TICK_MS = 1000;

/** The first line of a log line, blanks trimmed: a payload may hold a whole block of output. */
function headLine(line: string): string {
  return line.trimStart().split(/\r?\n/, 1)[0].trim();
}

/**
 * While `running`: the back end's latest "deploy:log" line since the wait began, and the whole
 * seconds the wait has lasted by the page's own clock, so a wait says something even when no
 * line arrives. Both start afresh with each wait.
 */
export function useWaitProgress(running: boolean): { line: string | null; seconds: number } {
  const [line, setLine] = useState<string | null>(null);
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    setLine(null);
    setSeconds(0);
    if (!running) return;
    const began = Date.now();
    const stopListening = onDeployLog((text) => {
      const head = headLine(text);
      if (head !== '') setLine(head);
    });
    // Counted from the clock, not from ticks: a busy window gets its timers late.
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - began) / 1000)), TICK_MS);
    return () => {
      stopListening();
      clearInterval(timer);
    };
  }, [running]);
  return { line, seconds };
}

export function waitedText(seconds: number): string {
  return `已等待 ${seconds} 秒`;
}

/**
 * Under a button or card the user watches during a long wait: what the back end says it is doing
 * now and how long the wait has lasted. Nothing while not running.
 */
export function WaitLine({
  running,
  className = '',
  testId = 'wait-line',
}: {
  running: boolean;
  className?: string;
  testId?: string;
}) {
  const { line, seconds } = useWaitProgress(running);
  if (!running) return null;
  return (
    <p
      className={`flex min-w-0 gap-2 text-xs text-slate-500 ${className}`}
      data-testid={testId}
      role="status"
      aria-live="polite"
    >
      {line !== null && (
        <span className="min-w-0 truncate" title={line} data-testid={`${testId}-text`}>
          {line}
        </span>
      )}
      <span className="shrink-0 tabular-nums" data-testid={`${testId}-time`}>
        {waitedText(seconds)}
      </span>
    </p>
  );
}
