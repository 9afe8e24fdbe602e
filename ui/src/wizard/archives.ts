// Where step 2 saves the archives: "{installPath}/downloads/", joined with "/" on every platform
// (the back end creates the folder).
import type { ArchiveExtension } from '../platform';

export function downloadsFolder(installPath: string): string {
  return `${installPath}/downloads`;
}

export function nodeArchivePath(installPath: string, version: string, ext: ArchiveExtension): string {
  return `${downloadsFolder(installPath)}/node-v${version}.${ext}`;
}

export function openclawArchivePath(installPath: string, version: string, ext: ArchiveExtension): string {
  return `${downloadsFolder(installPath)}/openclaw-${version}.${ext}`;
}

export function depsArchivePath(installPath: string, version: string, ext: ArchiveExtension): string {
  return `${downloadsFolder(installPath)}/openclaw-deps-${version}.${ext}`;
}

/** The folder of a file path: the path less its last "\" or "/" and what follows. */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  return cut >= 0 ? path.slice(0, cut) : path;
}
