import { describe, expect, it, vi } from 'vitest';
import { createBridge, NO_BACK_END } from './bridge';
import { openExternalLinks } from './links';
import type { BridgeWindow } from './types';

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
}

function baseWindow(href = 'http://127.0.0.1:4000/'): BridgeWindow & { replaced: string[] } {
  const replaced: string[] = [];
  return {
    replaced,
    location: { href },
    history: { state: null, replaceState: (_s, _u, url) => void replaced.push(url) },
    sessionStorage: memoryStorage(),
    fetch: vi.fn() as unknown as typeof fetch,
  };
}

/** A message handler that answers like the window's shell. */
function webkitWindow(answer: (cmd: string, args: unknown) => unknown) {
  const win = baseWindow('vantrix://localhost/index.html');
  const posted: { cmd: string; args: unknown; nonce: string }[] = [];
  win.__VANTRIX_IPC__ = { transport: 'webkit', handler: 'vantrix', secret: 's3cret', label: 'main' };
  win.webkit = {
    messageHandlers: {
      vantrix: {
        postMessage: async (text: string) => {
          const m = JSON.parse(text);
          posted.push(m);
          return JSON.stringify(answer(m.cmd, m.args));
        },
      },
    },
  };
  return { win, posted };
}

describe('webkit transport', () => {
  it("resolves answers, rejects with the error text and carries the page's secret", async () => {
    const { win, posted } = webkitWindow((cmd) =>
      cmd === 'get_app_version' ? { ok: '1.2.20' } : { error: `Command ${cmd} not found` },
    );
    const bridge = createBridge(win);
    expect(bridge.transportKind()).toBe('webkit');
    await expect(bridge.invoke('get_app_version')).resolves.toBe('1.2.20');
    await expect(bridge.invoke('nope', { a: 1 })).rejects.toBe('Command nope not found');
    expect(posted.map((p) => p.nonce)).toEqual(['s3cret', 's3cret']);
    expect(posted[1].args).toEqual({ a: 1 });
  });

  it("takes an answer the shell sent as the reply's message text, and WebKit's own failures as errors", async () => {
    const win = baseWindow('vantrix://localhost/index.html');
    win.__VANTRIX_IPC__ = { transport: 'webkit', handler: 'vantrix', secret: 's3cret', label: 'main' };
    const replies: (() => never)[] = [
      () => {
        throw new Error(JSON.stringify({ ok: { running: true } }));
      },
      () => {
        throw new Error(JSON.stringify({ error: '端口被占用' }));
      },
      () => {
        throw new Error('Exception while serializing reply value');
      },
      () => {
        throw new Error('[1, 2]');
      },
    ];
    win.webkit = { messageHandlers: { vantrix: { postMessage: async () => replies.shift()!() } } };
    const bridge = createBridge(win);
    await expect(bridge.invoke('check_gateway_status')).resolves.toEqual({ running: true });
    await expect(bridge.invoke('start_gateway')).rejects.toBe('端口被占用');
    await expect(bridge.invoke('greet')).rejects.toBe('Exception while serializing reply value');
    await expect(bridge.invoke('greet')).rejects.toBe('[1, 2]');
  });

  it('delivers pushed events in order to listeners until they stop listening', async () => {
    let nextId = 7;
    const { win, posted } = webkitWindow((cmd) => (cmd === 'plugin:event|listen' ? { ok: nextId++ } : { ok: null }));
    const bridge = createBridge(win);
    const lines: string[] = [];
    const stop = await bridge.listen<{ line: string }>('deploy:log', (e) => {
      expect(e.event).toBe('deploy:log');
      expect(e.id).toBe(7);
      lines.push(e.payload.line);
    });
    expect(posted[0]).toMatchObject({ cmd: 'plugin:event|listen', args: { event: 'deploy:log' } });
    win.__VANTRIX_RECEIVE__!('deploy:log', JSON.stringify({ line: '第一行' }));
    win.__VANTRIX_RECEIVE__!('deploy:progress', JSON.stringify({ step: 1 }));
    win.__VANTRIX_RECEIVE__!('deploy:log', JSON.stringify({ line: 'quote " and\nfeed' }));
    await stop();
    win.__VANTRIX_RECEIVE__!('deploy:log', JSON.stringify({ line: 'after' }));
    expect(lines).toEqual(['第一行', 'quote " and\nfeed']);
    expect(posted.at(-1)).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'deploy:log', eventId: 7 } });
  });
});

class FakeEventSource extends EventTarget {
  static last: FakeEventSource | null = null;
  readyState = 0;
  constructor(public url: string) {
    super();
    FakeEventSource.last = this;
    queueMicrotask(() => {
      this.readyState = 1;
      this.dispatchEvent(new Event('open'));
    });
  }
  push(name: string, data: string) {
    this.dispatchEvent(new MessageEvent(name, { data }));
  }
}

describe('http transport', () => {
  function httpWindow(href: string, respond: (url: string, init: RequestInit) => Response) {
    const win = baseWindow(href);
    const calls: { url: string; init: RequestInit }[] = [];
    win.fetch = (async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return respond(url, init);
    }) as unknown as typeof fetch;
    win.EventSource = FakeEventSource as unknown as new (url: string) => EventSource;
    return { win, calls };
  }
  const json = (v: unknown) => new Response(JSON.stringify(v), { status: 200 });

  it('keeps the token in session storage only and sends it with each call', async () => {
    const { win, calls } = httpWindow('http://127.0.0.1:4000/?token=abc123#/deploy', () => json({ ok: '1.2.20' }));
    const bridge = createBridge(win);
    expect(bridge.transportKind()).toBe('http');
    expect(win.replaced).toEqual(['/#/deploy']);
    expect(win.sessionStorage.getItem('vantrix.token')).toBe('abc123');
    await expect(bridge.invoke('plugin:window|close', { label: 'main' })).resolves.toBe('1.2.20');
    expect(calls[0].url).toBe('/ipc/plugin%3Awindow%7Cclose');
    expect((calls[0].init.headers as Record<string, string>)['X-Vantrix-Token']).toBe('abc123');
    expect(JSON.parse(String(calls[0].init.body))).toEqual({ label: 'main' });

    // A reload of the tab has no token in its address but finds it in the session.
    const again = httpWindow('http://127.0.0.1:4000/', () => json({ ok: 1 }));
    again.win.sessionStorage = win.sessionStorage;
    await expect(createBridge(again.win).invoke('x')).resolves.toBe(1);
    expect((again.calls[0].init.headers as Record<string, string>)['X-Vantrix-Token']).toBe('abc123');
  });

  it("rejects with the answer's error text, or the status of a refused request", async () => {
    const { win } = httpWindow('http://127.0.0.1:4000/?token=t', (url) =>
      url.includes('bad') ? new Response('forbidden', { status: 403 }) : json({ error: '尚未实现: x' }),
    );
    const bridge = createBridge(win);
    await expect(bridge.invoke('x')).rejects.toBe('尚未实现: x');
    await expect(bridge.invoke('bad')).rejects.toBe('HTTP 403');
  });

  it('opens the event stream before it registers a listener and delivers events in order', async () => {
    const { win, calls } = httpWindow('http://127.0.0.1:4000/?token=t%2B1', (url) =>
      json({ ok: url.endsWith('listen') ? 3 : null }),
    );
    const bridge = createBridge(win);
    const got: unknown[] = [];
    await bridge.listen('deploy:progress', (e) => got.push(e.payload));
    expect(FakeEventSource.last!.url).toBe('/events?token=t%2B1');
    expect(calls[0].url).toBe('/ipc/plugin%3Aevent%7Clisten');
    for (let i = 0; i < 5; i++) FakeEventSource.last!.push('deploy:progress', JSON.stringify({ step: i }));
    FakeEventSource.last!.push('deploy:progress', 'not json');
    expect(got).toEqual([0, 1, 2, 3, 4].map((step) => ({ step })));
  });
});

describe('no back end', () => {
  it('rejects calls with a clear text', async () => {
    const bridge = createBridge(baseWindow());
    expect(bridge.transportKind()).toBeNull();
    await expect(bridge.invoke('get_app_version')).rejects.toBe(NO_BACK_END);
    await expect(bridge.listen('deploy:log', () => {})).rejects.toBe(NO_BACK_END);
  });
});

describe('external links', () => {
  it('sends new-tab links with web, mail and phone addresses to the system handler', () => {
    document.body.innerHTML = `
      <a id="web" target="_blank" href="https://example.org/guide"><span id="inner">guide</span></a>
      <a id="mail" target="_blank" href="mailto:help@example.org">mail</a>
      <a id="same" href="https://example.org/">same tab</a>
      <a id="route" target="_blank" href="#/deploy">route</a>`;
    const opened: string[] = [];
    const stop = openExternalLinks(document, async (a) => void opened.push(a));
    const click = (id: string) => {
      const e = new MouseEvent('click', { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(click('inner')).toBe(true);
    expect(click('mail')).toBe(true);
    expect(click('same')).toBe(false);
    expect(click('route')).toBe(false);
    expect(opened).toEqual(['https://example.org/guide', 'mailto:help@example.org']);
    stop();
  });
});
