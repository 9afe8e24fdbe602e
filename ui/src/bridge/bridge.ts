import { httpTransport, takeToken } from './http';
import type { BridgeWindow, EventCallback, Transport, UnlistenFn } from './types';
import { webkitTransport } from './webkit';

export interface Bridge {
  /** Calls a back-end command or shell operation; rejects with the error text. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Listens to a back-end event; resolves with the function that stops listening. */
  listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
  unlisten(event: string, eventId: number): Promise<void>;
  transportKind(): Transport['kind'] | null;
}

export const NO_BACK_END = '没有可用的后端连接';

/** Picks the transport the page finds: the window's message handler, else the loopback token. */
export function detectTransport(win: BridgeWindow): Transport | null {
  const webkit = webkitTransport(win);
  if (webkit) return webkit;
  const token = takeToken(win);
  return token ? httpTransport(win, token) : null;
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function createBridge(win: BridgeWindow): Bridge {
  let transport: Transport | null | undefined;
  const handlers = new Map<string, Map<number, EventCallback<unknown>>>();

  function deliver(name: string, payloadText: string) {
    const listeners = handlers.get(name);
    if (!listeners) return;
    let payload: unknown;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      return;
    }
    for (const [id, handler] of [...listeners]) handler({ event: name, id, payload });
  }

  function current(): Transport | null {
    if (transport === undefined) {
      transport = detectTransport(win);
      transport?.setReceiver(deliver);
    }
    return transport;
  }

  async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const t = current();
    if (!t) throw NO_BACK_END;
    let text: string;
    try {
      text = await t.call(command, args);
    } catch (e) {
      throw errorText(e);
    }
    let frame: { ok?: unknown; error?: unknown };
    try {
      frame = JSON.parse(text);
    } catch {
      throw '后端应答无法解析';
    }
    if (frame && typeof frame === 'object' && 'error' in frame) throw String(frame.error);
    return frame.ok as T;
  }

  async function unlisten(event: string, eventId: number): Promise<void> {
    handlers.get(event)?.delete(eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    const t = current();
    if (!t) throw NO_BACK_END;
    await t.subscribe(event).catch((e) => {
      throw errorText(e);
    });
    const id = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 0 });
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event)!.set(id, handler as EventCallback<unknown>);
    return () => unlisten(event, id);
  }

  return { invoke, listen, unlisten, transportKind: () => current()?.kind ?? null };
}
