// Steps 3 to 6: install the archives step 2 saved, ask for the model provider and gateway port
// and run OpenClaw's onboarding, check health, and finish.
import {
  MAX_PORT,
  readGatewayRunning,
  readInstallResult,
  readPortCheck,
  readServiceInstallError,
  readServiceInstallFix,
  readServiceInstalled,
} from '../bridge/answers';
import { backEnd } from '../bridge/commands';
import { EventCode, reportEvent } from '../reporting';
import { DEFAULT_GATEWAY_PORT, rememberSecret, useAppStore } from '../state';
import { parentFolder } from './archives';
import { needsNodeInstall, needsOpenclawInstall, type StepContext } from './context';
import { presetBaseUrl, presetById } from './presets';
import { errorText } from './runLock';
import { FINISH_PAUSE_MS, INSTALL_PAUSE_MS, STEP_END_PERCENT } from './steps';
import type { PortCheck } from './wizardStore';

function failInstall(ctx: StepContext, line: string): false {
  ctx.addDeployLog(line);
  reportEvent(EventCode.DEPLOY_INSTALL_FAIL);
  ctx.setStepStatus(3, 'failed');
  ctx.setWizardState('failed');
  return false;
}

/** Step 3. True when it succeeded; false when it failed and has set the wizard "failed". */
export async function runInstall(ctx: StepContext): Promise<boolean> {
  const { run, refs } = ctx;
  ctx.setStep(3);
  ctx.setStepStatus(3, 'running');
  ctx.setStatusText('正在安装程序...');
  ctx.addLog('info', '正在安装程序');
  reportEvent(EventCode.DEPLOY_INSTALL_START);
  const installPath = ctx.installPath();

  if (needsNodeInstall(refs)) {
    ctx.setStatusText('正在安装 Node.js（解压安装包）...');
    // The archive step 2 saved or reused in this run, whatever route it came by.
    const archivePath = refs.archives.node;
    if (!archivePath) return failInstall(ctx, 'Node.js 安装失败: 本次部署没有可安装的 Node.js 安装包');
    const answer = await run.attempt(() => backEnd.installNode({ archivePath, installDir: `${installPath}/tools` }));
    if (!answer.ok) return failInstall(ctx, `Node.js 安装失败: ${errorText(answer.error)}`);
    const result = readInstallResult(answer.value);
    if (!result.ok) return failInstall(ctx, `Node.js 安装失败: ${result.error}`);
    if (!result.path) return failInstall(ctx, 'Node.js 安装失败: 安装结果中没有 Node.js 的路径');
    refs.nodePath = result.path;
    ctx.addDeployLog(`Node.js 安装成功: ${result.path}`);
  }

  if (!needsOpenclawInstall(refs)) {
    ctx.addDeployLog('OpenClaw CLI 已安装，跳过');
  } else {
    ctx.setStatusText('正在安装 OpenClaw CLI（解压安装包）...');
    const archivePath = refs.archives.openclaw;
    if (!archivePath) return failInstall(ctx, 'OpenClaw 安装失败: 本次部署没有可安装的 OpenClaw 安装包');
    const answer = await run.attempt(() =>
      backEnd.installOpenclaw({
        archivePath,
        installDir: `${installPath}/tools/openclaw`,
        nodePath: refs.nodePath,
        // Only an archive this run downloaded whole or verified; else the install falls back to npm.
        depsArchivePath: refs.archives.deps,
      }),
    );
    if (!answer.ok) return failInstall(ctx, `OpenClaw 安装失败: ${errorText(answer.error)}`);
    const result = readInstallResult(answer.value);
    if (!result.ok) return failInstall(ctx, `OpenClaw 安装失败: ${result.error}`);
    if (result.path) refs.cliPath = result.path;
    ctx.addDeployLog(result.path ? `OpenClaw CLI 安装完成: ${result.path}` : 'OpenClaw CLI 安装完成');
  }

  if (refs.nodePath) {
    const answer = await run.attempt(() => backEnd.ensurePathEnv(parentFolder(refs.nodePath)));
    if (!answer.ok) ctx.addDeployLog(`PATH 自动设置跳过: ${errorText(answer.error)}`);
  }

  ctx.setStatusText('安装完成，正在验证...');
  await run.sleep(INSTALL_PAUSE_MS);
  ctx.setStepStatus(3, 'success');
  ctx.setOverall(STEP_END_PERCENT[3]);
  ctx.addLog('success', '安装程序完成');
  reportEvent(EventCode.DEPLOY_INSTALL_DONE);
  return true;
}

/** Opens step 4: the form shows and the default port is checked. */
export async function openConfigStep(ctx: StepContext): Promise<void> {
  ctx.setStep(4);
  ctx.setStepStatus(4, 'running');
  ctx.addLog('info', '等待用户配置参数');
  ctx.patch({ portBusy: true });
  const answer = await ctx.run.attempt(() => backEnd.checkPortAvailable(DEFAULT_GATEWAY_PORT));
  const result = answer.ok ? readPortCheck(answer.value) : null;
  let portCheck: PortCheck;
  if (result) {
    portCheck = { kind: 'answered', ...result };
    useAppStore.getState().updateOpenClawConfig({ gatewayPort: result.suggestedPort });
  } else {
    portCheck = { kind: 'unknown', port: DEFAULT_GATEWAY_PORT };
  }
  ctx.patch({ portCheck, portBusy: false });
}

/**
 * The port an edit of the port field asks for: its integer value, 18789 for an empty, non-numeric
 * or zero value; null for a value outside 1 to 65535, which the field does not take.
 */
export function portFromField(text: string): number | null {
  const value = Number.parseInt(text, 10);
  if (Number.isNaN(value) || value === 0) return DEFAULT_GATEWAY_PORT;
  if (value < 1 || value > MAX_PORT) return null;
  return value;
}

/**
 * Checks a port the user typed. `isLatest` tells whether this check is still the newest one, so
 * only the last edit decides the field and the status.
 */
export async function recheckPort(ctx: StepContext, port: number, isLatest: () => boolean): Promise<void> {
  ctx.patch({ portBusy: true });
  const answer = await ctx.run.attempt(() => backEnd.checkPortAvailable(port));
  if (!isLatest()) return;
  const result = answer.ok ? readPortCheck(answer.value) : null;
  if (result) {
    if (!result.available) useAppStore.getState().updateOpenClawConfig({ gatewayPort: result.suggestedPort });
    ctx.patch({ portCheck: { kind: 'answered', ...result }, portBusy: false });
  } else {
    ctx.patch({ portCheck: { kind: 'unknown', port }, portBusy: false });
  }
}

interface OnboardChoice {
  authChoice: string;
  apiKey: string | null;
  baseUrl: string | null;
  modelId: string | null;
  compatibility: string | null;
}

/** One onboarding with the form's port and daemon choice; a failure only warns. True when it succeeded. */
async function onboard(ctx: StepContext, choice: OnboardChoice): Promise<boolean> {
  ctx.patch({ onboardingBusy: true });
  const { gatewayPort, installDaemon } = useAppStore.getState().openclawConfig;
  const answer = await ctx.run.attempt(() =>
    backEnd.runOnboard({
      ...choice,
      port: gatewayPort,
      installDaemon,
      openclawBin: ctx.refs.cliPath || null,
    }),
  );
  if (!answer.ok) {
    const text = errorText(answer.error);
    ctx.addDeployLog(`配置警告: ${text}`);
    ctx.addLog('warning', `onboard 配置跳过: ${text}`);
  }
  // Configured, without the background service the user asked for: the deployment goes on, and says so.
  const serviceProblem = answer.ok ? readServiceInstallError(answer.value) : null;
  if (serviceProblem !== null) {
    ctx.addDeployLog(`${SERVICE_NOT_INSTALLED}: ${serviceProblem}`);
    ctx.addLog('warning', `${SERVICE_NOT_INSTALLED}: ${serviceProblem}`);
  }
  const serviceFix = answer.ok ? readServiceInstallFix(answer.value) : null;
  if (serviceFix !== null) ctx.addDeployLog(serviceFix);
  ctx.patch({ serviceProblem, serviceFix });
  ctx.setStepStatus(4, 'success');
  ctx.setOverall(STEP_END_PERCENT[4]);
  ctx.patch({ onboardingBusy: false });
  return answer.ok;
}

/** "确认配置并继续": onboarding with the chosen provider, then the health step. */
export async function submitConfig(ctx: StepContext): Promise<void> {
  reportEvent(EventCode.DEPLOY_CONFIG_SUBMIT);
  const { providerChoice, apiKey } = ctx.view.getState();
  // Whatever the back end or OpenClaw says from here on, the key is not logged in the clear.
  rememberSecret(apiKey);
  const preset = presetById(providerChoice);
  const ok = await onboard(ctx, {
    authChoice: preset?.authChoice ?? 'skip',
    apiKey: apiKey === '' ? null : apiKey,
    baseUrl: preset ? presetBaseUrl(preset) : null,
    modelId: preset?.modelId ?? null,
    compatibility: preset?.compatibility ?? null,
  });
  if (ok) ctx.addLog('success', '配置完成');
  await runHealthCheck(ctx);
}

/**
 * "跳过配置": no model provider. OpenClaw's gateway refuses to start without its own settings
 * (mode, port, loopback binding and an access token in openclaw.json), so onboarding still runs,
 * with the choice "skip", which writes those and no provider; then the health step.
 */
export async function skipConfig(ctx: StepContext): Promise<void> {
  reportEvent(EventCode.DEPLOY_CONFIG_SKIP);
  ctx.addLog('info', '用户跳过配置，继续部署');
  ctx.addDeployLog('跳过 AI 模型配置，仅写入 Gateway 配置（端口与访问令牌），稍后可在「AI模型管理」页面配置模型');
  await onboard(ctx, { authChoice: 'skip', apiKey: null, baseUrl: null, modelId: null, compatibility: null });
  await runHealthCheck(ctx);
}

/**
 * Step 5; it always passes and goes on to step 6. The gateway is started first: OpenClaw's doctor
 * otherwise waits about a minute for a gateway that is not running, and the completion panel's
 * address then answers and the dashboard finds the gateway running. A gateway that is not running
 * at the end is said so, with its cause, in the deployment log and on the completion panel.
 */
export async function runHealthCheck(ctx: StepContext): Promise<void> {
  const openclawBin = ctx.refs.cliPath || null;
  ctx.setStep(5);
  ctx.setStepStatus(5, 'running');
  ctx.addLog('info', '正在执行健康检查');
  reportEvent(EventCode.DEPLOY_HEALTH_START);
  // As the dashboard starts it: the back end finds the deployment itself.
  const started = await ctx.run.attempt(() => backEnd.startGateway({ openclawBin: null }));
  const startError = started.ok ? null : errorText(started.error);
  if (startError !== null) ctx.addDeployLog(`启动 Gateway 失败: ${startError}`);
  const doctor = await ctx.run.attempt(() => backEnd.runDoctor({ openclawBin }));
  if (!doctor.ok) ctx.addDeployLog(`doctor 检查失败: ${errorText(doctor.error)}`);
  const status = await ctx.run.attempt(() => backEnd.gatewayStatus({ openclawBin }));
  const running = status.ok && readGatewayRunning(status.value);
  let problem: string | null = null;
  if (running) {
    ctx.addDeployLog(`Gateway 运行中 (端口 ${gatewayPortOf(status.value)}) ✅`);
  } else {
    // The start's own cause says most; without one, what the status check found.
    problem = startError ?? (status.ok ? GATEWAY_NOT_ANSWERING : `状态检测失败: ${errorText(status.error)}`);
    ctx.addDeployLog(`⚠️ Gateway 未运行: ${problem}`);
  }
  ctx.patch({
    gatewayRunning: running,
    gatewayProblem: problem,
    serviceInstalled: status.ok ? readServiceInstalled(status.value) : null,
  });
  ctx.setStepStatus(5, 'success');
  ctx.setOverall(STEP_END_PERCENT[5]);
  ctx.addLog('success', '健康检查完成');
  reportEvent(EventCode.DEPLOY_HEALTH_PASS);
  await finishDeploy(ctx);
}

export const SERVICE_NOT_INSTALLED = '后台服务未安装';

export const GATEWAY_NOT_ANSWERING = 'Gateway 启动后状态检测为未运行';

function gatewayPortOf(status: unknown): number {
  const port = (status as { port?: unknown } | null)?.port;
  return typeof port === 'number' ? port : useAppStore.getState().openclawConfig.gatewayPort;
}

/** Step 6: the deployment has ended; the completion panel says whether the gateway runs. */
export async function finishDeploy(ctx: StepContext): Promise<void> {
  ctx.setStep(6);
  ctx.setStepStatus(6, 'running');
  ctx.setStatusText('正在完成部署...');
  ctx.addLog('info', '正在完成部署');
  await ctx.run.sleep(FINISH_PAUSE_MS);
  ctx.setStepStatus(6, 'success');
  ctx.setOverall(STEP_END_PERCENT[6]);
  ctx.setWizardState('success');
  const problem = ctx.view.getState().gatewayProblem;
  useAppStore.getState().updateSystemStatus({ isRunning: problem === null });
  if (problem === null) ctx.addLog('success', '🎉 OpenClaw 部署全部完成！');
  else ctx.addLog('warning', `OpenClaw 已安装，但 Gateway 未能启动: ${problem}`);
  reportEvent(EventCode.DEPLOY_COMPLETE);
}
