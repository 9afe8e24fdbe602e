// The flow tests' harness: a wizard engine on fresh modules over the scripted bridge, and a
// compact trace of the commands it sent.
import { vi } from 'vitest';
import type { FakeBridge, RecordedCall } from '../testing/fakeBridge';
import { CDN, loadWizardModules, scriptMachine, type Machine } from './wizardTesting';

const base = (path: unknown) => String(path).split('/').pop();

/** One line per command, naming what tells calls of the same command apart. */
export function describeCall({ cmd, args }: RecordedCall): string {
  switch (cmd) {
    case 'check_dependency':
      return `${cmd} ${args?.name}`;
    case 'fetch_cdn_manifest':
      return `${cmd} ${String(args?.url).includes('SHASUMS256') ? 'shasums' : 'manifest'}`;
    case 'test_network_speed':
      return `${cmd} ${String(args?.url).startsWith(CDN) ? 'cdn' : 'official'}`;
    case 'verify_local_file_hash':
      return `${cmd} ${base(args?.filePath)}`;
    case 'download_to_file':
      return `${cmd} ${base(args?.destPath)}`;
    default:
      return cmd;
  }
}

export function trace(bridge: FakeBridge): string[] {
  return bridge.calls.map(describeCall);
}

export const MOUNT = ['get_disk_info', 'detect_platform', 'get_home_dir', 'get_install_root'];
export const ENV_CHECK = [
  'detect_platform',
  'get_system_resources',
  'check_dependency node',
  'check_dependency openclaw',
  'fetch_cdn_manifest manifest',
  'test_network_speed official',
  'test_network_speed cdn',
];
export const CDN_DOWNLOADS = [
  'verify_local_file_hash node-v24.24.0.tar.gz',
  'download_to_file node-v24.24.0.tar.gz',
  'verify_local_file_hash openclaw-2026.9.6.tar.gz',
  'download_to_file openclaw-2026.9.6.tar.gz',
  'verify_local_file_hash openclaw-deps-2026.9.6.tar.gz',
  'download_to_file openclaw-deps-2026.9.6.tar.gz',
];
export const INSTALLS = ['silent_install_node', 'silent_install_openclaw', 'ensure_path_env'];
export const HEALTH = ['start_gateway', 'run_doctor', 'check_gateway_status'];

export async function mountedWizard(machine: Machine = {}, script?: (bridge: FakeBridge) => void) {
  const modules = await loadWizardModules();
  scriptMachine(modules.bridge, machine);
  script?.(modules.bridge);
  const navigate = vi.fn();
  const engine = new modules.WizardEngine(navigate);
  await engine.mount();
  const view = () => engine.view.getState();
  const app = () => modules.useAppStore.getState();
  const logs = () =>
    app()
      .logs.map((l) => `${l.level}: ${l.message}`)
      .reverse();
  /** The deployment log without its time prefixes. */
  const deployLog = () => app().deployLogs.map((line) => line.replace(/^\[\d\d:\d\d:\d\d\] /, ''));
  return { ...modules, engine, navigate, view, app, logs, deployLog };
}

export type Wizard = Awaited<ReturnType<typeof mountedWizard>>;
