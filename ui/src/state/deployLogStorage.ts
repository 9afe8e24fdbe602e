// The last deployment's detail lines as they survive a restart: the page's local-storage value
// "vantrix_last_deploy_log", a JSON record {"v":1,"startedAt":…,"lines":[…]}. What is read back is
// checked and bounded like anything else read from outside; the lines were masked before they
// were kept (see secretMask).

export const DEPLOY_LOG_STORAGE_KEY = 'vantrix_last_deploy_log';
/** A longer line is cut: a child's whole output in one line must not crowd out the rest. */
export const MAX_DEPLOY_LOG_LINE_CHARS = 4000;
/** The stored record's size bound, in UTF-16 code units (what local storage counts); oldest lines go first. */
export const MAX_STORED_DEPLOY_LOG_CHARS = 256 * 1024;
const MAX_STARTED_AT_CHARS = 64;
const FORMAT_VERSION = 1;
/** Writes are gathered: a talkative deployment writes the record once per pause, not per line. */
export const DEPLOY_LOG_SAVE_DELAY_MS = 300;

export interface StoredDeployLog {
  startedAt: string;
  lines: string[];
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The line cut to MAX_DEPLOY_LOG_LINE_CHARS, with "…" where it was cut. */
export function boundedLine(line: string): string {
  return line.length <= MAX_DEPLOY_LOG_LINE_CHARS ? line : `${line.slice(0, MAX_DEPLOY_LOG_LINE_CHARS - 1)}…`;
}

/** The record's text, the oldest lines dropped until it fits MAX_STORED_DEPLOY_LOG_CHARS. */
export function serializeDeployLog(log: StoredDeployLog, maxLines: number): string {
  let lines = log.lines.slice(-maxLines).map(boundedLine);
  const record = (kept: string[]) => JSON.stringify({ v: FORMAT_VERSION, startedAt: log.startedAt, lines: kept });
  let text = record(lines);
  while (text.length > MAX_STORED_DEPLOY_LOG_CHARS && lines.length > 0) {
    // Drop about the share that is over, at least one line, so this ends in a few rounds.
    const over = text.length - MAX_STORED_DEPLOY_LOG_CHARS;
    const drop = Math.max(1, Math.ceil((over / text.length) * lines.length));
    lines = lines.slice(drop);
    text = record(lines);
  }
  return text;
}

/** The stored record, or null when there is none or it is not one of ours. */
export function parseDeployLog(text: string | null, maxLines: number): StoredDeployLog | null {
  if (text === null || text.length > 2 * MAX_STORED_DEPLOY_LOG_CHARS) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const { v, startedAt, lines } = value as { v?: unknown; startedAt?: unknown; lines?: unknown };
  if (v !== FORMAT_VERSION || !Array.isArray(lines)) return null;
  return {
    startedAt: typeof startedAt === 'string' ? startedAt.slice(0, MAX_STARTED_AT_CHARS) : '',
    lines: lines
      .filter((l): l is string => typeof l === 'string')
      .slice(-maxLines)
      .map(boundedLine),
  };
}

export function loadDeployLog(maxLines: number): StoredDeployLog | null {
  try {
    return parseDeployLog(storage()?.getItem(DEPLOY_LOG_STORAGE_KEY) ?? null, maxLines);
  } catch {
    return null;
  }
}

export function saveDeployLog(log: StoredDeployLog, maxLines: number): void {
  try {
    storage()?.setItem(DEPLOY_LOG_STORAGE_KEY, serializeDeployLog(log, maxLines));
  } catch {
    // Storage refused (quota, private mode): the lines stay in this page's memory.
  }
}
