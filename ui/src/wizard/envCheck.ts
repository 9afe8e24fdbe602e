// Step 1 ("环境检测"): the platform, memory, disk, the installed tools, the manifest and both
// download routes, one check after the other. It never fails: every problem becomes a row's
// "warn" or "fail", and a network that reaches no source is dealt with at the start of step 2.
import { readDependency, readPlatform, readSpeed } from '../bridge/answers';
import { backEnd, type SpeedTestArgs } from '../bridge/commands';
import { EventCode, reportEvent } from '../reporting';
import { useAppStore, type DependencyStatus, type NetworkTest } from '../state';
import type { StepContext } from './context';
import { MANIFEST_URL, parseManifest, type CdnManifest } from './manifest';
import {
  CDN_PROBE,
  cdnProbeUrl,
  chooseRoute,
  dependencyRow,
  diskRow,
  FALLBACK_PLATFORM,
  memoryRow,
  NOT_INSTALLED_DETAIL,
  OFFICIAL_PROBE,
  officialNodeUrl,
  platformLabel,
  probeRow,
  routeReports,
  UNREACHABLE,
  type CheckStatus,
  type SpeedTestResult,
} from './route';
import { errorText } from './runLock';
import { STEP_END_PERCENT } from './steps';
import { freshEnvRows, type EnvCheckId } from './wizardStore';

function versionOrQuestion(version: string | undefined): string {
  return version ?? '?';
}

function reportDependency(name: 'node' | 'openclaw', status: DependencyStatus): void {
  if (name === 'node') {
    reportEvent(status.installed ? EventCode.CHECK_NODE_INSTALLED : EventCode.CHECK_NODE_NOT_INSTALLED);
  } else if (status.installed) {
    reportEvent(EventCode.CHECK_OPENCLAW_INSTALLED);
  }
}

function envRowSetter(ctx: StepContext) {
  return (id: EnvCheckId, status: CheckStatus, detail?: string) =>
    ctx.view.setState((s) => ({ envRows: s.envRows.map((row) => (row.id === id ? { ...row, status, detail } : row)) }));
}

/**
 * The Node.js and OpenClaw rows and the records steps 2 and 3 decide by. Run again, without its
 * usage events, once an earlier deployment has been removed: what step 1 found may have been it.
 */
export async function checkInstalledTools(ctx: StepContext, report: boolean): Promise<void> {
  const { run, refs } = ctx;
  const app = useAppStore.getState;
  const setRow = envRowSetter(ctx);
  for (const name of ['node', 'openclaw'] as const) {
    setRow(name, 'running');
    const answer = await run.attempt(() => backEnd.checkDependency(name));
    const status = answer.ok ? readDependency(answer.value) : null;
    if (status) {
      app().setDependency(name, status);
      const row = dependencyRow(status);
      setRow(name, row.status, row.detail);
      if (report) reportDependency(name, status);
    } else {
      setRow(name, 'warn', NOT_INSTALLED_DETAIL);
    }
    refs[name] = status ?? { installed: false, meets_requirement: false };
  }
}

export async function runEnvCheck(ctx: StepContext): Promise<void> {
  const { run, refs, view } = ctx;
  const app = useAppStore.getState;
  const setRow = envRowSetter(ctx);

  ctx.setStep(1);
  ctx.setStepStatus(1, 'running');
  ctx.setStatusText('正在检测系统环境...');
  ctx.addLog('info', '开始环境检测');
  reportEvent(EventCode.DEPLOY_ENV_CHECK_START);
  ctx.patch({ envRows: freshEnvRows() });

  setRow('platform', 'running');
  const platformAnswer = await run.attempt(() => backEnd.detectPlatform());
  const detected = platformAnswer.ok ? readPlatform(platformAnswer.value) : null;
  if (detected) {
    refs.platform = detected;
    app().setPlatform(detected);
    setRow('platform', 'pass', platformLabel(detected));
  } else {
    refs.platform = { ...FALLBACK_PLATFORM };
    setRow('platform', 'pass', '检测完成');
  }
  const platform = refs.platform;
  ctx.patch({ platform });

  setRow('memory', 'running');
  const resources = await run.attempt(() => backEnd.systemResources());
  const total = resources.ok ? resources.value?.memory_total_bytes : undefined;
  if (typeof total === 'number' && Number.isFinite(total)) {
    const row = memoryRow(total);
    setRow('memory', row.status, row.detail);
  } else {
    setRow('memory', 'warn', '无法检测');
  }

  setRow('disk', 'running');
  const disk = diskRow(view.getState().chosenDisk.free);
  setRow('disk', disk.status, disk.detail);

  await checkInstalledTools(ctx, true);

  setRow('cdn', 'running');
  const manifestAnswer = await run.attempt(() => backEnd.fetchCdnManifest(MANIFEST_URL));
  let parsed: { manifest: CdnManifest | null } | null = null;
  if (manifestAnswer.ok && typeof manifestAnswer.value === 'string') {
    try {
      parsed = { manifest: parseManifest(manifestAnswer.value) };
    } catch {
      parsed = null;
    }
  }
  refs.manifestFetched = parsed !== null && parsed.manifest !== null;
  if (parsed) {
    refs.manifest = parsed.manifest;
    const m = parsed.manifest;
    setRow(
      'cdn',
      'pass',
      `Node v${versionOrQuestion(m?.node?.version)}, OpenClaw v${versionOrQuestion(m?.openclaw?.version)}`,
    );
    reportEvent(EventCode.DEPLOY_CDN_MANIFEST_OK);
  } else {
    // The reference keeps what it held: nothing, or an earlier run's manifest.
    setRow('cdn', 'warn', '获取失败，使用默认配置');
    reportEvent(EventCode.DEPLOY_CDN_MANIFEST_FAIL);
  }

  reportEvent(EventCode.DEPLOY_NET_CHECK_START);

  setRow('net_official', 'running');
  const official = await probe(ctx, '官方线路测速异常', {
    url: officialNodeUrl(platform),
    timeoutMs: OFFICIAL_PROBE.timeoutMs,
    sampleBytes: OFFICIAL_PROBE.sampleBytes,
  });
  const officialRow = probeRow(official);
  setRow('net_official', officialRow.status, officialRow.detail);

  setRow('net_cdn', 'running');
  const cdn = await probe(ctx, 'CDN线路测速异常', {
    url: cdnProbeUrl(platform, refs.manifest),
    timeoutMs: CDN_PROBE.timeoutMs,
    sampleBytes: CDN_PROBE.sampleBytes,
    fallbackUrls: [MANIFEST_URL],
  });
  const cdnRow = probeRow(cdn);
  setRow('net_cdn', cdnRow.status, cdnRow.detail);

  const networkTest: NetworkTest = {
    officialReachable: official.reachable,
    officialSpeedKbps: official.speed_kbps,
    cdnReachable: cdn.reachable,
    cdnSpeedKbps: cdn.speed_kbps,
    installStrategy: chooseRoute(official, cdn),
  };
  refs.networkTest = networkTest;
  app().setNetworkTest(networkTest);
  ctx.patch({ networkTest });
  for (const code of routeReports(networkTest)) reportEvent(code);

  ctx.setStatusText('环境检测完成');
  ctx.setStepStatus(1, 'success');
  ctx.setOverall(STEP_END_PERCENT[1]);
  ctx.addLog('success', '环境检测完成');
  reportEvent(EventCode.DEPLOY_ENV_CHECK_DONE);
}

async function probe(ctx: StepContext, failureLabel: string, args: SpeedTestArgs): Promise<SpeedTestResult> {
  const answer = await ctx.run.attempt(() => backEnd.testNetworkSpeed(args));
  if (!answer.ok) {
    ctx.addDeployLog(`${failureLabel}: ${errorText(answer.error)}`);
    return { ...UNREACHABLE };
  }
  return readSpeed(answer.value) ?? { ...UNREACHABLE };
}
