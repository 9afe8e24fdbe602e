import type { BridgeWindow, Transport } from "./types";

/** The window's transport: a script message handler whose replies answer the calls. */
export function webkitTransport(win: BridgeWindow): Transport | null {
  const ipc = win.__VANTRIX_IPC__;
  const handler = ipc ? win.webkit?.messageHandlers?.[ipc.handler] : undefined;
  if (!ipc || !handler) return null;
  return {
    kind: "webkit",
    async call(command, args) {
      const reply = await handler.postMessage(JSON.stringify({ cmd: command, args, nonce: ipc.secret }));
      return String(reply);
    },
    // The shell pushes every event the page listens to; nothing to open.
    async subscribe() {},
    setReceiver(receive) {
      win.__VANTRIX_RECEIVE__ = receive;
    },
  };
}
