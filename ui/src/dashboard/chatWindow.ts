// The second window that shows OpenClaw's own chat page, through the webview shell's operations.
import { allWebviews, createWebviewWindow, focusWindow } from '../shellops';

export { focusWindow };

export const CHAT_WINDOW_LABEL = 'chat-window';
export const CHAT_WINDOW_TITLE = 'OpenClaw Chat';
export const CHAT_WINDOW_WIDTH = 960;
export const CHAT_WINDOW_HEIGHT = 720;

/** Whether a window with this label exists. */
export async function windowExists(label: string): Promise<boolean> {
  const webviews = await allWebviews();
  return Array.isArray(webviews) && webviews.some((w) => (w as { label?: unknown } | null)?.label === label);
}

/** Opens the chat window at the address: centred, resizable, 960 × 720. */
export async function createChatWindow(url: string): Promise<void> {
  await createWebviewWindow({
    label: CHAT_WINDOW_LABEL,
    url,
    title: CHAT_WINDOW_TITLE,
    width: CHAT_WINDOW_WIDTH,
    height: CHAT_WINDOW_HEIGHT,
    center: true,
    resizable: true,
  });
}
