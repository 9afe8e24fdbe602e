import type { BridgeWindow, Transport } from './types';

export const TOKEN_HEADER = 'X-Vantrix-Token';
const TOKEN_KEY = 'vantrix.token';

/**
 * The loopback transport's token: taken from the address once (and removed from it), then
 * kept in session storage only, so a reload of the tab still works and nothing else keeps it.
 */
export function takeToken(win: BridgeWindow): string | null {
  const url = new URL(win.location.href);
  const fromAddress = url.searchParams.get('token');
  if (fromAddress) {
    win.sessionStorage.setItem(TOKEN_KEY, fromAddress);
    url.searchParams.delete('token');
    win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash);
    return fromAddress;
  }
  return win.sessionStorage.getItem(TOKEN_KEY);
}

/** Calls as HTTP POSTs, events as one server-sent event stream. */
export function httpTransport(win: BridgeWindow, token: string): Transport {
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  let receive: (name: string, payload: string) => void = () => {};
  const names = new Set<string>();

  function openStream(): Promise<void> {
    if (!opened) {
      const Source = win.EventSource;
      if (!Source) return Promise.reject('该浏览器不支持事件流');
      const stream = new Source(`/events?token=${encodeURIComponent(token)}`);
      source = stream;
      opened = new Promise<void>((resolve, reject) => {
        stream.addEventListener('open', () => resolve(), { once: true });
        stream.addEventListener(
          'error',
          () => {
            // Before the first open this is a refusal; later errors are the browser reconnecting.
            if (stream.readyState === 2) reject('事件流连接失败');
          },
          { once: true },
        );
      });
    }
    return opened;
  }

  return {
    kind: 'http',
    async call(command, args) {
      const response = await win.fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
        body: JSON.stringify(args ?? {}),
      });
      if (!response.ok) throw `HTTP ${response.status}`;
      return response.text();
    },
    async subscribe(event) {
      const ready = openStream();
      if (source && !names.has(event)) {
        names.add(event);
        source.addEventListener(event, (e) => receive(event, (e as MessageEvent<string>).data));
      }
      await ready;
    },
    setReceiver(r) {
      receive = r;
    },
  };
}
