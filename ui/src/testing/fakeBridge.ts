// A scripted stand-in for the page's bridge, for tests:
//   vi.mock('../bridge', () => import('../testing/fakeBridge'));
// Every call is recorded; each command answers from its script (a value, a rejection text, a
// function of the arguments, or a held answer the test settles later). A command without a script
// rejects, as the shell refuses an unknown name.

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

type Answer = (args: Record<string, unknown> | undefined) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type EventHandler = (event: { event: string; id: number; payload: unknown }) => void;

export class FakeBridge {
  calls: RecordedCall[] = [];
  private scripts = new Map<string, Answer[]>();
  private fallbacks = new Map<string, Answer>();
  private held = new Map<string, Deferred[]>();
  private listeners = new Map<number, { event: string; handler: EventHandler }>();
  private nextListenerId = 1;

  reset(): void {
    this.calls = [];
    this.scripts.clear();
    this.fallbacks.clear();
    this.held.clear();
    this.listeners.clear();
  }

  /** Every call of `cmd` answers `value` (or the function's result). */
  answer(cmd: string, value: unknown | Answer): this {
    this.fallbacks.set(cmd, typeof value === 'function' ? (value as Answer) : () => value);
    return this;
  }

  /** Every call of `cmd` rejects with `text`. */
  fail(cmd: string, text = `${cmd} failed`): this {
    this.fallbacks.set(cmd, () => Promise.reject(text));
    return this;
  }

  /** The next calls of `cmd` answer these, in order, before the standing answer applies. */
  sequence(cmd: string, ...answers: Array<{ ok: unknown } | { error: string }>): this {
    const list = this.scripts.get(cmd) ?? [];
    for (const a of answers) {
      list.push('error' in a ? () => Promise.reject(a.error) : () => a.ok);
    }
    this.scripts.set(cmd, list);
    return this;
  }

  /** Calls of `cmd` stay unanswered until the test settles them through `pending(cmd)`. */
  hold(cmd: string): this {
    this.fallbacks.set(cmd, () => {
      const d = deferred();
      const list = this.held.get(cmd) ?? [];
      list.push(d);
      this.held.set(cmd, list);
      return d.promise;
    });
    return this;
  }

  /** The unanswered calls of a held command, oldest first. */
  pending(cmd: string): Deferred[] {
    return this.held.get(cmd) ?? [];
  }

  /** Settles the oldest unanswered call of a held command. */
  settle(cmd: string, outcome: { ok: unknown } | { error: string }): void {
    const list = this.held.get(cmd) ?? [];
    const d = list.shift();
    if (!d) throw new Error(`no held call of ${cmd}`);
    if ('error' in outcome) d.reject(outcome.error);
    else d.resolve(outcome.ok);
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  async invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const scripted = this.scripts.get(cmd);
    const next = scripted && scripted.length > 0 ? scripted.shift() : this.fallbacks.get(cmd);
    if (!next) throw `unknown command ${cmd}`;
    return next(args);
  }

  async listen(event: string, handler: EventHandler): Promise<() => Promise<void>> {
    const id = this.nextListenerId++;
    this.listeners.set(id, { event, handler });
    return async () => {
      this.listeners.delete(id);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const [id, l] of [...this.listeners.entries()]) {
      if (l.event === event) l.handler({ event, id, payload });
    }
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }
}

// One instance for the whole test file, even when a test loads the page's modules afresh.
const holder = globalThis as { __vantrixFakeBridge?: FakeBridge };
export const fakeBridge: FakeBridge = (holder.__vantrixFakeBridge ??= new FakeBridge());

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return fakeBridge.invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(
  event: string,
  handler: (event: { event: string; id: number; payload: T }) => void,
): Promise<() => Promise<void>> {
  return fakeBridge.listen(event, handler as EventHandler);
}

export async function unlisten(): Promise<void> {}

/** Lets every settled promise's continuations run (several turns of the microtask queue). */
export async function flushMicrotasks(turns = 20): Promise<void> {
  for (let i = 0; i < turns; i++) await Promise.resolve();
}
