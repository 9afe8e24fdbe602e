// The webview shell's own operations as the page uses them, on the page's window "main".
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
