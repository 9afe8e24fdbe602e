// One deployment at a time, for the life of the page rather than of the wizard's view. Each run
// holds a generation token; a cancel, leaving the view or a newer run moves the generation on, and
// the old run's chain stops before its next command (the answer of a command in flight is dropped,
// since the back end cannot cancel it). A new run begins only once every command of earlier runs
// has settled, so two runs never work on the install folder at the same time.

/** Thrown into a run's chain once its generation has passed; the chain ends quietly. */
export class RunStopped extends Error {
  constructor() {
    super('deployment run stopped');
    this.name = 'RunStopped';
  }
}

export function isRunStopped(error: unknown): error is RunStopped {
  return error instanceof RunStopped;
}

export type CallOutcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

let generation = 0;
const outstanding = new Set<Promise<unknown>>();

function track(promise: Promise<unknown>): void {
  outstanding.add(promise);
  const done = () => {
    outstanding.delete(promise);
  };
  promise.then(done, done);
}

/** Whether any command of any run is still waiting for its answer. */
export function hasOutstandingCommands(): boolean {
  return outstanding.size > 0;
}

/** Resolves once no command of any run is waiting for its answer. */
export async function whenCommandsSettled(): Promise<void> {
  while (outstanding.size > 0) await Promise.allSettled([...outstanding]);
}

/** Stops whatever run holds the current generation. */
export function stopRuns(): void {
  generation += 1;
}

export class DeployRun {
  constructor(private readonly token: number) {}

  get active(): boolean {
    return this.token === generation;
  }

  ensureActive(): void {
    if (!this.active) throw new RunStopped();
  }

  /** Stops this run, and only this one. */
  stop(): void {
    if (this.active) stopRuns();
  }

  /** One command of this run: refused once the run has stopped, its answer dropped if it stopped meanwhile. */
  async call<T>(send: () => Promise<T>): Promise<T> {
    this.ensureActive();
    const answer = send();
    track(answer);
    let value: T;
    try {
      value = await answer;
    } catch (error) {
      this.ensureActive();
      throw error;
    }
    this.ensureActive();
    return value;
  }

  /** Like `call`, with the command's rejection as a value; a stopped run still throws. */
  async attempt<T>(send: () => Promise<T>): Promise<CallOutcome<T>> {
    try {
      return { ok: true, value: await this.call(send) };
    } catch (error) {
      if (isRunStopped(error)) throw error;
      return { ok: false, error };
    }
  }

  async sleep(ms: number): Promise<void> {
    this.ensureActive();
    await new Promise<void>((resolve) => setTimeout(resolve, ms));
    this.ensureActive();
  }
}

/**
 * Claims the next generation (stopping any older run), waits until the commands of earlier runs
 * have settled, and answers the new run; throws `RunStopped` when yet another run claimed the
 * generation while this one waited.
 */
export async function beginRun(): Promise<DeployRun> {
  stopRuns();
  const run = new DeployRun(generation);
  await whenCommandsSettled();
  run.ensureActive();
  return run;
}

/** A command's rejection as the page writes it: the back end's text as it came, an error as "Error: message". */
export function errorText(error: unknown): string {
  return String(error);
}
