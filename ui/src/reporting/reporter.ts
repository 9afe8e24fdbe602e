// The usage-event queue. Views call `reportEvent` and go on; one reporter queues the events and
// sends them in order, one at a time, through `send_event_report`. A failed event is tried once
// more and then dropped. At exit the queue is sent out once, within a deadline.
import { backEnd } from '../bridge/commands';
import { appVersion } from '../shellops';
import { EventCode } from './eventCodes';

export const EVENT_APP_ID = 701;
export const DEFAULT_UNION_ID = 1111;
export const EVENT_FLUSH_INTERVAL_MS = 5000;
/** An event whose send fails after this many earlier failures is dropped: each event is sent at most twice. */
export const EVENT_MAX_RETRIES = 1;
export const EVENT_ENDPOINTS = { install: 'clientinstall', act: 'clientact', event: 'clientevent' } as const;
/** Version sent when the shell cannot tell it. */
export const FALLBACK_VERSION = '1.0.0.0';
/** How often the exit flush looks whether a running flush has ended. */
export const EXIT_FLUSH_POLL_MS = 50;
/** The exit flush gives up after this long, so a dead network cannot hold the window open for minutes. */
export const EXIT_FLUSH_DEADLINE_MS = 10_000;

export type UsageEventKind = keyof typeof EVENT_ENDPOINTS;

export interface UsageEventItem {
  type: UsageEventKind;
  m: number;
  /** Time of queueing, milliseconds since 1970; recorded, not sent. */
  timestamp: number;
  /** Failed attempts so far. */
  retries: number;
}

/** The version in four dotted parts: "1.2.20" → "1.2.20.0"; parts after the fourth are dropped. */
export function padVersion(version: string): string {
  const parts = version.split('.');
  while (parts.length < 4) parts.push('0');
  return parts.slice(0, 4).join('.');
}

/** One `send_event_report` call; true only when the service answered exactly 1. */
export async function sendUsageEvent(
  endpoint: string,
  m: number,
  vxid: string,
  version: string,
  unionId: number,
): Promise<boolean> {
  try {
    const answer = await backEnd.sendEventReport({
      endpoint,
      v: padVersion(version),
      a: EVENT_APP_ID,
      u: unionId,
      p: vxid,
      m,
    });
    return answer === 1;
  } catch {
    return false;
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class EventReporter {
  private queue: UsageEventItem[] = [];
  private vxid = '';
  private version = '';
  private unionId = DEFAULT_UNION_ID;
  private initialized = false;
  private flushing = false;
  private flushTimer: ReturnType<typeof setInterval> | null = null;
  private destroyed = false;
  private initRun: Promise<void> | null = null;
  /** The exit flush in progress; normal flushes stand aside while it runs. */
  private exitRun: Promise<void> | null = null;

  /** Reads identifier, version and union id one after another, then starts the flush timer. Never rejects. */
  init(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    this.initRun ??= this.readIdentity();
    return this.initRun;
  }

  private async readIdentity(): Promise<void> {
    try {
      const vxid = await backEnd.generateVxid();
      this.vxid = typeof vxid === 'string' ? vxid : '';
    } catch {
      this.vxid = '';
    }
    try {
      this.version = await appVersion();
    } catch {
      this.version = FALLBACK_VERSION;
    }
    try {
      const unionId = await backEnd.unionId();
      this.unionId = Number.isInteger(unionId) ? (unionId as number) : DEFAULT_UNION_ID;
    } catch {
      this.unionId = DEFAULT_UNION_ID;
    }
    this.initialized = true;
    if (!this.destroyed) this.startTimer();
  }

  ready(): boolean {
    return this.initialized && this.vxid !== '';
  }

  reportInstall(m: number): void {
    this.enqueue('install', m);
  }

  reportOnline(m = 1): void {
    this.enqueue('act', m);
  }

  report(code: EventCode): void {
    this.enqueue('event', code);
  }

  enqueue(type: UsageEventKind, m: number): void {
    this.queue.push({ type, m, timestamp: Date.now(), retries: 0 });
    void this.flush();
  }

  /** Sends queued items in order; a first failure keeps the item first and ends this flush. */
  async flush(): Promise<void> {
    if (this.flushing || this.exitRun || this.queue.length === 0 || this.vxid === '') return;
    this.flushing = true;
    try {
      while (this.queue.length > 0 && !this.exitRun) {
        const item = this.queue[0];
        const ok = await this.send(item);
        if (ok || item.retries >= EVENT_MAX_RETRIES) {
          this.remove(item);
        } else {
          item.retries += 1;
          break;
        }
      }
    } finally {
      this.flushing = false;
    }
  }

  /**
   * The exit flush: stops the timer, waits for a running flush to end, then sends every queued
   * item once, in order, whatever its earlier failures and even without a device identifier.
   * Calls while it runs share it; it ends by the deadline however the sends fare.
   */
  flushAll(): Promise<void> {
    this.exitRun ??= this.drainForExit().finally(() => {
      this.exitRun = null;
    });
    return this.exitRun;
  }

  private async drainForExit(): Promise<void> {
    const timerWasRunning = this.flushTimer !== null;
    this.stopTimer();
    let expired = false;
    let deadlineTimer: ReturnType<typeof setTimeout> | undefined;
    const deadline = new Promise<void>((resolve) => {
      deadlineTimer = setTimeout(() => {
        expired = true;
        resolve();
      }, EXIT_FLUSH_DEADLINE_MS);
    });
    const drain = (async () => {
      while (this.flushing && !expired) await sleep(EXIT_FLUSH_POLL_MS);
      while (this.queue.length > 0 && !expired) {
        // Taken off the queue before it is sent, so nothing can send it a second time.
        const item = this.queue.shift()!;
        await this.send(item);
      }
    })();
    try {
      await Promise.race([drain, deadline]);
    } finally {
      expired = true;
      clearTimeout(deadlineTimer);
      // The window normally closes now; should it stay, reporting goes on as before.
      if (timerWasRunning && !this.destroyed) this.startTimer();
    }
  }

  destroy(): void {
    this.destroyed = true;
    this.stopTimer();
  }

  pendingCount(): number {
    return this.queue.length;
  }

  /** What the reporter holds, for tests and diagnostics. */
  snapshot() {
    return {
      vxid: this.vxid,
      version: this.version,
      unionId: this.unionId,
      initialized: this.initialized,
      flushing: this.flushing,
      timerRunning: this.flushTimer !== null,
      queue: this.queue.map((item) => ({ ...item })),
    };
  }

  private send(item: UsageEventItem): Promise<boolean> {
    return sendUsageEvent(EVENT_ENDPOINTS[item.type], item.m, this.vxid, this.version, this.unionId);
  }

  private remove(item: UsageEventItem): void {
    const index = this.queue.indexOf(item);
    if (index >= 0) this.queue.splice(index, 1);
  }

  private startTimer(): void {
    if (this.flushTimer !== null) return;
    this.flushTimer = setInterval(() => {
      if (this.queue.length > 0) void this.flush();
    }, EVENT_FLUSH_INTERVAL_MS);
  }

  private stopTimer(): void {
    if (this.flushTimer !== null) clearInterval(this.flushTimer);
    this.flushTimer = null;
  }
}

/** The page's one reporter, created when the script loads. */
export const eventReporter = new EventReporter();

/** Queues one usage event; returns at once and never fails. */
export function reportEvent(code: EventCode): void {
  try {
    eventReporter.report(code);
  } catch {
    // Reporting must never disturb the caller.
  }
}
