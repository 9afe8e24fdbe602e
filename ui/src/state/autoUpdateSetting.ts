// The switch "自动更新" as it survives restarts: the page's local-storage value
// "openclaw_auto_update", "1" for on and "0" for off.

export const AUTO_UPDATE_STORAGE_KEY = 'openclaw_auto_update';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The raw stored value; null when absent or unreadable. */
export function storedAutoUpdateValue(): string | null {
  try {
    return storage()?.getItem(AUTO_UPDATE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

/** The switch's position: on when the value is absent or "1", off for anything else. */
export function readAutoUpdateSetting(): boolean {
  const value = storedAutoUpdateValue();
  return value === null || value === '1';
}

/** Whether update prompts that are not forced are switched off: only the value "0" does that. */
export function autoUpdatePromptsOff(): boolean {
  return storedAutoUpdateValue() === '0';
}

export function writeAutoUpdateSetting(enabled: boolean): void {
  try {
    storage()?.setItem(AUTO_UPDATE_STORAGE_KEY, enabled ? '1' : '0');
  } catch {
    // Storage refused (private mode, quota): the switch still shows the new position for this page.
  }
}
