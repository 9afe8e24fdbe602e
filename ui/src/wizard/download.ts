// Step 2 ("下载资源"): which archives to fetch and from where, reuse of verified files already in
// the downloads folder, and the byte budget behind the download percent. Nothing that runs later
// is fetched unchecked: archives of the download service are checked against the manifest's
// digests, the official Node.js archive against its release's SHASUMS256.txt, and an archive
// without any digest is refused.
import { backEnd } from '../bridge/commands';
import { officialNodeArchiveName, platformWords, type PlatformInfo } from '../platform';
import { EventCode, reportEvent } from '../reporting';
import { depsArchivePath, nodeArchivePath, openclawArchivePath } from './archives';
import { needsNodeInstall, needsOpenclawInstall, noArchives, type StepContext } from './context';
import { formatMegabytes } from './format';
import {
  archiveExtension,
  cdnAddress,
  DEFAULT_DEPS_SIZE_CDN,
  DEFAULT_DEPS_SIZE_OFFICIAL,
  DEFAULT_NODE_SIZE,
  DEFAULT_OPENCLAW_SIZE,
  defaultOpenclawPath,
  depsPackage,
  depsVersion,
  MANIFEST_URL,
  nodePackage,
  nodeVersion,
  openclawPackage,
  openclawVersion,
  packageKeys,
  parseManifest,
  type CdnManifest,
} from './manifest';
import { freshBudget } from './progress';
import { FALLBACK_PLATFORM, officialNodeUrl, officialShasumsUrl } from './route';
import { errorText, isRunStopped } from './runLock';
import { shasumFor } from './shasums';
import { STEP_END_PERCENT } from './steps';

export type DownloadOutcome = 'completed' | 'failed';

/** An archive that has no digest to check it by; it is not fetched. */
export class UncheckedArchiveRefused extends Error {}

export function refusalText(address: string): string {
  return `缺少 SHA-256 校验值，拒绝下载未经校验的安装包: ${address}`;
}

/** True when the file on disk has the expected digest and can be used without a download. */
export async function reuseVerifiedArchive(
  ctx: StepContext,
  path: string,
  digest: string | undefined,
): Promise<boolean> {
  if (!digest) return false;
  const answer = await ctx.run.attempt(() => backEnd.verifyLocalFileHash(path, digest));
  if (!answer.ok || !answer.value) return false;
  if (answer.value.exists && answer.value.hash_match) {
    ctx.addDeployLog(`✅ 本地文件 hash 校验通过，跳过下载: ${path}`);
    return true;
  }
  if (answer.value.exists) ctx.addDeployLog(`⚠️ 本地文件 hash 不匹配，需重新下载: ${path}`);
  return false;
}

interface ArchiveToFetch {
  address: string;
  path: string;
  size: number;
  digest: string | undefined;
}

/**
 * One archive: the verified file on disk, else a download that the back end checks against the
 * digest. Rejects with the download's error, or with a refusal when no digest is known.
 */
async function fetchArchive(ctx: StepContext, archive: ArchiveToFetch): Promise<'reused' | 'downloaded'> {
  const { budget } = ctx.refs;
  budget.currentFileSize = archive.size;
  let outcome: 'reused' | 'downloaded' = 'reused';
  if (!(await reuseVerifiedArchive(ctx, archive.path, archive.digest))) {
    if (!archive.digest) {
      const refusal = refusalText(archive.address);
      ctx.addDeployLog(`❌ ${refusal}`);
      throw new UncheckedArchiveRefused(refusal);
    }
    await ctx.run.call(() =>
      backEnd.downloadToFile({ url: archive.address, destPath: archive.path, sha256: archive.digest, step: 2 }),
    );
    outcome = 'downloaded';
  }
  budget.completedBytes += archive.size;
  budget.currentFileSize = 0;
  return outcome;
}

/** A refusal reads as its own text; a back-end rejection as it came. */
function failureText(error: unknown): string {
  return error instanceof UncheckedArchiveRefused ? error.message : errorText(error);
}

/** The official archive's digest from the release's SHASUMS256.txt; undefined when it cannot be had. */
async function officialNodeDigest(
  ctx: StepContext,
  platform: PlatformInfo,
  version: string,
): Promise<string | undefined> {
  const answer = await ctx.run.attempt(() => backEnd.fetchCdnManifest(officialShasumsUrl(version)));
  if (!answer.ok || typeof answer.value !== 'string') {
    ctx.addDeployLog(
      `⚠️ 无法获取 Node.js 官方校验文件 SHASUMS256.txt: ${answer.ok ? '内容无效' : errorText(answer.error)}`,
    );
    return undefined;
  }
  const name = officialNodeArchiveName(platform, version);
  const digest = shasumFor(answer.value, name);
  if (!digest) ctx.addDeployLog(`⚠️ Node.js 官方校验文件中没有 ${name}`);
  return digest;
}

async function fetchManifestAgain(ctx: StepContext): Promise<{ manifest: CdnManifest | null } | { error: string }> {
  const answer = await ctx.run.attempt(() => backEnd.fetchCdnManifest(MANIFEST_URL));
  if (!answer.ok) return { error: errorText(answer.error) };
  try {
    return { manifest: parseManifest(String(answer.value)) };
  } catch (error) {
    return { error: errorText(error) };
  }
}

function platformOf(ctx: StepContext): PlatformInfo {
  return ctx.refs.platform ?? FALLBACK_PLATFORM;
}

const needsNode = (ctx: StepContext) => needsNodeInstall(ctx.refs);
const needsOpenclaw = (ctx: StepContext) => needsOpenclawInstall(ctx.refs);

/** The OpenClaw archive of either plan; it always comes from the download service. */
async function fetchOpenclaw(ctx: StepContext, manifest: CdnManifest | null, platform: PlatformInfo): Promise<void> {
  const pkg = openclawPackage(manifest, platform);
  const version = openclawVersion(manifest);
  const path = openclawArchivePath(ctx.installPath(), version, archiveExtension(pkg?.url, 'tar.gz'));
  const address = cdnAddress(pkg?.url ?? defaultOpenclawPath(version));
  ctx.addDeployLog(`OpenClaw 下载URL: ${address}`);
  try {
    const outcome = await fetchArchive(ctx, {
      address,
      path,
      size: pkg?.size ?? DEFAULT_OPENCLAW_SIZE,
      digest: pkg?.sha256,
    });
    if (outcome === 'downloaded') ctx.addDeployLog(`OpenClaw 下载完成: ${path}`);
    ctx.refs.archives.openclaw = path;
    reportEvent(EventCode.DEPLOY_OPENCLAW_DL_DONE);
  } catch (error) {
    if (isRunStopped(error)) throw error;
    reportEvent(EventCode.DEPLOY_OPENCLAW_DL_FAIL);
    throw new Error(`OpenClaw 下载失败: ${failureText(error)}`);
  }
}

interface DepsTexts {
  started: (url: string, size: number) => string;
  done: (path: string) => string;
  status?: string;
}

/** The prebuilt dependencies, when the manifest has them; a failure only warns (npm installs them then). */
async function fetchDeps(
  ctx: StepContext,
  manifest: CdnManifest | null,
  platform: PlatformInfo,
  texts: DepsTexts,
): Promise<boolean> {
  const pkg = depsPackage(manifest, platform);
  if (!pkg?.url) return false;
  const size = pkg.size ?? DEFAULT_DEPS_SIZE_CDN;
  if (texts.status) ctx.setStatusText(texts.status);
  ctx.addDeployLog(texts.started(pkg.url, size));
  const path = depsArchivePath(ctx.installPath(), depsVersion(manifest), archiveExtension(pkg.url, 'tar.gz'));
  try {
    const outcome = await fetchArchive(ctx, { address: cdnAddress(pkg.url), path, size, digest: pkg.sha256 });
    if (outcome === 'downloaded') ctx.addDeployLog(texts.done(path));
    ctx.refs.archives.deps = path;
    reportEvent(EventCode.DEPLOY_DEPS_DL_DONE);
  } catch (error) {
    if (isRunStopped(error)) throw error;
    ctx.addDeployLog(`⚠️ 预置依赖下载失败 (将回退至 npm install): ${failureText(error)}`);
    reportEvent(EventCode.DEPLOY_DEPS_DL_FAIL);
  }
  return true;
}

/** The OpenClaw part of the official route: OpenClaw and its dependencies from the download service. */
export async function downloadOpenClawFromCdn(ctx: StepContext): Promise<void> {
  const platform = platformOf(ctx);
  let manifest = ctx.refs.manifest;
  if (!manifest) {
    const again = await fetchManifestAgain(ctx);
    if ('manifest' in again) {
      manifest = again.manifest;
      ctx.refs.manifest = manifest;
    } else {
      ctx.addDeployLog('⚠️ 无法获取 CDN manifest，使用默认版本');
    }
  }
  await fetchOpenclaw(ctx, manifest, platform);
  await fetchDeps(ctx, manifest, platform, {
    started: (url) => `正在下载预置依赖: ${url}`,
    done: (path) => `预置依赖下载完成: ${path}`,
  });
}

/** The CDN plan: every archive from the download service (Node.js from the official site when it has none). */
export async function downloadFromCdn(ctx: StepContext): Promise<void> {
  const { refs } = ctx;
  if (!refs.platform) return;
  const platform = refs.platform;
  ctx.setStatusText('正在获取 CDN 资源清单...');

  let manifest = refs.manifest;
  if (manifest) {
    ctx.addDeployLog(`使用已缓存 manifest: Node v${nodeVersion(manifest)}, OpenClaw v${openclawVersion(manifest)}`);
  } else {
    ctx.addDeployLog('manifest 缓存为空，重新获取...');
    const again = await fetchManifestAgain(ctx);
    if ('manifest' in again) {
      manifest = again.manifest;
      refs.manifest = manifest;
      ctx.addDeployLog(`manifest 获取成功: Node v${nodeVersion(manifest)}, OpenClaw v${openclawVersion(manifest)}`);
    } else {
      ctx.addDeployLog(`⚠️ 无法获取 CDN manifest: ${again.error}`);
    }
  }

  const nodePkg = nodePackage(manifest, platform);
  const openclawPkg = openclawPackage(manifest, platform);
  const depsPkg = depsPackage(manifest, platform);
  const needNode = needsNode(ctx);
  const needOpenclaw = needsOpenclaw(ctx);
  const nodeSize = nodePkg?.size ?? DEFAULT_NODE_SIZE;
  const openclawSize = openclawPkg?.size ?? DEFAULT_OPENCLAW_SIZE;
  const depsSize = depsPkg?.url ? (depsPkg.size ?? DEFAULT_DEPS_SIZE_CDN) : 0;
  refs.budget = {
    completedBytes: 0,
    currentFileSize: 0,
    totalBytes: Math.max(1, (needNode ? nodeSize : 0) + (needOpenclaw ? openclawSize + depsSize : 0)),
  };

  if (!needNode) {
    ctx.addDeployLog('Node.js 已安装，跳过下载');
  } else {
    refs.budget.currentFileSize = nodeSize;
    reportEvent(EventCode.DEPLOY_NODE_DL_START);
    const version = nodeVersion(manifest);
    const ext = archiveExtension(nodePkg?.url, platformWords(platform).defaultNodeExtension);
    const path = nodeArchivePath(ctx.installPath(), version, ext);
    try {
      let address: string;
      let digest: string | undefined;
      if (nodePkg?.url) {
        address = cdnAddress(nodePkg.url);
        digest = nodePkg.sha256;
        ctx.setStatusText('正在从 CDN 下载 Node.js...');
        ctx.addDeployLog(`CDN Node.js: ${nodePkg.url} (${formatMegabytes(nodeSize)} MB)`);
        ctx.addDeployLog(`Node.js 下载URL: ${address}`);
      } else {
        address = officialNodeUrl(platform, version);
        ctx.setStatusText('正在从官方线路下载 Node.js...');
        ctx.addDeployLog(`CDN 无 Node.js 包 (key=${packageKeys(platform).nodeKey})，改用官方线路: v${version}`);
        ctx.addDeployLog(`Node.js 下载URL: ${address}`);
        // The official site's archive is checked against the digests that site publishes.
        digest = await officialNodeDigest(ctx, platform, version);
      }
      const outcome = await fetchArchive(ctx, { address, path, size: nodeSize, digest });
      if (outcome === 'downloaded') ctx.addDeployLog(`Node.js v${version} 下载完成: ${path}`);
      refs.archives.node = path;
      reportEvent(EventCode.DEPLOY_NODE_DL_DONE);
    } catch (error) {
      if (isRunStopped(error)) throw error;
      reportEvent(EventCode.DEPLOY_NODE_DL_FAIL);
      throw new Error(`Node.js v${version} 下载失败: ${failureText(error)}`);
    }
  }

  if (!needOpenclaw) {
    ctx.addDeployLog('OpenClaw 已安装，跳过下载');
    return;
  }
  refs.budget.currentFileSize = openclawSize;
  ctx.setStatusText('正在从 CDN 下载 OpenClaw CLI...');
  reportEvent(EventCode.DEPLOY_OPENCLAW_DL_START);
  await fetchOpenclaw(ctx, manifest, platform);
  const hadDeps = await fetchDeps(ctx, manifest, platform, {
    status: '正在从 CDN 下载 OpenClaw 预置依赖...',
    started: (url, size) => `OpenClaw 依赖包: ${url} (${formatMegabytes(size)} MB)`,
    done: (path) => `OpenClaw 预置依赖下载完成: ${path}`,
  });
  if (!hadDeps) ctx.addDeployLog('CDN 无预置依赖包，安装时将使用 npm install');
}

/** The official plan; "fell-back" when a failed Node.js download handed over to the whole CDN plan. */
async function downloadFromOfficial(ctx: StepContext): Promise<DownloadOutcome | 'fell-back'> {
  const { refs } = ctx;
  const platform = platformOf(ctx);
  const manifest = refs.manifest;
  const needNode = needsNode(ctx);
  const needOpenclaw = needsOpenclaw(ctx);
  const nodeSize = nodePackage(manifest, platform)?.size ?? DEFAULT_NODE_SIZE;
  const openclawSize = openclawPackage(manifest, platform)?.size ?? DEFAULT_OPENCLAW_SIZE;
  const depsSize = depsPackage(manifest, platform)?.size ?? DEFAULT_DEPS_SIZE_OFFICIAL;
  refs.budget = {
    completedBytes: 0,
    currentFileSize: 0,
    totalBytes: Math.max(1, (needNode ? nodeSize : 0) + (needOpenclaw ? openclawSize + depsSize : 0)),
  };

  if (needNode) {
    refs.budget.currentFileSize = nodeSize;
    ctx.setStatusText('正在从官方线路下载 Node.js...');
    reportEvent(EventCode.DEPLOY_NODE_DL_START);
    const version = nodeVersion(manifest);
    const address = officialNodeUrl(platform, version);
    const path = nodeArchivePath(ctx.installPath(), version, platformWords(platform).officialNodeExtension);
    try {
      const digest = await officialNodeDigest(ctx, platform, version);
      const outcome = await fetchArchive(ctx, { address, path, size: nodeSize, digest });
      if (outcome === 'downloaded') ctx.addDeployLog(`Node.js 下载完成: ${path}`);
      refs.archives.node = path;
      reportEvent(EventCode.DEPLOY_NODE_DL_DONE);
    } catch (error) {
      if (isRunStopped(error)) throw error;
      ctx.addDeployLog(`官方线路 Node.js 下载失败: ${failureText(error)}，回退到CDN...`);
      reportEvent(EventCode.DEPLOY_NODE_DL_FAIL);
      if (!refs.networkTest?.cdnReachable) return 'failed';
      await downloadFromCdn(ctx);
      return 'fell-back';
    }
  } else {
    ctx.addDeployLog('Node.js 已安装，跳过下载');
  }

  if (needOpenclaw) {
    ctx.setStatusText('正在从官方线路下载 OpenClaw...');
    reportEvent(EventCode.DEPLOY_OPENCLAW_DL_START);
    await downloadOpenClawFromCdn(ctx);
  } else {
    ctx.addDeployLog('OpenClaw 已安装，跳过下载');
  }
  return 'completed';
}

/** Step 2. Answers "completed" or "failed"; a failed Node.js or OpenClaw download of a CDN fetch throws. */
export async function runDownload(ctx: StepContext): Promise<DownloadOutcome> {
  const { refs } = ctx;
  ctx.setStep(2);
  ctx.setStepStatus(2, 'running');
  ctx.addLog('info', '正在下载资源');
  refs.budget = freshBudget();
  refs.archives = noArchives();
  ctx.patch({ downloadPercent: 0, speedText: '' });

  const route = refs.networkTest?.installStrategy ?? 'none';
  if (route === 'none') {
    ctx.patch({ networkDialogOpen: true });
    ctx.setStepStatus(2, 'failed');
    ctx.setWizardState('failed');
    return 'failed';
  }

  let fellBack = false;
  if (route === 'official') {
    ctx.setStatusText('正在从官方线路下载安装包...');
    ctx.addDeployLog('选择官方线路下载（速度更快）');
    const outcome = await downloadFromOfficial(ctx);
    if (outcome === 'failed') {
      ctx.setStepStatus(2, 'failed');
      ctx.setWizardState('failed');
      return 'failed';
    }
    fellBack = outcome === 'fell-back';
  } else {
    ctx.addDeployLog('选择CDN加速线路下载（速度更快）');
    await downloadFromCdn(ctx);
  }

  ctx.setStepStatus(2, 'success');
  ctx.setOverall(STEP_END_PERCENT[2]);
  ctx.setStatusText('下载完成');
  if (!fellBack) ctx.addLog('success', '下载资源完成');
  return 'completed';
}
