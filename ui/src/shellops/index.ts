// The webview shell's own operations ("plugin:…") as the page uses them, on the page's window
// "main" unless a label says otherwise. The back end's commands are in ../bridge/commands.
import { invoke } from '../bridge';

export const MAIN_WINDOW = 'main';

/** The program version the shell reports ("plugin:app|version"); rejects when the query fails or answers no text. */
export async function appVersion(): Promise<string> {
  const version = await invoke('plugin:app|version');
  if (typeof version !== 'string') throw new Error(`unexpected version answer ${JSON.stringify(version)}`);
  return version;
}

export async function minimizeWindow(): Promise<void> {
  await invoke('plugin:window|minimize', { label: MAIN_WINDOW });
}

/** Restores a maximised window, maximises any other. */
export async function toggleMaximizeWindow(): Promise<void> {
  const maximized = await invoke('plugin:window|is_maximized', { label: MAIN_WINDOW });
  await invoke(maximized === true ? 'plugin:window|unmaximize' : 'plugin:window|maximize', { label: MAIN_WINDOW });
}

export async function closeWindow(): Promise<void> {
  await invoke('plugin:window|close', { label: MAIN_WINDOW });
}

/** Starts moving the window with the pointer (the press that is going on). */
export async function startDragging(): Promise<void> {
  await invoke('plugin:window|start_dragging');
}

/** The title bar's double click: maximised ↔ normal. */
export async function internalToggleMaximize(): Promise<void> {
  await invoke('plugin:window|internal_toggle_maximize');
}

/** Opens an address with the system's handler ("plugin:shell|open"). */
export async function openExternal(address: string): Promise<void> {
  await invoke('plugin:shell|open', { path: address });
}

/** The labels of the shell's open webviews ("plugin:webview|get_all_webviews"), as the shell answers them. */
export async function allWebviews(): Promise<unknown> {
  return invoke<unknown>('plugin:webview|get_all_webviews');
}

export async function focusWindow(label: string): Promise<void> {
  await invoke('plugin:window|set_focus', { label });
}

/** Opens a second window ("plugin:webview|create_webview_window") with these options. */
export async function createWebviewWindow(options: Record<string, unknown>): Promise<void> {
  await invoke('plugin:webview|create_webview_window', { options });
}

/** The platform's file chooser ("plugin:dialog|open"), as the shell answers it. */
export async function openDialog(options: Record<string, unknown>): Promise<unknown> {
  return invoke('plugin:dialog|open', { options });
}
