// Which provider card a model was saved with, kept in the page's local storage: a model at an
// address the user typed is not recognised by its host, and the AI tab shows it under that card
// again after a reopen. Only the card and the address are kept, never the key.

export const SAVED_PROVIDER_STORAGE_KEY = 'vantrix_model_provider';

interface SavedProvider {
  baseUrl: string;
  provider: string;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The card the model at `baseUrl` was saved with; null when none was noted for that address. */
export function savedProviderFor(baseUrl: string): string | null {
  let raw: string | null = null;
  try {
    raw = storage()?.getItem(SAVED_PROVIDER_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
  if (raw === null) return null;
  try {
    const value = JSON.parse(raw) as Partial<SavedProvider> | null;
    return value && value.baseUrl === baseUrl && typeof value.provider === 'string' ? value.provider : null;
  } catch {
    return null;
  }
}

export function noteSavedProvider(baseUrl: string, provider: string): void {
  try {
    storage()?.setItem(SAVED_PROVIDER_STORAGE_KEY, JSON.stringify({ baseUrl, provider }));
  } catch {
    // Storage refused: the tab recognises the address by its host alone.
  }
}
