// Readers of the back end's answers: a record with the expected fields, or null for anything else.
import type { PlatformInfo } from '../platform';

export function readPlatform(value: unknown): PlatformInfo | null {
  if (!value || typeof value !== 'object') return null;
  const { os, arch } = value as Record<string, unknown>;
  return typeof os === 'string' && typeof arch === 'string' ? { os, arch } : null;
}
