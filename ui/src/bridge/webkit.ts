import type { BridgeWindow, Transport } from './types';

/**
 * A reply's message text that is one of the shell's answers. The shell answers every call with
 * the reply's message text (plain text, where a value would have to be made in WebKit's own
 * script context), so the call rejects with it; a value is taken as well.
 */
function answerInMessage(e: unknown): string | null {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : null;
  if (text === null) return null;
  try {
    const frame: unknown = JSON.parse(text);
    if (frame && typeof frame === 'object' && !Array.isArray(frame) && ('ok' in frame || 'error' in frame)) return text;
  } catch {
    // not an answer: a failure of WebKit's own
  }
  return null;
}

/** The window's transport: a script message handler whose replies answer the calls. */
export function webkitTransport(win: BridgeWindow): Transport | null {
  const ipc = win.__VANTRIX_IPC__;
  const handler = ipc ? win.webkit?.messageHandlers?.[ipc.handler] : undefined;
  if (!ipc || !handler) return null;
  return {
    kind: 'webkit',
    async call(command, args) {
      try {
        const reply = await handler.postMessage(JSON.stringify({ cmd: command, args, nonce: ipc.secret }));
        return String(reply);
      } catch (e) {
        const answer = answerInMessage(e);
        if (answer !== null) return answer;
        throw e;
      }
    },
    // The shell pushes every event the page listens to; nothing to open.
    async subscribe() {},
    setReceiver(receive) {
      win.__VANTRIX_RECEIVE__ = receive;
    },
  };
}
