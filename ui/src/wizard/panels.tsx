// The wizard's panels for a running deployment: the removal of an earlier one, step 1's rows,
// step 2's download figures, the plain spinner of steps 3 and 6, step 5's card and the success panel.
import { AlertTriangle, Check, CheckCircle2, Circle, CircleAlert, Loader2, Zap } from 'lucide-react';
import { DeployLogBox, FoldedDeployLog } from '../shared/DeployLogBox';
import { ErrorText, FoldedDetail } from '../shared/ErrorText';
import { WaitLine } from '../shared/WaitLine';
import type { NetworkTest } from '../state';
import { formatSpeed } from './format';
import { percentText } from './progress';
import type { CheckStatus } from './route';
import type { EnvCheckItem } from './wizardStore';

export function CleanupPanel({ status, lines }: { status: string; lines: string[] }) {
  return (
    <section className="rounded-xl bg-white p-5 shadow-sm" data-testid="cleanup-panel">
      <div className="flex items-center gap-3">
        <Loader2 size={22} className="animate-spin text-blue-500" />
        <div>
          <h3 className="font-bold text-slate-800">清理旧版环境</h3>
          <p className="text-sm text-slate-600">{status}</p>
        </div>
      </div>
      {lines.length > 0 && (
        <div className="mt-3">
          <DeployLogBox lines={lines} emptyText="" heightClass="max-h-48" testId="cleanup-lines" />
        </div>
      )}
    </section>
  );
}

const ROW_TINT: Record<CheckStatus, string> = {
  pass: 'border-green-200 bg-green-50',
  fail: 'border-red-200 bg-red-50',
  warn: 'border-amber-200 bg-amber-50',
  running: 'border-blue-200 bg-blue-50',
  pending: 'border-slate-200 bg-slate-50',
};

function RowMark({ status }: { status: CheckStatus }) {
  switch (status) {
    case 'running':
      return <Loader2 size={16} className="animate-spin text-blue-500" aria-label="检测中" />;
    case 'pass':
      return <Check size={16} className="text-green-600" aria-label="通过" />;
    case 'fail':
      return <CircleAlert size={16} className="text-red-600" aria-label="失败" />;
    case 'warn':
      return <AlertTriangle size={16} className="text-amber-600" aria-label="警告" />;
    default:
      return <Circle size={16} className="text-slate-400" aria-label="等待" />;
  }
}

export function EnvCheckPanel({ rows }: { rows: EnvCheckItem[] }) {
  return (
    <section className="rounded-xl bg-white p-5 shadow-sm" data-testid="env-check-panel">
      <h3 className="mb-3 font-bold text-slate-800">环境检测</h3>
      <div className="grid grid-cols-3 gap-3">
        {rows.map((row) => (
          <div
            key={row.id}
            className={`flex items-center gap-2 rounded-lg border p-3 ${ROW_TINT[row.status]}`}
            data-testid={`env-row-${row.id}`}
            data-status={row.status}
          >
            <RowMark status={row.status} />
            <div className="min-w-0">
              <div className={`text-sm font-medium ${row.status === 'pending' ? 'text-slate-400' : 'text-slate-800'}`}>
                {row.label}
              </div>
              {row.detail && <div className="break-words text-xs text-slate-500">{row.detail}</div>}
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}

/** A spinner with the status text; `detail`, when given, is the newest line of the work under way. */
export function Spinner({ text, detail }: { text: string; detail?: string }) {
  return (
    <section className="flex items-center gap-3 rounded-xl bg-white p-5 shadow-sm" data-testid="status-panel">
      <Loader2 size={22} className="shrink-0 animate-spin text-blue-500" />
      <div className="min-w-0">
        <span className="text-slate-700">{text}</span>
        {detail && (
          <p
            className="mt-1 whitespace-pre-wrap break-all font-mono text-xs text-slate-500"
            data-testid="status-detail"
          >
            {detail}
          </p>
        )}
      </div>
    </section>
  );
}

/** How much faster the CDN is than the official route, as the banner says it. */
export function cdnFactorText(cdnKbps: number, officialKbps: number): string {
  if (officialKbps > 0 && officialKbps < cdnKbps) return `${Math.max(2, Math.round(cdnKbps / officialKbps))}倍`;
  return '3倍';
}

/** The banner belongs to the CDN route only: it tells the user that route is in use. */
export function showsCdnBanner(test: NetworkTest | null): test is NetworkTest {
  return !!test && test.installStrategy === 'cdn' && test.cdnReachable && test.cdnSpeedKbps > 0;
}

export interface DownloadPanelProps {
  statusText: string;
  speedText: string;
  downloadPercent: number;
  networkTest: NetworkTest | null;
}

export function DownloadPanel({ statusText, speedText, downloadPercent, networkTest }: DownloadPanelProps) {
  return (
    <section className="space-y-4 rounded-xl bg-white p-5 shadow-sm" data-testid="download-panel">
      <div className="flex items-center gap-3">
        <Loader2 size={22} className="animate-spin text-blue-500" />
        <span className="text-slate-700">{statusText}</span>
      </div>
      {showsCdnBanner(networkTest) && (
        <div
          className="rounded-lg border border-amber-200 bg-amber-50 p-3 text-sm text-amber-800"
          data-testid="cdn-banner"
        >
          <div className="flex items-center gap-2 font-medium">
            <Zap size={16} />
            <span>
              {`CDN加速通道可达 ${formatSpeed(networkTest.cdnSpeedKbps)}， 比当前线路快 ${cdnFactorText(networkTest.cdnSpeedKbps, networkTest.officialSpeedKbps)}`}
            </span>
          </div>
          <div className="mt-1">已为您启用CDN高速通道加速下载</div>
        </div>
      )}
      {speedText && (
        <div className="space-y-2">
          <div className="text-sm text-slate-600">{`实时速率: ${speedText}`}</div>
          <div className="flex justify-between text-xs text-slate-600">
            <span>下载进度</span>
            <span>{percentText(downloadPercent)}</span>
          </div>
          <div className="h-2 overflow-hidden rounded-full bg-slate-200">
            <div className="h-full rounded-full bg-blue-500" style={{ width: `${downloadPercent}%` }} />
          </div>
        </div>
      )}
    </section>
  );
}

export function HealthCard() {
  return (
    <section className="flex items-center gap-3 rounded-xl bg-white p-5 shadow-sm" data-testid="health-card">
      <Loader2 size={22} className="shrink-0 animate-spin text-blue-500" />
      <div className="min-w-0 flex-1">
        <div className="font-medium text-slate-800">正在检查 OpenClaw 健康状态</div>
        <div className="text-sm text-slate-500">正在验证各组件运行状态，请稍候...</div>
        <WaitLine running className="mt-1" />
      </div>
    </section>
  );
}

export interface SuccessPanelProps {
  gatewayPort: number;
  workspacePath: string;
  gatewayRunning: boolean | null;
  /** Why the gateway does not run; set when the deployment ended without a running gateway. */
  gatewayProblem: string | null;
  service: ServiceOutcome;
  deployLogLines: readonly string[];
  offerModelSetup: boolean;
  onOpenDashboard: () => void;
}

/** What became of the background service: what it means for the user first, then OpenClaw's own words. */
export interface ServiceOutcome {
  /** Whether the status check found this deployment's service; null when it could not say. */
  serviceInstalled: boolean | null;
  /** OpenClaw's cause when it could not install the service the user asked for. */
  serviceProblem: string | null;
  /** OpenClaw's "Fix:" line beside that cause. */
  serviceFix: string | null;
}

/**
 * OpenClaw's "Fix:" line told in the page's terms: a line that names its `--install-daemon` flag
 * means the wizard's background-service switch. Any other line stays OpenClaw's, in the detail.
 */
export function serviceFixAdvice(fix: string | null): string | null {
  if (fix === null || !fix.includes('--install-daemon')) return null;
  return '如不需要后台服务，可在重新部署时关闭第 4 步的「Daemon 后台服务」开关。';
}

function ServiceState({ serviceInstalled, serviceProblem, serviceFix }: ServiceOutcome) {
  if (serviceInstalled === true) {
    return (
      <p className="max-w-full break-words text-sm text-green-700" data-testid="service-state">
        ✅ 后台服务已安装：登录系统后 OpenClaw Gateway 会自动启动，可在控制台中启动、停止或重启
      </p>
    );
  }
  if (serviceInstalled === null && serviceProblem === null) return null;
  const advice = serviceFixAdvice(serviceFix);
  // OpenClaw's own words come last, smaller and folded: the user reads the program's sentences first.
  const detail = [serviceProblem !== null ? `OpenClaw 的原因: ${serviceProblem}` : null, serviceFix]
    .filter((line) => line !== null)
    .join('\n');
  return (
    <div className="max-w-full whitespace-pre-wrap break-words text-sm text-amber-700" data-testid="service-state">
      <p className="font-medium">⚠️ 后台服务未安装</p>
      <p>没有后台服务时，Gateway 由本程序直接启动；注销或重启电脑后它不会自动运行，请打开控制台点击「启动服务」。</p>
      {advice !== null && <p data-testid="service-fix">{advice}</p>}
      {detail !== '' && <FoldedDetail detail={detail} className="text-left" />}
    </div>
  );
}

function DashboardButtons({
  offerModelSetup,
  onOpenDashboard,
}: Pick<SuccessPanelProps, 'offerModelSetup' | 'onOpenDashboard'>) {
  return (
    <div className="mt-2 flex gap-3">
      <button
        type="button"
        onClick={onOpenDashboard}
        className="rounded-lg bg-blue-600 px-6 py-2 font-medium text-white hover:bg-blue-700"
      >
        打开控制台
      </button>
      {offerModelSetup && (
        <button
          type="button"
          onClick={onOpenDashboard}
          className="rounded-lg border border-blue-600 px-6 py-2 font-medium text-blue-600 hover:bg-blue-50"
        >
          配置AI模型
        </button>
      )}
    </div>
  );
}

/**
 * The end of a deployment whose gateway does not run: installed, but not working, with the
 * start's cause and this deployment's log at hand, never the success heading.
 */
function NotRunningPanel({
  workspacePath,
  gatewayProblem,
  service,
  deployLogLines,
  ...buttons
}: Omit<SuccessPanelProps, 'gatewayPort' | 'gatewayRunning'> & { gatewayProblem: string }) {
  return (
    <section
      className="flex flex-col items-center gap-3 rounded-xl bg-white p-8 text-center shadow-sm"
      data-testid="not-running-panel"
    >
      <div className="flex h-16 w-16 items-center justify-center rounded-full bg-amber-100">
        <AlertTriangle size={40} className="text-amber-600" />
      </div>
      <h2 className="text-xl font-bold text-slate-800">OpenClaw 已安装，但 Gateway 未能启动</h2>
      <div className="max-w-full text-sm font-medium text-amber-700">
        <ErrorText text={gatewayProblem} prefix="原因: " testId="gateway-problem" />
      </div>
      <ServiceState {...service} />
      <p className="text-sm text-slate-600">请查看部署日志了解详情；修复后可在控制台中重新启动服务，或重新部署。</p>
      <p className="text-sm text-slate-700">
        Workspace: <code className="rounded bg-slate-100 px-1.5 py-0.5">{workspacePath}</code>
      </p>
      <FoldedDeployLog lines={deployLogLines} buttonClass="" boxClass="w-full text-left" />
      <DashboardButtons {...buttons} />
    </section>
  );
}

export function SuccessPanel({
  gatewayPort,
  workspacePath,
  gatewayRunning,
  gatewayProblem,
  service,
  deployLogLines,
  offerModelSetup,
  onOpenDashboard,
}: SuccessPanelProps) {
  if (gatewayRunning !== true) {
    return (
      <NotRunningPanel
        workspacePath={workspacePath}
        gatewayProblem={gatewayProblem ?? '未能确认 Gateway 的运行状态'}
        service={service}
        deployLogLines={deployLogLines}
        offerModelSetup={offerModelSetup}
        onOpenDashboard={onOpenDashboard}
      />
    );
  }
  return (
    <section
      className="flex flex-col items-center gap-3 rounded-xl bg-white p-8 text-center shadow-sm"
      data-testid="success-panel"
    >
      <div className="flex h-16 w-16 items-center justify-center rounded-full bg-green-100">
        <CheckCircle2 size={40} className="text-green-600" />
      </div>
      <h2 className="text-xl font-bold text-slate-800">🎉 OpenClaw 已成功部署！</h2>
      <p className="text-sm text-slate-700">
        Gateway 地址: <code className="rounded bg-slate-100 px-1.5 py-0.5">{`http://127.0.0.1:${gatewayPort}/`}</code>
      </p>
      <p className="text-sm text-slate-700">
        Workspace: <code className="rounded bg-slate-100 px-1.5 py-0.5">{workspacePath}</code>
      </p>
      <p className="text-sm font-medium text-green-600">✅ Gateway 运行中</p>
      <ServiceState {...service} />
      <DashboardButtons offerModelSetup={offerModelSetup} onOpenDashboard={onOpenDashboard} />
    </section>
  );
}
