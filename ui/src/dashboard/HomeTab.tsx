import { Loader2, MessageSquare, Play, RefreshCw, Square, TriangleAlert } from 'lucide-react';
import type { KeyboardEvent, MouseEvent } from 'react';
import { useStore } from 'zustand';
import { ErrorText } from '../shared/ErrorText';
import { WaitLine } from '../shared/WaitLine';
import { formatCpu, formatResourceSize, formatUptime, usagePercent } from '../shared/format';
import {
  dismissGatewayNotice,
  handleGatewayAction,
  openChatWindow,
  pollSystemResources,
  retryAutoStart,
  setActiveTab,
} from './gateway';
import {
  CARD_TEXT,
  gatewayLook,
  offersRestart,
  offersStop,
  OVERVIEW_TEXT,
  servicePortNote,
  type GatewayLook,
} from './gatewayView';
import { Notice } from './Notice';
import type { DashboardSession, GatewayAction } from './session';
import { TitledRow } from './TitledRow';

const QUICK_START_STEPS = ['在配置管理中设置API密钥', '启动服务，让AI助手开始工作', '打开聊天窗口，体验AI自动化能力'];

function AutoStartBoxes({ session }: { session: DashboardSession }) {
  const status = useStore(session.store, (s) => s.autoStartStatus);
  return (
    <>
      {status.trying && (
        <div
          className="flex items-start gap-3 rounded-xl border border-blue-200 bg-blue-50 p-4 text-blue-800"
          data-testid="auto-start-trying"
        >
          <Loader2 size={18} className="mt-0.5 shrink-0 animate-spin" />
          <div className="min-w-0 text-sm">
            <p>{`正在启动 OpenClaw 服务（第 ${status.attempt}/${status.maxAttempts} 次尝试）...`}</p>
            {status.lastError && (
              <ErrorText text={status.lastError} prefix="上次错误: " sentenceClass="mt-1 text-blue-600" />
            )}
          </div>
        </div>
      )}
      {status.failed && (
        <div className="rounded-xl border border-red-200 bg-red-50 p-4 text-red-800" data-testid="auto-start-failed">
          <div className="flex items-center gap-2 text-sm font-semibold">
            <TriangleAlert size={18} />
            {`OpenClaw 服务启动失败（已重试 ${status.maxAttempts} 次）`}
          </div>
          {status.lastError && (
            <p className="mt-1 text-sm">
              错误信息: Gateway 启动失败: 服务无法正常运行，请检查日志或运行 openclaw doctor
            </p>
          )}
          <div className="mt-3 flex gap-2">
            <button
              type="button"
              className="rounded-lg bg-red-600 px-3 py-1.5 text-sm text-white hover:bg-red-700"
              onClick={() => void retryAutoStart(session)}
            >
              重新尝试
            </button>
            <button
              type="button"
              className="rounded-lg border border-red-300 px-3 py-1.5 text-sm hover:bg-red-100"
              onClick={() => setActiveTab(session, 'logs')}
            >
              查看日志
            </button>
          </div>
        </div>
      )}
    </>
  );
}

/** A failed start, stop or restart, or a gateway that stopped by itself, until dismissed. */
function GatewayNoticeBox({ session }: { session: DashboardSession }) {
  const notice = useStore(session.store, (s) => s.gatewayNotice);
  if (!notice) return null;
  return (
    <Notice
      testId="gateway-notice"
      type={notice.type}
      text={notice.text}
      cause={notice.cause}
      onDismiss={() => dismissGatewayNotice(session)}
    />
  );
}

const ACTION_UNDER_WAY: Record<GatewayAction, string> = {
  start: '服务启动中...',
  stop: '服务停止中...',
  restart: '服务重启中...',
};

/** While a start, stop or restart runs the card says so, not a state the action is about to change. */
function cardStateText(look: GatewayLook, action: GatewayAction | null): string {
  return action ? ACTION_UNDER_WAY[action] : CARD_TEXT[look];
}

function GatewayCard({ session }: { session: DashboardSession }) {
  const look = useStore(session.store, gatewayLook);
  const action = useStore(session.store, (s) => s.gatewayAction);
  const trying = useStore(session.store, (s) => s.autoStartStatus.trying);
  const portNote = useStore(session.store, servicePortNote);
  const running = look === 'running';
  const stops = offersStop(look);
  const disabled = action !== null || look === 'loading' || trying;
  const comingUp = look === 'starting' || look === 'restarting' || look === 'stopping';
  const busy = action === 'start' || action === 'stop' || look === 'loading' || comingUp;
  const Icon = busy ? Loader2 : stops ? Square : Play;

  const restart = (e: MouseEvent | KeyboardEvent) => {
    e.stopPropagation();
    e.preventDefault();
    if (session.state.gatewayAction === null) void handleGatewayAction(session, 'restart');
  };

  return (
    <button
      type="button"
      data-testid="gateway-card"
      disabled={disabled}
      onClick={() => void handleGatewayAction(session, stops ? 'stop' : 'start')}
      className="flex flex-col rounded-2xl border border-slate-200 bg-white p-5 text-left shadow-sm transition hover:shadow-md disabled:cursor-not-allowed disabled:opacity-70"
    >
      <div className="flex items-center gap-3">
        <span
          className={`flex h-11 w-11 items-center justify-center rounded-xl ${stops ? 'bg-red-100 text-red-600' : 'bg-green-100 text-green-600'}`}
        >
          <Icon size={22} className={busy ? 'animate-spin' : ''} />
        </span>
        <div>
          <p className="font-semibold text-slate-800">{stops ? '停止服务' : '启动服务'}</p>
          <p className="text-xs text-slate-500">{stops ? '停止OpenClaw AI助手' : '启动OpenClaw AI助手'}</p>
        </div>
      </div>
      <div className="mt-4 flex items-center justify-between text-xs">
        <span className="flex items-center gap-1.5 text-slate-600" data-testid="gateway-card-state">
          <span
            className={`h-2 w-2 rounded-full ${running ? 'bg-green-500' : busy || look === 'unanswered' || look === 'unknown' ? 'bg-yellow-400' : 'bg-slate-400'}`}
          />
          {cardStateText(look, action)}
        </span>
        {offersRestart(look) && (
          <span
            role="link"
            tabIndex={0}
            className="cursor-pointer text-blue-600 hover:underline"
            onClick={restart}
            onKeyDown={(e) => {
              if (e.key === 'Enter') restart(e);
            }}
          >
            {action === 'restart' ? '重启中...' : '重启服务'}
          </span>
        )}
      </div>
      {portNote && (
        <p className="mt-2 text-xs text-amber-700" data-testid="gateway-port-note">
          {portNote}
        </p>
      )}
      <WaitLine running={action !== null || trying} className="mt-2" testId="gateway-wait" />
    </button>
  );
}

function StatusOverview({ session }: { session: DashboardSession }) {
  const look = useStore(session.store, gatewayLook);
  const running = look === 'running';
  const uptime = useStore(session.store, (s) => s.uptimeSeconds);
  const version = useStore(session.store, (s) => s.openclawVersion);
  return (
    <section className="rounded-2xl border border-slate-200 bg-white p-5">
      <h3 className="mb-2 font-semibold text-slate-800">服务状态概览</h3>
      <TitledRow title="当前状态" note="OpenClaw服务运行状态">
        <span
          className={`rounded-full px-2.5 py-0.5 text-xs ${running ? 'bg-green-100 text-green-700' : 'bg-slate-100 text-slate-600'}`}
        >
          {OVERVIEW_TEXT[look]}
        </span>
      </TitledRow>
      <TitledRow title="运行时长" note="本次启动已运行时长">
        {/* No figure for a gateway that does not run, nor for one whose start is not known. */}
        <span data-testid="uptime">{running && uptime !== null ? formatUptime(uptime) : '--'}</span>
      </TitledRow>
      <TitledRow title="版本信息" note="当前安装的版本号">
        <span data-testid="openclaw-version">{version}</span>
      </TitledRow>
    </section>
  );
}

function ResourceBar({ label, figure, percent }: { label: string; figure: string; percent: number }) {
  return (
    <div>
      <div className="mb-1 flex justify-between text-sm">
        <span className="text-slate-600">{label}</span>
        <span className="font-medium text-slate-800" data-testid={`figure-${label}`}>
          {figure}
        </span>
      </div>
      <div className="h-2 overflow-hidden rounded-full bg-slate-100">
        <div className="h-full rounded-full bg-blue-500 transition-all" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

function SystemResourcesCard({ session }: { session: DashboardSession }) {
  const r = useStore(session.store, (s) => s.systemResources);
  const pair = (used: number, total: number) => `${formatResourceSize(used)} / ${formatResourceSize(total)}`;
  return (
    <section className="rounded-2xl border border-slate-200 bg-white p-5">
      <div className="mb-3 flex items-center justify-between">
        <h3 className="font-semibold text-slate-800">系统资源</h3>
        <button
          type="button"
          className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-blue-600 hover:bg-blue-50"
          onClick={() => void pollSystemResources(session)}
        >
          <RefreshCw size={12} />
          刷新
        </button>
      </div>
      <div className="space-y-3">
        <ResourceBar
          label="CPU使用率"
          figure={r ? formatCpu(r.cpu_usage) : '--'}
          percent={r ? Math.min(100, Math.max(0, r.cpu_usage)) : 0}
        />
        <ResourceBar
          label="内存使用"
          figure={r ? pair(r.memory_used_bytes, r.memory_total_bytes) : '--'}
          percent={r ? usagePercent(r.memory_used_bytes, r.memory_total_bytes) : 0}
        />
        <ResourceBar
          label="磁盘空间"
          figure={r ? pair(r.disk_used_bytes, r.disk_total_bytes) : '--'}
          percent={r ? usagePercent(r.disk_used_bytes, r.disk_total_bytes) : 0}
        />
      </div>
    </section>
  );
}

export function HomeTab({ session }: { session: DashboardSession }) {
  return (
    <div className="space-y-5">
      <div>
        <h2 className="text-2xl font-bold text-slate-800">控制面板</h2>
        <p className="text-sm text-slate-500">管理和控制您的OpenClaw AI助手</p>
      </div>
      <AutoStartBoxes session={session} />
      <GatewayNoticeBox session={session} />
      <div className="grid grid-cols-2 gap-4">
        <GatewayCard session={session} />
        <button
          type="button"
          data-testid="chat-card"
          onClick={() => void openChatWindow(session)}
          className="flex flex-col rounded-2xl border border-slate-200 bg-white p-5 text-left shadow-sm transition hover:shadow-md"
        >
          <div className="flex items-center gap-3">
            <span className="flex h-11 w-11 items-center justify-center rounded-xl bg-blue-100 text-blue-600">
              <MessageSquare size={22} />
            </span>
            <div>
              <p className="font-semibold text-slate-800">打开聊天</p>
              <p className="text-xs text-slate-500">与AI助手对话交流</p>
            </div>
          </div>
          <p className="mt-4 text-xs text-blue-600">开始对话</p>
        </button>
      </div>
      <StatusOverview session={session} />
      <section className="rounded-2xl border border-slate-200 bg-white p-5">
        <h3 className="font-semibold text-slate-800">快速开始指南</h3>
        <p className="mb-3 text-xs text-slate-500">首次使用？跟随以下步骤快速上手</p>
        <ol className="space-y-2">
          {QUICK_START_STEPS.map((step, i) => (
            <li key={step} className="flex items-center gap-3 text-sm text-slate-700">
              <span className="flex h-6 w-6 items-center justify-center rounded-full bg-blue-600 text-xs text-white">
                {i + 1}
              </span>
              {step}
            </li>
          ))}
        </ol>
      </section>
      <SystemResourcesCard session={session} />
    </div>
  );
}
