// The platform words of the page: every value that differs between Windows, macOS and Linux
// (package keys of the download manifest, archive names, path separator, labels, how a mount
// point holds a path) lives here, so the views never test the operating system themselves.
// The Windows and macOS values are the program's original ones and must stay exactly as they are.

import type { DiskInfo, PlatformInfo } from '../bridge/commands';

export type { DiskInfo, PlatformInfo } from '../bridge/commands';

export type ArchiveExtension = 'zip' | 'tar.gz';

/** The three operating systems the page knows; anything else is treated like macOS, the page's original non-Windows arm. */
export type PlatformFamily = 'windows' | 'macos' | 'linux';

export interface PlatformWords {
  family: PlatformFamily;
  /** Separator for paths the page builds from a home folder or a mount point. */
  separator: '\\' | '/';
  /** The operating system's name as the environment check shows it. */
  osLabel: string;
  /** Operating-system word in Node.js archive names and in the manifest's `node` and `openclaw_deps` keys. */
  nodeOsWord: string;
  /** Key of the manifest's `openclaw` packages. */
  openclawKey: string;
  /** Extension of the official Node.js archive. */
  officialNodeExtension: ArchiveExtension;
  /** Extension of a Node.js archive whose address does not tell it. */
  defaultNodeExtension: ArchiveExtension;
  /** Subtitle of the background-service switch of the configuration step. */
  daemonLabel: string;
}

const WINDOWS: PlatformWords = {
  family: 'windows',
  separator: '\\',
  osLabel: 'Windows',
  nodeOsWord: 'win',
  openclawKey: 'windows',
  officialNodeExtension: 'zip',
  defaultNodeExtension: 'zip',
  daemonLabel: 'Windows 后台服务',
};

const MACOS: PlatformWords = {
  family: 'macos',
  separator: '/',
  osLabel: 'macOS',
  nodeOsWord: 'darwin',
  openclawKey: 'unix',
  officialNodeExtension: 'tar.gz',
  defaultNodeExtension: 'tar.gz',
  daemonLabel: 'macOS LaunchAgent',
};

const LINUX: PlatformWords = {
  family: 'linux',
  separator: '/',
  osLabel: 'Linux',
  nodeOsWord: 'linux',
  openclawKey: 'unix',
  officialNodeExtension: 'tar.gz',
  defaultNodeExtension: 'tar.gz',
  daemonLabel: 'Linux 后台服务',
};

/** The words for a platform; `undefined` (no platform known) counts as "not Windows" like an unknown system. */
export function platformWords(platform: Pick<PlatformInfo, 'os'> | undefined | null): PlatformWords {
  switch (platform?.os) {
    case 'windows':
      return WINDOWS;
    case 'linux':
      return LINUX;
    default:
      return MACOS;
  }
}

export function isWindows(platform: Pick<PlatformInfo, 'os'> | undefined | null): boolean {
  return platformWords(platform).family === 'windows';
}

/** "ARM64" for arm64, else "x64", as the environment check shows the architecture. */
export function archLabel(arch: string): string {
  return arch === 'arm64' ? 'ARM64' : 'x64';
}

/** Key of the manifest's `node` and `openclaw_deps` packages: win-x64, darwin-arm64, linux-x64. */
export function nodePackageKey(platform: PlatformInfo): string {
  return `${platformWords(platform).nodeOsWord}-${platform.arch}`;
}

/** Key of the manifest's `openclaw` packages: "windows", else "unix". */
export function openclawPackageKey(platform: Pick<PlatformInfo, 'os'>): string {
  return platformWords(platform).openclawKey;
}

/** File name of the official Node.js archive: node-v24.2.0-win-x64.zip, node-v24.2.0-linux-x64.tar.gz. */
export function officialNodeArchiveName(platform: PlatformInfo, version: string): string {
  const words = platformWords(platform);
  return `node-v${version}-${words.nodeOsWord}-${platform.arch}.${words.officialNodeExtension}`;
}

/** Path of the official Node.js archive below the official download site. */
export function officialNodeArchivePath(platform: PlatformInfo, version: string): string {
  return `/dist/v${version}/${officialNodeArchiveName(platform, version)}`;
}

/** Joins a folder and a name with the platform's separator, as the page has always done: plain concatenation. */
export function joinPlatformPath(
  platform: Pick<PlatformInfo, 'os'> | undefined | null,
  folder: string,
  name: string,
): string {
  return `${folder}${platformWords(platform).separator}${name}`;
}

/**
 * Whether the volume mounted at `mountPoint` holds `path`. Windows and macOS compare a plain
 * prefix ("C:\" holds "C:\Users\a"). On Linux a mount holds a path only on a "/" boundary, so
 * "/home" holds "/home/a" but not "/homework"; "/" holds every absolute path.
 */
export function mountHoldsPath(
  platform: Pick<PlatformInfo, 'os'> | undefined | null,
  mountPoint: string,
  path: string,
): boolean {
  if (platformWords(platform).family !== 'linux') {
    return path.startsWith(mountPoint);
  }
  if (mountPoint === '') return false;
  if (path === mountPoint) return true;
  const base = mountPoint.endsWith('/') ? mountPoint : `${mountPoint}/`;
  return path.startsWith(base);
}

/**
 * The disk an install path lies on, from `get_disk_info`'s list (largest free space first).
 * Windows and macOS: the first disk, in list order, that is not "/" and whose mount point is a
 * prefix of the path; none matches → the first disk. Linux: the disk with the longest mount point
 * that holds the path, "/" included, since nested mounts are common and "/" is a real volume there;
 * none matches → the first disk. An empty list has no disk.
 */
export function diskForPath(
  platform: Pick<PlatformInfo, 'os'> | undefined | null,
  disks: readonly DiskInfo[],
  path: string,
): DiskInfo | undefined {
  if (disks.length === 0) return undefined;
  if (platformWords(platform).family !== 'linux') {
    return disks.find((d) => d.mount_point !== '/' && mountHoldsPath(platform, d.mount_point, path)) ?? disks[0];
  }
  let best: DiskInfo | undefined;
  for (const disk of disks) {
    if (!mountHoldsPath(platform, disk.mount_point, path)) continue;
    if (!best || disk.mount_point.length > best.mount_point.length) best = disk;
  }
  return best ?? disks[0];
}
