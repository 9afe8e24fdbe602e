/** One event from the back end, as a listener receives it. */
export interface BackEndEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T = unknown> = (event: BackEndEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

/** How calls and events travel between the page and the back end. */
export interface Transport {
  readonly kind: 'webkit' | 'http';
  /** Sends one call; resolves with the shell's answer frame, {"ok": …} or {"error": "…"}, as JSON text. */
  call(command: string, args: unknown): Promise<string>;
  /** Resolves once events of this name can reach the page. */
  subscribe(event: string): Promise<void>;
  /** Where arriving events go: their name and their payload as JSON text. */
  setReceiver(receive: (name: string, payload: string) => void): void;
}

/** What the window's shell puts on the page before its scripts run. */
export interface WebkitIpc {
  transport: 'webkit';
  handler: string;
  secret: string;
  label: string;
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

/** The parts of the browser window the bridge uses; tests hand in fakes. */
export interface BridgeWindow {
  location: { href: string };
  history: { state: unknown; replaceState(state: unknown, unused: string, url: string): void };
  sessionStorage: Pick<Storage, 'getItem' | 'setItem'>;
  fetch: typeof fetch;
  EventSource?: new (url: string) => EventSource;
  __VANTRIX_IPC__?: WebkitIpc;
  __VANTRIX_RECEIVE__?: (name: string, payload: string) => void;
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}
