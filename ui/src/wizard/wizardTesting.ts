// Shared pieces of the wizard's tests: the page settings they run with, a Linux machine's
// answers for the scripted bridge, manifest fixtures, and a loader that gives each test fresh
// modules (store, reporter, run lock) as a page load would.
import { DEPLOY_LOG_STORAGE_KEY } from '../state';
import { vi } from 'vitest';
import type { FakeBridge } from '../testing/fakeBridge';

/** The arguments a scripted command receives. */
export type Args = Record<string, unknown> | undefined;

export const CDN = 'http://127.0.0.1:9/dozavi/bhvopenclaw/';
export const OFFICIAL = 'http://127.0.0.1:9';
export const HOME = '/home/u';
export const INSTALL = `${HOME}/bhvopenclaw`;
export const GIB = 1024 ** 3;

export const TEST_SETTINGS = {
  cdnBaseUrl: CDN,
  nodeOfficialBaseUrl: OFFICIAL,
  guideUrl: 'http://127.0.0.1:9/guide.html',
  websiteUrl: 'http://127.0.0.1:9/',
  customerServiceQq: '800012345',
  providerBaseUrls: {
    ZHIPU: 'http://127.0.0.1:7101',
    QWEN: 'http://127.0.0.1:7102',
    DEEPSEEK: 'http://127.0.0.1:7103',
    DOUBAO: 'http://127.0.0.1:7104/',
  },
};

export function setTestSettings(): void {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = TEST_SETTINGS;
}

export const digest = (c: string) => c.repeat(64);
export const NODE_SHA = digest('a');
export const OPENCLAW_SHA = digest('b');
export const DEPS_SHA = digest('c');
export const OFFICIAL_NODE_SHA = digest('d');

export interface Pkg {
  url?: string;
  size?: number;
  sha256?: string;
}

/** A manifest as the download service publishes it for Linux x64. */
export function manifest(
  parts: {
    node?: Pkg | null;
    openclaw?: Pkg | null;
    deps?: Pkg | null;
    nodeVersion?: unknown;
    openclawVersion?: unknown;
    depsVersion?: unknown;
  } = {},
) {
  const node =
    parts.node === undefined
      ? { url: 'node/node-v24.24.0-linux-x64.tar.gz', size: 60_000_000, sha256: NODE_SHA }
      : parts.node;
  const openclaw =
    parts.openclaw === undefined
      ? { url: 'openclaw/openclaw-2026.9.6.tar.gz', size: 90_000_000, sha256: OPENCLAW_SHA }
      : parts.openclaw;
  const deps =
    parts.deps === undefined
      ? { url: 'openclaw/openclaw-deps-2026.9.6-linux-x64.tar.gz', size: 50_000_000, sha256: DEPS_SHA }
      : parts.deps;
  const doc: Record<string, unknown> = {
    node: { version: parts.nodeVersion ?? '24.24.0', packages: node ? { 'linux-x64': node } : {} },
    openclaw: { version: parts.openclawVersion ?? '2026.9.6', packages: openclaw ? { unix: openclaw } : {} },
  };
  if (deps !== null) doc.openclaw_deps = { version: parts.depsVersion ?? '2026.9.6', packages: { 'linux-x64': deps } };
  return JSON.stringify(doc);
}

export function shasums(version: string, sha = OFFICIAL_NODE_SHA): string {
  return `${digest('0')}  node-v${version}-win-x64.zip\n${sha}  node-v${version}-linux-x64.tar.gz\n`;
}

export const fast = (kbps: number) => ({ reachable: true, speed_kbps: kbps, latency_ms: 20 });
export const down = { reachable: false, speed_kbps: 0, latency_ms: 0 };

export interface Machine {
  disks?: unknown;
  deployed?: boolean;
  node?: { installed: boolean; version: string | null; meets_requirement: boolean };
  openclaw?: { installed: boolean; version: string | null; meets_requirement: boolean };
  manifestText?: string | null;
  official?: typeof down;
  cdn?: typeof down;
  localFiles?: Record<string, string>;
  /** What `get_install_root` answers: a root the back end remembers; the default root when absent. */
  installRoot?: string;
}

/** Scripts the bridge as a fresh Linux machine with a working network; `machine` changes parts of it. */
export function scriptMachine(bridge: FakeBridge, machine: Machine = {}): void {
  const files = machine.localFiles ?? {};
  bridge
    .answer(
      'get_disk_info',
      JSON.stringify(machine.disks ?? [{ mount_point: '/', total_bytes: 100 * GIB, free_bytes: 50 * GIB }]),
    )
    .answer('detect_platform', { os: 'linux', arch: 'x64' })
    .answer('get_home_dir', HOME)
    // The back end answers the default root while it remembers no other.
    .answer('get_install_root', machine.installRoot ?? INSTALL)
    .answer('is_openclaw_deployed', machine.deployed ?? false)
    .answer('cleanup_openclaw', { success: true, total_cleaned: 7, error: null })
    .answer('get_system_resources', {
      cpu_usage: 3,
      memory_used_bytes: 4 * GIB,
      memory_total_bytes: 16 * GIB,
      disk_used_bytes: 50 * GIB,
      disk_total_bytes: 100 * GIB,
    })
    .answer('check_dependency', (args: Args) =>
      args?.name === 'node'
        ? (machine.node ?? { installed: false, version: null, meets_requirement: false })
        : (machine.openclaw ?? { installed: false, version: null, meets_requirement: false }),
    )
    .answer('fetch_cdn_manifest', (args: Args) => {
      const url = String(args?.url);
      const release = /\/dist\/v([^/]+)\/SHASUMS256\.txt$/.exec(url);
      if (release) return shasums(release[1]);
      if (machine.manifestText === null) return Promise.reject('请求失败: connection refused');
      return machine.manifestText ?? manifest();
    })
    .answer('test_network_speed', (args: Args) =>
      String(args?.url).startsWith(CDN) ? (machine.cdn ?? fast(3000)) : (machine.official ?? fast(500)),
    )
    .answer('verify_local_file_hash', (args: Args) => {
      const local = files[String(args?.filePath)];
      if (local === undefined) return { exists: false, hash_match: false, local_hash: null };
      return { exists: true, hash_match: local === String(args?.expectedSha256).toLowerCase(), local_hash: local };
    })
    .answer('download_to_file', (args: Args) => ({
      success: true,
      path: args?.destPath,
      verified: args?.sha256 != null,
    }))
    .answer('silent_install_node', {
      success: true,
      path: `${INSTALL}/tools/node-v24.24.0-linux-x64/bin/node`,
      error: null,
    })
    .answer('silent_install_openclaw', {
      success: true,
      path: `${INSTALL}/tools/node-v24.24.0-linux-x64/bin/openclaw`,
      error: null,
    })
    .answer('ensure_path_env', true)
    .answer('check_port_available', (args: Args) => ({ available: true, suggested_port: args?.port }))
    .answer('run_onboard', true)
    .answer('start_gateway', true)
    .answer('run_doctor', [{ check: 'doctor 命令', status: 'pass', message: '检查通过' }])
    .answer('check_gateway_status', { running: true, port: 18789, pid: null })
    .answer('plugin:dialog|open', null)
    .answer('plugin:shell|open', null);
}

/** Fresh page modules, as after a page load. */
export async function loadWizardModules() {
  vi.resetModules();
  // A fresh page: no deployment log kept by an earlier test's page.
  localStorage.removeItem(DEPLOY_LOG_STORAGE_KEY);
  setTestSettings();
  const bridge = await import('../testing/fakeBridge');
  bridge.fakeBridge.reset();
  const engine = await import('./engine');
  const state = await import('../state');
  const reporting = await import('../reporting');
  const runLock = await import('./runLock');
  return {
    bridge: bridge.fakeBridge,
    WizardEngine: engine.WizardEngine,
    useAppStore: state.useAppStore,
    runLock,
    reported: () => reporting.eventReporter.snapshot().queue.map((item) => item.m),
  };
}

/** Moves fake time on in small steps until the promise has settled; bounded in count. */
export async function settle<T>(promise: Promise<T>, stepMs = 100, maxSteps = 2000): Promise<T> {
  let done = false;
  const watched = promise.finally(() => {
    done = true;
  });
  for (let i = 0; i < maxSteps && !done; i++) await vi.advanceTimersByTimeAsync(stepMs);
  if (!done) throw new Error('the promise did not settle');
  return watched;
}

/** Lets answered calls' continuations run without moving time. */
export async function drain(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  for (let i = 0; i < 30; i++) await Promise.resolve();
}
