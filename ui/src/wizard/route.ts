// Step 1's pure rules: the probe addresses, the route choice, the rows' texts and the reports
// that describe the two speed probes.
import type { SpeedTestResult } from '../bridge/commands';
import {
  archLabel,
  officialNodeArchiveName,
  officialNodeArchivePath,
  platformWords,
  type PlatformInfo,
} from '../platform';
import { EventCode } from '../reporting';
import { CDN_BASE_URL, NODE_OFFICIAL_BASE_URL, type DependencyStatus, type NetworkTest } from '../state';
import { BYTES_PER_GIB, formatBytes, formatSpeed } from './format';
import {
  cdnAddress,
  defaultOpenclawPath,
  DEFAULT_NODE_VERSION,
  nodePackage,
  openclawPackage,
  openclawVersion,
  type CdnManifest,
} from './manifest';
import { MIN_FREE_DISK_BYTES } from './steps';

export type InstallStrategy = NetworkTest['installStrategy'];

export type { SpeedTestResult };

export const UNREACHABLE: SpeedTestResult = Object.freeze({ reachable: false, speed_kbps: 0, latency_ms: 0 });

export const OFFICIAL_PROBE = { timeoutMs: 20000, sampleBytes: 524288 } as const;
export const CDN_PROBE = { timeoutMs: 25000, sampleBytes: 2097152 } as const;
/** Report thresholds, KB/s. */
export const OFFICIAL_FAST_KBPS = 200;
export const CDN_FAST_KBPS = 1024;
export const RECOMMENDED_MEMORY_GIB = 8;

/** The platform step 1 assumes when `detect_platform` fails. */
export const FALLBACK_PLATFORM: PlatformInfo = Object.freeze({ os: 'macos', arch: 'arm64' });

function officialBase(): string {
  return NODE_OFFICIAL_BASE_URL.replace(/\/+$/, '');
}

/** The official Node.js archive of a release: /dist/v24.2.0/node-v24.2.0-win-x64.zip, …-linux-x64.tar.gz. */
export function officialNodeUrl(platform: PlatformInfo, version = DEFAULT_NODE_VERSION): string {
  return `${officialBase()}${officialNodeArchivePath(platform, version)}`;
}

/** The digest list the official site publishes beside every release. */
export function officialShasumsUrl(version: string): string {
  return `${officialBase()}/dist/v${version}/SHASUMS256.txt`;
}

export { officialNodeArchiveName };

/** The CDN probe's sample: the OpenClaw archive, else the Node.js archive, else the default OpenClaw archive. */
export function cdnProbeUrl(platform: PlatformInfo, manifest: CdnManifest | null | undefined): string {
  const openclaw = openclawPackage(manifest, platform);
  if (openclaw?.url) return cdnAddress(openclaw.url);
  const node = nodePackage(manifest, platform);
  if (node?.url) return cdnAddress(node.url);
  return `${CDN_BASE_URL}${defaultOpenclawPath(openclawVersion(manifest))}`;
}

/**
 * The download route, by the first rule that holds: the CDN when reachable and strictly faster;
 * the official site when reachable at a measured speed; then whichever is reachable at all.
 */
export function chooseRoute(official: SpeedTestResult, cdn: SpeedTestResult): InstallStrategy {
  if (cdn.reachable && cdn.speed_kbps > official.speed_kbps) return 'cdn';
  if (official.reachable && official.speed_kbps > 0) return 'official';
  if (cdn.reachable) return 'cdn';
  if (official.reachable) return 'official';
  return 'none';
}

/** The reports after the route choice, in the order they go out. */
export function routeReports(test: NetworkTest): EventCode[] {
  const codes: EventCode[] = [
    test.officialSpeedKbps < OFFICIAL_FAST_KBPS ? EventCode.OFFICIAL_SPEED_LT_200KB : EventCode.OFFICIAL_SPEED_GE_200KB,
    test.cdnSpeedKbps < CDN_FAST_KBPS ? EventCode.CDN_SPEED_LT_1MB : EventCode.CDN_SPEED_GE_1MB,
  ];
  switch (test.installStrategy) {
    case 'cdn':
      codes.push(EventCode.DOWNLOAD_USE_CDN, EventCode.DEPLOY_NET_CHECK_DONE);
      break;
    case 'official':
      codes.push(EventCode.DOWNLOAD_USE_OFFICIAL, EventCode.DEPLOY_NET_CHECK_DONE);
      break;
    default:
      codes.push(EventCode.DEPLOY_NET_CHECK_FAIL);
  }
  return codes;
}

export type CheckStatus = 'pending' | 'running' | 'pass' | 'warn' | 'fail';

export interface RowResult {
  status: CheckStatus;
  detail: string;
}

/** "Windows (x64)", "macOS (ARM64)", "Linux (x64)"; an unknown system shows its own name. */
export function platformLabel(platform: PlatformInfo): string {
  const words = platformWords(platform);
  const os = words.family === platform.os ? words.osLabel : platform.os;
  return `${os} (${archLabel(platform.arch)})`;
}

/** The memory row; the test uses the unrounded figure, so 7.96 GB shows as 8.0 GB with the suggestion. */
export function memoryRow(totalBytes: number): RowResult {
  const gib = totalBytes / BYTES_PER_GIB;
  const enough = gib >= RECOMMENDED_MEMORY_GIB;
  return { status: enough ? 'pass' : 'warn', detail: `${gib.toFixed(1)} GB${enough ? '' : '（建议 ≥ 8 GB）'}` };
}

/** The disk row from the chosen disk's free bytes. */
export function diskRow(freeBytes: number): RowResult {
  const enough = freeBytes >= MIN_FREE_DISK_BYTES;
  const detail = `${(freeBytes / BYTES_PER_GIB).toFixed(1)} GB 可用`;
  return {
    status: enough ? 'pass' : 'fail',
    detail: enough ? detail : `${detail}（需要 ≥ ${formatBytes(MIN_FREE_DISK_BYTES)}）`,
  };
}

export const NOT_INSTALLED_DETAIL = '未安装（将自动安装）';

/** The row of a dependency probe's answer. */
export function dependencyRow(status: DependencyStatus): RowResult {
  if (!status.installed) return { status: 'warn', detail: NOT_INSTALLED_DETAIL };
  const version = status.version ?? '已安装';
  return status.meets_requirement
    ? { status: 'pass', detail: version }
    : { status: 'warn', detail: `${version} (需升级)` };
}

/** The route row of one probe. */
export function probeRow(result: SpeedTestResult): RowResult {
  return result.reachable
    ? { status: 'pass', detail: formatSpeed(result.speed_kbps) }
    : { status: 'fail', detail: '不可达' };
}
