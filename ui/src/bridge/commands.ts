// The page's one door to the back end's commands: one function per command the page calls, with
// the argument and answer shapes of the back end's records. No other module names a command.
import { invoke } from './index';
import type { ServiceStatus } from './answers';

// ---- Answer records, as the back end writes them (an absent optional is null) ----

export interface PlatformInfo {
  os: string;
  arch: string;
}

/** One entry of the list that `get_disk_info` answers as JSON text. */
export interface DiskInfo {
  mount_point: string;
  total_bytes: number;
  free_bytes: number;
}

export interface GatewayStatus {
  running: boolean;
  port: number | null;
  pid: number | null;
  /** When the running gateway's process started, in Unix epoch milliseconds; null or absent when unknown. */
  started_at_ms?: number | null;
  /** Whether this deployment runs its gateway as OpenClaw's own background service. */
  service_installed?: boolean;
  /** A gateway of this deployment holds the port but did not answer within the check. */
  ours_listening?: boolean;
  /** The port whose gateway the answer describes: the unit's own when the service serves another one. */
  serving_port?: number;
  /** The background service as the service manager says it (see ServiceStatus in answers.ts). */
  service?: ServiceStatus | null;
  /** Why the service manager could not be asked (it did not answer in time); null otherwise. */
  service_error?: string | null;
  /** What the card shows, in one word (see GatewayState in answers.ts). */
  state?: string;
  /** The port of a readable openclaw.json; null when the port is the fallback of a file that cannot be read. */
  configured_port?: number | null;
  /** The gateway the program itself started (by its record), wherever it listens; null when none runs. */
  own_gateway?: { pid: number; port: number | null } | null;
  /** The service failed while the program's own gateway holds its port: a restart hands the gateway back. */
  service_behind?: boolean;
}

/** Onboarding that saved everything but could not install the background service. */
export interface OnboardWithoutService {
  service_installed: false;
  /** OpenClaw's cause. */
  service_error: string;
}

export interface SystemResources {
  cpu_usage: number;
  memory_used_bytes: number;
  memory_total_bytes: number;
  disk_used_bytes: number;
  disk_total_bytes: number;
}

export interface DependencyStatus {
  installed: boolean;
  version: string | null;
  meets_requirement: boolean;
}

export interface PortCheckResult {
  available: boolean;
  suggested_port: number;
}

export interface InstallResult {
  success: boolean;
  path: string;
  error: string | null;
}

export interface CleanupResult {
  success: boolean;
  total_cleaned: number;
  error: string | null;
}

export interface DoctorCheck {
  check: string;
  status: string;
  message: string;
}

export interface SpeedTestResult {
  reachable: boolean;
  speed_kbps: number;
  latency_ms: number;
}

export interface DownloadResult {
  success: boolean;
  path: string;
  verified: boolean;
}

export interface HashCheckResult {
  exists: boolean;
  hash_match: boolean;
  local_hash: string | null;
}

export interface ConfiguredModel {
  baseUrl: string;
  apiKey: string;
  modelId: string;
}

// ---- Arguments ----

/** Where the OpenClaw command is; null lets the back end locate the deployment itself. */
export type LocateArgs = {
  openclawBin: string | null;
};

export interface OnboardArgs {
  authChoice: string;
  apiKey?: string | null;
  baseUrl?: string | null;
  modelId?: string | null;
  compatibility?: string | null;
  port: number;
  installDaemon: boolean;
  openclawBin?: string | null;
}

export interface InstallOpenclawArgs {
  archivePath: string;
  installDir: string;
  nodePath: string;
  depsArchivePath?: string | null;
}

export interface SpeedTestArgs {
  url: string;
  timeoutMs: number;
  sampleBytes: number;
  fallbackUrls?: string[] | null;
}

export interface DownloadArgs {
  url: string;
  destPath: string;
  sha256?: string | null;
  step: number;
}

export interface EventReportArgs {
  endpoint: string;
  v: string;
  a: number;
  u: number;
  p: string;
  m: number;
}

/** Each command the page calls: its arguments and its answer. */
export interface PageCommands {
  get_home_dir: { args: Record<never, never>; answer: string };
  get_install_root: { args: Record<never, never>; answer: string };
  get_temp_dir: { args: Record<never, never>; answer: string };
  get_disk_info: { args: Record<never, never>; answer: string };
  open_directory: { args: { path: string }; answer: null };
  get_app_version: { args: Record<never, never>; answer: string };
  get_platform_key: { args: Record<never, never>; answer: string };
  compare_versions: { args: { a: string; b: string }; answer: number };
  get_autostart: { args: Record<never, never>; answer: boolean };
  set_autostart: { args: { enabled: boolean }; answer: boolean };
  get_system_resources: { args: Record<never, never>; answer: SystemResources };
  detect_platform: { args: Record<never, never>; answer: PlatformInfo };
  check_dependency: { args: { name: string }; answer: DependencyStatus };
  check_port_available: { args: { port: number }; answer: PortCheckResult };
  is_openclaw_deployed: { args: Record<never, never>; answer: boolean };
  silent_install_node: { args: { archivePath: string; installDir: string }; answer: InstallResult };
  silent_install_openclaw: { args: InstallOpenclawArgs; answer: InstallResult };
  ensure_path_env: { args: { dir: string }; answer: unknown };
  cleanup_openclaw: { args: Record<never, never>; answer: CleanupResult };
  get_gateway_token: { args: Record<never, never>; answer: string };
  update_gateway_port: { args: { port: number }; answer: null };
  get_config_gateway_port: { args: Record<never, never>; answer: number };
  is_ai_auth_configured: { args: Record<never, never>; answer: boolean };
  get_configured_model: { args: Record<never, never>; answer: ConfiguredModel | null };
  check_gateway_status: { args: LocateArgs; answer: GatewayStatus };
  run_onboard: { args: OnboardArgs; answer: boolean | OnboardWithoutService };
  run_doctor: { args: LocateArgs; answer: DoctorCheck[] };
  get_openclaw_version: { args: LocateArgs; answer: string };
  start_gateway: { args: LocateArgs; answer: boolean };
  stop_gateway: { args: LocateArgs; answer: boolean };
  restart_gateway: { args: LocateArgs; answer: boolean };
  test_network_speed: { args: SpeedTestArgs; answer: SpeedTestResult };
  download_to_file: { args: DownloadArgs; answer: DownloadResult };
  fetch_cdn_manifest: { args: { url: string }; answer: string };
  verify_local_file_hash: { args: { filePath: string; expectedSha256: string }; answer: HashCheckResult };
  verify_api_key: { args: { baseUrl: string; apiKey: string; modelId: string }; answer: unknown };
  download_update: { args: { url: string; savePath: string; expectedSha256: string }; answer: unknown };
  install_update: { args: { filePath: string }; answer: unknown };
  send_event_report: { args: EventReportArgs; answer: number };
  generate_vxid: { args: Record<never, never>; answer: string };
  get_union_id_cmd: { args: Record<never, never>; answer: number };
}

export type CommandName = keyof PageCommands;
export type ArgsOf<C extends CommandName> = PageCommands[C]['args'];
export type AnswerOf<C extends CommandName> = PageCommands[C]['answer'];

type KeyKinds<A> = { readonly [K in keyof A]-?: Record<never, never> extends Pick<A, K> ? 'optional' : 'required' };

/**
 * Every argument key the page may send, per command, and whether the page always sends it. The
 * compiler holds this list to the types above, key for key.
 */
export const PAGE_COMMAND_ARGS: { readonly [C in CommandName]: KeyKinds<ArgsOf<C>> } = {
  get_home_dir: {},
  get_install_root: {},
  get_temp_dir: {},
  get_disk_info: {},
  open_directory: { path: 'required' },
  get_app_version: {},
  get_platform_key: {},
  compare_versions: { a: 'required', b: 'required' },
  get_autostart: {},
  set_autostart: { enabled: 'required' },
  get_system_resources: {},
  detect_platform: {},
  check_dependency: { name: 'required' },
  check_port_available: { port: 'required' },
  is_openclaw_deployed: {},
  silent_install_node: { archivePath: 'required', installDir: 'required' },
  silent_install_openclaw: {
    archivePath: 'required',
    installDir: 'required',
    nodePath: 'required',
    depsArchivePath: 'optional',
  },
  ensure_path_env: { dir: 'required' },
  cleanup_openclaw: {},
  get_gateway_token: {},
  update_gateway_port: { port: 'required' },
  get_config_gateway_port: {},
  is_ai_auth_configured: {},
  get_configured_model: {},
  check_gateway_status: { openclawBin: 'required' },
  run_onboard: {
    authChoice: 'required',
    apiKey: 'optional',
    baseUrl: 'optional',
    modelId: 'optional',
    compatibility: 'optional',
    port: 'required',
    installDaemon: 'required',
    openclawBin: 'optional',
  },
  run_doctor: { openclawBin: 'required' },
  get_openclaw_version: { openclawBin: 'required' },
  start_gateway: { openclawBin: 'required' },
  stop_gateway: { openclawBin: 'required' },
  restart_gateway: { openclawBin: 'required' },
  test_network_speed: { url: 'required', timeoutMs: 'required', sampleBytes: 'required', fallbackUrls: 'optional' },
  download_to_file: { url: 'required', destPath: 'required', sha256: 'optional', step: 'required' },
  fetch_cdn_manifest: { url: 'required' },
  verify_local_file_hash: { filePath: 'required', expectedSha256: 'required' },
  verify_api_key: { baseUrl: 'required', apiKey: 'required', modelId: 'required' },
  download_update: { url: 'required', savePath: 'required', expectedSha256: 'required' },
  install_update: { filePath: 'required' },
  send_event_report: {
    endpoint: 'required',
    v: 'required',
    a: 'required',
    u: 'required',
    p: 'required',
    m: 'required',
  },
  generate_vxid: {},
  get_union_id_cmd: {},
};

/** The dashboard never passes the OpenClaw command: the back end locates the deployment itself. */
export const LOCATE_DEPLOYMENT: LocateArgs = { openclawBin: null };

type Send = <C extends CommandName>(name: C, args?: ArgsOf<C>) => Promise<AnswerOf<C>>;

const send: Send = (name, args) =>
  args === undefined ? invoke(name) : invoke(name, args as unknown as Record<string, unknown>);

/** The typed calls, one per command. */
export function commandsOver(call: Send) {
  return {
    homeDir: () => call('get_home_dir'),
    installRoot: () => call('get_install_root'),
    tempDir: () => call('get_temp_dir'),
    diskInfo: () => call('get_disk_info'),
    openDirectory: (path: string) => call('open_directory', { path }),
    appVersion: () => call('get_app_version'),
    platformKey: () => call('get_platform_key'),
    compareVersions: (a: string, b: string) => call('compare_versions', { a, b }),
    autostart: () => call('get_autostart'),
    setAutostart: (enabled: boolean) => call('set_autostart', { enabled }),
    systemResources: () => call('get_system_resources'),
    detectPlatform: () => call('detect_platform'),
    checkDependency: (name: string) => call('check_dependency', { name }),
    checkPortAvailable: (port: number) => call('check_port_available', { port }),
    isOpenclawDeployed: () => call('is_openclaw_deployed'),
    installNode: (args: ArgsOf<'silent_install_node'>) => call('silent_install_node', args),
    installOpenclaw: (args: InstallOpenclawArgs) => call('silent_install_openclaw', args),
    ensurePathEnv: (dir: string) => call('ensure_path_env', { dir }),
    cleanupOpenclaw: () => call('cleanup_openclaw'),
    gatewayToken: () => call('get_gateway_token'),
    updateGatewayPort: (port: number) => call('update_gateway_port', { port }),
    configGatewayPort: () => call('get_config_gateway_port'),
    isAiAuthConfigured: () => call('is_ai_auth_configured'),
    configuredModel: () => call('get_configured_model'),
    gatewayStatus: (locate: LocateArgs = LOCATE_DEPLOYMENT) => call('check_gateway_status', locate),
    runOnboard: (args: OnboardArgs) => call('run_onboard', args),
    runDoctor: (locate: LocateArgs = LOCATE_DEPLOYMENT) => call('run_doctor', locate),
    openclawVersion: (locate: LocateArgs = LOCATE_DEPLOYMENT) => call('get_openclaw_version', locate),
    startGateway: (locate: LocateArgs = LOCATE_DEPLOYMENT) => call('start_gateway', locate),
    stopGateway: (locate: LocateArgs = LOCATE_DEPLOYMENT) => call('stop_gateway', locate),
    restartGateway: (locate: LocateArgs = LOCATE_DEPLOYMENT) => call('restart_gateway', locate),
    testNetworkSpeed: (args: SpeedTestArgs) => call('test_network_speed', args),
    downloadToFile: (args: DownloadArgs) => call('download_to_file', args),
    fetchCdnManifest: (url: string) => call('fetch_cdn_manifest', { url }),
    verifyLocalFileHash: (filePath: string, expectedSha256: string) =>
      call('verify_local_file_hash', { filePath, expectedSha256 }),
    verifyApiKey: (args: ArgsOf<'verify_api_key'>) => call('verify_api_key', args),
    downloadUpdate: (args: ArgsOf<'download_update'>) => call('download_update', args),
    installUpdate: (filePath: string) => call('install_update', { filePath }),
    sendEventReport: (args: EventReportArgs) => call('send_event_report', args),
    generateVxid: () => call('generate_vxid'),
    unionId: () => call('get_union_id_cmd'),
  };
}

export type Commands = ReturnType<typeof commandsOver>;

/** The back end's commands, straight to the bridge. */
export const backEnd: Commands = commandsOver(send);
