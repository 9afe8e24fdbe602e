import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, flushMicrotasks } from '../testing/fakeBridge';
import { EventCode } from './eventCodes';
import { EventReporter, padVersion, sendUsageEvent } from './reporter';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

const VXID = '0123456789ABCDEF0123456789ABCDEF';

/** What went out, as "endpoint:m". */
const sent = () => fakeBridge.callsOf('send_event_report').map((c) => `${c.args?.endpoint}:${c.args?.m}`);

function scriptIdentity({
  vxid = VXID as string | null,
  version = '1.2.20' as string | null,
  unionId = 42 as number | null,
} = {}) {
  if (vxid === null) fakeBridge.fail('generate_vxid', 'no library');
  else fakeBridge.answer('generate_vxid', vxid);
  if (version === null) fakeBridge.fail('plugin:app|version');
  else fakeBridge.answer('plugin:app|version', version);
  if (unionId === null) fakeBridge.fail('get_union_id_cmd');
  else fakeBridge.answer('get_union_id_cmd', unionId);
}

async function readyReporter(options?: Parameters<typeof scriptIdentity>[0]) {
  scriptIdentity(options);
  const reporter = new EventReporter();
  await reporter.init();
  fakeBridge.calls = [];
  return reporter;
}

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('padVersion', () => {
  it.each([
    ['1.2.20', '1.2.20.0'],
    ['1.0.0.0', '1.0.0.0'],
    ['1.2.3.4.5', '1.2.3.4'],
    ['2', '2.0.0.0'],
    ['', '.0.0.0'],
  ])('%s → %s', (input, output) => {
    expect(padVersion(input)).toBe(output);
  });
});

describe('sendUsageEvent', () => {
  it('sends the event fields and counts only the answer 1 as accepted', async () => {
    fakeBridge.sequence(
      'send_event_report',
      { ok: 1 },
      { ok: 0 },
      { ok: '1' },
      { error: 'HTTP client error: timeout' },
    );
    expect(await sendUsageEvent('clientevent', 3, VXID, '1.2.20', 42)).toBe(true);
    expect(fakeBridge.calls[0].args).toEqual({ endpoint: 'clientevent', v: '1.2.20.0', a: 701, u: 42, p: VXID, m: 3 });
    expect(await sendUsageEvent('clientevent', 3, VXID, '1.2.20', 42)).toBe(false);
    expect(await sendUsageEvent('clientevent', 3, VXID, '1.2.20', 42)).toBe(false);
    expect(await sendUsageEvent('clientevent', 3, VXID, '1.2.20', 42)).toBe(false);
  });
});

describe('EventReporter', () => {
  it('reads identifier, version and union id in that order, with fallbacks', async () => {
    scriptIdentity({ vxid: null, version: null, unionId: null });
    const reporter = new EventReporter();
    const first = reporter.init();
    const second = reporter.init();
    await Promise.all([first, second]);
    expect(fakeBridge.commands()).toEqual(['generate_vxid', 'plugin:app|version', 'get_union_id_cmd']);
    expect(reporter.snapshot()).toMatchObject({
      vxid: '',
      version: '1.0.0.0',
      unionId: 1111,
      initialized: true,
      timerRunning: true,
    });
    expect(reporter.ready()).toBe(false);
    await reporter.init();
    expect(fakeBridge.calls).toHaveLength(3);

    const ok = await readyReporter();
    expect(ok.snapshot()).toMatchObject({ vxid: VXID, version: '1.2.20', unionId: 42 });
    expect(ok.ready()).toBe(true);
    // init does not flush by itself.
    expect(sent()).toEqual([]);
  });

  it('sends queued events in order, one at a time', async () => {
    const reporter = await readyReporter();
    fakeBridge.hold('send_event_report');
    reporter.report(EventCode.APP_START);
    reporter.reportOnline();
    reporter.report(EventCode.ENTER_DEPLOY);
    await flushMicrotasks();
    expect(sent()).toEqual(['clientevent:3']);
    for (let i = 0; i < 3; i++) {
      fakeBridge.settle('send_event_report', { ok: 1 });
      await flushMicrotasks();
    }
    expect(sent()).toEqual(['clientevent:3', 'clientact:1', 'clientevent:13']);
    expect(fakeBridge.calls[1].args).toMatchObject({ v: '1.2.20.0', a: 701, u: 42, p: VXID });
    expect(reporter.pendingCount()).toBe(0);
  });

  it('keeps a failed event first, retries it once and drops it at the second failure', async () => {
    const reporter = await readyReporter();
    fakeBridge.sequence('send_event_report', { ok: 0 }).answer('send_event_report', 1);
    reporter.report(EventCode.OPEN_GUIDE);
    reporter.report(EventCode.OPEN_WEBSITE);
    await flushMicrotasks();
    // The failure holds back the later event until the next flush.
    expect(sent()).toEqual(['clientevent:67']);
    expect(reporter.snapshot().queue.map((q) => [q.m, q.retries])).toEqual([
      [67, 1],
      [66, 0],
    ]);

    // A new event starts a flush: the held event goes first and succeeds this time.
    reporter.report(EventCode.REDEPLOY);
    await flushMicrotasks();
    expect(sent()).toEqual(['clientevent:67', 'clientevent:67', 'clientevent:66', 'clientevent:68']);

    // Failing twice: dropped, and the next event goes out in the same flush.
    fakeBridge.calls = [];
    fakeBridge.sequence('send_event_report', { error: 'refused' }, { error: 'refused' });
    reporter.report(EventCode.GATEWAY_START);
    await flushMicrotasks();
    reporter.report(EventCode.GATEWAY_STOP);
    await flushMicrotasks();
    expect(sent()).toEqual(['clientevent:57', 'clientevent:57', 'clientevent:58']);
    expect(reporter.pendingCount()).toBe(0);
  });

  it('retries on the flush timer every 5000 ms', async () => {
    const reporter = await readyReporter();
    fakeBridge.sequence('send_event_report', { ok: 0 }).answer('send_event_report', 1);
    reporter.report(EventCode.SAVE_CONFIG);
    await flushMicrotasks();
    expect(sent()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(sent()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toEqual(['clientevent:69', 'clientevent:69']);
    expect(reporter.pendingCount()).toBe(0);
    // An empty queue sends nothing on the timer.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(sent()).toHaveLength(2);
  });

  it('sends nothing while the device identifier is empty, and everything once at exit', async () => {
    const reporter = await readyReporter({ vxid: null });
    fakeBridge.answer('send_event_report', 1);
    reporter.report(EventCode.APP_START);
    reporter.reportOnline(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sent()).toEqual([]);
    expect(reporter.pendingCount()).toBe(2);

    reporter.report(EventCode.APP_EXIT);
    await reporter.flushAll();
    expect(sent()).toEqual(['clientevent:3', 'clientact:1', 'clientevent:4']);
    expect(fakeBridge.callsOf('send_event_report').every((c) => c.args?.p === '')).toBe(true);
  });

  it('holds events queued before init and sends them in order at the first flush after it', async () => {
    scriptIdentity();
    fakeBridge.answer('send_event_report', 1);
    const reporter = new EventReporter();
    reporter.report(EventCode.ENTER_DEPLOY);
    await flushMicrotasks();
    expect(sent()).toEqual([]);
    await reporter.init();
    reporter.report(EventCode.APP_START);
    reporter.reportOnline();
    await flushMicrotasks();
    expect(sent()).toEqual(['clientevent:13', 'clientevent:3', 'clientact:1']);
  });

  it('reports installs to clientinstall', async () => {
    const reporter = await readyReporter();
    fakeBridge.answer('send_event_report', 1);
    reporter.reportInstall(7);
    await flushMicrotasks();
    expect(sent()).toEqual(['clientinstall:7']);
  });

  it('stops the timer on destroy; enqueues still flush and init does not restart it', async () => {
    const reporter = await readyReporter();
    reporter.destroy();
    expect(reporter.snapshot().timerRunning).toBe(false);
    fakeBridge.sequence('send_event_report', { ok: 0 }).answer('send_event_report', 1);
    reporter.report(EventCode.OPEN_CHAT);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent()).toEqual(['clientevent:60']);
    await reporter.init();
    expect(reporter.snapshot().timerRunning).toBe(false);

    const early = new EventReporter();
    early.destroy();
    scriptIdentity();
    await early.init();
    expect(early.snapshot()).toMatchObject({ initialized: true, timerRunning: false });
  });

  describe('exit flush', () => {
    it('waits for a running flush, then sends the rest once each whatever their failures', async () => {
      const reporter = await readyReporter();
      fakeBridge.hold('send_event_report');
      reporter.report(EventCode.OPEN_HELP);
      reporter.report(EventCode.APP_EXIT);
      await flushMicrotasks();
      expect(sent()).toEqual(['clientevent:64']);

      let done = false;
      const exit = reporter.flushAll().then(() => {
        done = true;
      });
      await vi.advanceTimersByTimeAsync(500);
      expect(sent()).toEqual(['clientevent:64']);
      expect(done).toBe(false);

      // The running flush's send fails: the event stays, and the exit flush sends it once more.
      fakeBridge.settle('send_event_report', { ok: 0 });
      await vi.advanceTimersByTimeAsync(50);
      expect(sent()).toEqual(['clientevent:64', 'clientevent:64']);
      fakeBridge.settle('send_event_report', { ok: 0 });
      await flushMicrotasks();
      expect(sent()).toEqual(['clientevent:64', 'clientevent:64', 'clientevent:4']);
      fakeBridge.settle('send_event_report', { error: 'down' });
      await exit;
      expect(done).toBe(true);
      expect(reporter.pendingCount()).toBe(0);
    });

    it('stops the timer, runs once for two calls and sends each item at most once', async () => {
      const reporter = await readyReporter();
      fakeBridge.sequence('send_event_report', { ok: 0 });
      reporter.report(EventCode.GATEWAY_RESTART);
      await flushMicrotasks();
      fakeBridge.calls = [];

      fakeBridge.hold('send_event_report');
      reporter.report(EventCode.APP_EXIT);
      const first = reporter.flushAll();
      const second = reporter.flushAll();
      expect(second).toBe(first);
      await flushMicrotasks();
      // The enqueue's own flush started before the exit flush and took the first item.
      expect(sent()).toEqual(['clientevent:59']);
      expect(reporter.snapshot().timerRunning).toBe(false);

      // The timer cannot start a flush of its own while the exit flush runs.
      await vi.advanceTimersByTimeAsync(9_900);
      expect(sent()).toEqual(['clientevent:59']);
      fakeBridge.settle('send_event_report', { ok: 1 });
      await vi.advanceTimersByTimeAsync(50);
      expect(sent()).toEqual(['clientevent:59', 'clientevent:4']);
      fakeBridge.settle('send_event_report', { ok: 1 });
      await first;
      await vi.advanceTimersByTimeAsync(10_000);
      expect(sent()).toEqual(['clientevent:59', 'clientevent:4']);
    });

    it('ends by its deadline when the sends hang', async () => {
      const reporter = await readyReporter();
      reporter.destroy();
      fakeBridge.hold('send_event_report');
      reporter.report(EventCode.DEPLOY_FAIL);
      reporter.report(EventCode.APP_EXIT);
      let done = false;
      const exit = reporter.flushAll().then(() => {
        done = true;
      });
      await vi.advanceTimersByTimeAsync(9_999);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await flushMicrotasks();
      expect(done).toBe(true);
      await exit;
      expect(sent()).toEqual(['clientevent:56']);

      // Should the window stay open, a late answer lets normal reporting go on; nothing goes out twice.
      fakeBridge.settle('send_event_report', { ok: 1 });
      await flushMicrotasks();
      fakeBridge.settle('send_event_report', { ok: 1 });
      await flushMicrotasks();
      expect(sent()).toEqual(['clientevent:56', 'clientevent:4']);
      expect(reporter.pendingCount()).toBe(0);
    });

    it('resolves at once with an empty queue', async () => {
      const reporter = await readyReporter();
      await reporter.flushAll();
      expect(sent()).toEqual([]);
      expect(reporter.snapshot().timerRunning).toBe(true);
    });
  });
});
