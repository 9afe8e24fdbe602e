import type { ReactNode } from 'react';

/**
 * An error text as the back end writes it: the program's own sentence(s) first, then an empty
 * line, then OpenClaw's or the system's own words. The detail is everything after the first empty
 * line (a line holding only blanks counts as empty); a text without one is all sentence.
 */
export function splitErrorText(text: string): { sentence: string; detail: string | null } {
  const match = /\r?\n[ \t]*\r?\n/.exec(text);
  if (!match) return { sentence: text, detail: null };
  const sentence = text.slice(0, match.index).trimEnd();
  const detail = text
    .slice(match.index + match[0].length)
    .replace(/^\s*\n/, '')
    .trimEnd();
  if (sentence === '') return { sentence: detail, detail: null };
  return { sentence, detail: detail === '' ? null : detail };
}

/** The words of another program, set apart: smaller, muted, folded until asked for. */
export function FoldedDetail({ detail, className = '' }: { detail: string; className?: string }) {
  return (
    <details className={`mt-1 text-xs text-slate-500 ${className}`} data-testid="error-detail">
      <summary className="cursor-pointer select-none">查看详情</summary>
      <pre className="mt-1 max-h-48 overflow-auto whitespace-pre-wrap break-words font-mono text-[11px] leading-snug">
        {detail}
      </pre>
    </details>
  );
}

/**
 * An error text for the user: its sentence, with `prefix` before it, and the detail folded below.
 * `sentenceClass` styles the sentence's line.
 */
export function ErrorText({
  text,
  prefix = '',
  sentenceClass = '',
  testId,
}: {
  text: string;
  prefix?: string;
  sentenceClass?: string;
  testId?: string;
}) {
  const { sentence, detail } = splitErrorText(text);
  return (
    <>
      <p className={`whitespace-pre-wrap break-words ${sentenceClass}`} data-testid={testId}>
        {prefix + sentence}
      </p>
      {detail !== null && <FoldedDetail detail={detail} />}
    </>
  );
}

/** A toast's content: the text unchanged when it has no detail, else its sentence and the folded detail. */
export function errorMessageContent(message: string): ReactNode {
  const { sentence, detail } = splitErrorText(message);
  if (detail === null) return message;
  return (
    <div>
      <p>{sentence}</p>
      <FoldedDetail detail={detail} className="font-normal" />
    </div>
  );
}
