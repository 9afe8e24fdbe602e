// The download manifest ("manifest.json" of the download service): its sections, package keys,
// addresses and defaults. Every field is optional; each reader falls back to the defaults here.
import { nodePackageKey, openclawPackageKey, type ArchiveExtension, type PlatformInfo } from '../platform';
import { CDN_BASE_URL } from '../state';

export interface ManifestPackage {
  url?: string;
  size?: number;
  /** SHA-256 of the archive, 64 hexadecimal characters, compared without regard to case. */
  sha256?: string;
}

export interface ManifestComponent {
  version?: string;
  packages: Record<string, ManifestPackage>;
}

export interface CdnManifest {
  node?: ManifestComponent;
  openclaw?: ManifestComponent;
  openclaw_deps?: ManifestComponent;
  /** The self-update section, kept as published for its own reader. */
  app?: unknown;
  cdn_base_url?: string;
}

export const DEFAULT_NODE_VERSION = '24.2.0';
export const DEFAULT_OPENCLAW_VERSION = '2026.3.1';

/** Expected sizes of step 2's byte budget when the manifest names none. */
export const DEFAULT_NODE_SIZE = 30_000_000;
export const DEFAULT_OPENCLAW_SIZE = 10_000_000;
export const DEFAULT_DEPS_SIZE_CDN = 50_000_000;
export const DEFAULT_DEPS_SIZE_OFFICIAL = 0;

/** When the page script was loaded; every manifest fetch of one program start uses the same address. */
const PAGE_LOADED_AT = Date.now();

export const MANIFEST_URL = `${CDN_BASE_URL}manifest.json?_t=${PAGE_LOADED_AT}`;

/**
 * A version text that may become part of a file name: it starts with a letter or digit and holds
 * only letters, digits, ".", "-", "+" and "_", never "..". Anything else ("../x", "1/2", "") is refused.
 */
export function isPlainVersion(value: unknown): value is string {
  return typeof value === 'string' && /^[0-9A-Za-z][0-9A-Za-z.+_-]*$/.test(value) && !value.includes('..');
}

const SHA256_PATTERN = /^[0-9a-fA-F]{64}$/;

function readPackage(value: unknown): ManifestPackage | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  const pkg: ManifestPackage = {};
  if (typeof raw.url === 'string' && raw.url !== '') pkg.url = raw.url;
  if (typeof raw.size === 'number' && Number.isFinite(raw.size) && raw.size >= 0) pkg.size = raw.size;
  // A digest that cannot be one never matches; treating it as absent gives the clearer refusal.
  if (typeof raw.sha256 === 'string' && SHA256_PATTERN.test(raw.sha256)) pkg.sha256 = raw.sha256;
  return pkg;
}

function readComponent(value: unknown): ManifestComponent | undefined {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const raw = value as Record<string, unknown>;
  const component: ManifestComponent = { packages: {} };
  // A version is used in file names: only plain version texts are taken, else the default applies.
  if (isPlainVersion(raw.version)) component.version = raw.version;
  if (raw.packages && typeof raw.packages === 'object' && !Array.isArray(raw.packages)) {
    for (const [key, entry] of Object.entries(raw.packages as Record<string, unknown>)) {
      const pkg = readPackage(entry);
      if (pkg) component.packages[key] = pkg;
    }
  }
  return component;
}

/**
 * The manifest held by a manifest text. Throws when the text is not JSON; a JSON value that is not
 * an object (null included) is no manifest.
 */
export function parseManifest(text: string): CdnManifest | null {
  const value: unknown = JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  const manifest: CdnManifest = {};
  const node = readComponent(raw.node);
  const openclaw = readComponent(raw.openclaw);
  const deps = readComponent(raw.openclaw_deps);
  if (node) manifest.node = node;
  if (openclaw) manifest.openclaw = openclaw;
  if (deps) manifest.openclaw_deps = deps;
  if ('app' in raw) manifest.app = raw.app;
  if (typeof raw.cdn_base_url === 'string') manifest.cdn_base_url = raw.cdn_base_url;
  return manifest;
}

export interface PackageKeys {
  nodeKey: string;
  openclawKey: string;
  depsKey: string;
}

/** The manifest's package keys for a platform: win-x64 / windows on Windows, linux-x64 / unix on Linux. */
export function packageKeys(platform: PlatformInfo): PackageKeys {
  const nodeKey = nodePackageKey(platform);
  return { nodeKey, openclawKey: openclawPackageKey(platform), depsKey: nodeKey };
}

type Manifest = CdnManifest | null | undefined;

export function nodeVersion(manifest: Manifest): string {
  return manifest?.node?.version ?? DEFAULT_NODE_VERSION;
}

export function openclawVersion(manifest: Manifest): string {
  return manifest?.openclaw?.version ?? DEFAULT_OPENCLAW_VERSION;
}

/** The dependencies' version, else the OpenClaw version in use. */
export function depsVersion(manifest: Manifest): string {
  return manifest?.openclaw_deps?.version ?? openclawVersion(manifest);
}

export function nodePackage(manifest: Manifest, platform: PlatformInfo): ManifestPackage | undefined {
  return manifest?.node?.packages[packageKeys(platform).nodeKey];
}

export function openclawPackage(manifest: Manifest, platform: PlatformInfo): ManifestPackage | undefined {
  return manifest?.openclaw?.packages[packageKeys(platform).openclawKey];
}

export function depsPackage(manifest: Manifest, platform: PlatformInfo): ManifestPackage | undefined {
  return manifest?.openclaw_deps?.packages[packageKeys(platform).depsKey];
}

/** "tar.gz" for a name ending ".tar.gz" or ".tgz", "zip" for ".zip" (case-sensitive), else the default. */
export function archiveExtension(url: string | undefined, fallback: ArchiveExtension): ArchiveExtension {
  if (url === undefined) return fallback;
  if (url.endsWith('.tar.gz') || url.endsWith('.tgz')) return 'tar.gz';
  if (url.endsWith('.zip')) return 'zip';
  return fallback;
}

/** A deployment archive's address: the download service's base and the package's relative url, joined as they stand. */
export function cdnAddress(relativeUrl: string): string {
  return `${CDN_BASE_URL}${relativeUrl}`;
}

/** The default address of the OpenClaw archive of a version. */
export function defaultOpenclawPath(version: string): string {
  return `openclaw/openclaw-${version}.tar.gz`;
}

/**
 * The address of an update package: a url beginning with "http" unchanged, else joined with one "/"
 * to the manifest's `cdn_base_url`, or to the download service's base without its final "/".
 */
export function appPackageAddress(manifest: Manifest, url: string): string {
  if (url.startsWith('http')) return url;
  const base = manifest?.cdn_base_url ?? CDN_BASE_URL.replace(/\/$/, '');
  return `${base}/${url}`;
}
