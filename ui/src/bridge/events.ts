// The back-end events the page listens to, typed: the one place that names an event and reads its
// payload.
import { listen } from './index';

/** A line of what a long command is doing now ("deploy:log"), with its payload `{ line }`. */
export const DEPLOY_LOG_EVENT = 'deploy:log';

export function readLogLine(payload: unknown): string | null {
  const line = payload && typeof payload === 'object' ? (payload as { line?: unknown }).line : undefined;
  return typeof line === 'string' ? line : null;
}

/**
 * Calls `onLine` with every "deploy:log" line until the answered function is called. Listening
 * begins at once; a listener that could not be set up only writes to the console.
 */
export function onDeployLog(onLine: (line: string) => void): () => void {
  let stopped = false;
  let stop: (() => Promise<void>) | null = null;
  listen(DEPLOY_LOG_EVENT, (e) => {
    if (stopped) return;
    const line = readLogLine(e.payload);
    if (line !== null) onLine(line);
  }).then(
    (unlisten) => {
      if (stopped) unlisten().catch(() => {});
      else stop = unlisten;
    },
    (error) => console.error(`listen ${DEPLOY_LOG_EVENT} failed:`, error),
  );
  return () => {
    stopped = true;
    stop?.().catch(() => {});
  };
}
