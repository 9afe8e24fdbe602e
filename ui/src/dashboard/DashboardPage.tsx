import { Bot, ChevronRight, CircleHelp, FileText, House, Settings, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { ConfigTab } from './ConfigTab';
import { chooseTab, openDashboard } from './gateway';
import { HelpTab } from './HelpTab';
import { HomeTab } from './HomeTab';
import { LogsTab } from './LogsTab';
import { ModelTab } from './ModelTab';
import { gatewayLook, HEADER_TEXT, type GatewayLook } from './gatewayView';
import { DashboardSession, type TabId } from './session';

export const DASHBOARD_TABS: ReadonlyArray<{ id: TabId; label: string; icon: LucideIcon }> = [
  { id: 'home', label: '首页', icon: House },
  { id: 'aimodel', label: 'AI模型', icon: Bot },
  { id: 'config', label: '配置管理', icon: Settings },
  { id: 'logs', label: '日志中心', icon: FileText },
  { id: 'help', label: '帮助中心', icon: CircleHelp },
];

const STATUS_DOT: Record<GatewayLook, string> = {
  running: 'bg-green-500 animate-pulse',
  loading: 'bg-yellow-400 animate-pulse',
  starting: 'bg-yellow-400 animate-pulse',
  restarting: 'bg-yellow-400 animate-pulse',
  stopping: 'bg-yellow-400 animate-pulse',
  unanswered: 'bg-yellow-400',
  unknown: 'bg-yellow-400',
  stopped: 'bg-slate-400',
};

function Header({ session }: { session: DashboardSession }) {
  const state = useStore(session.store, gatewayLook);
  const look = { dot: STATUS_DOT[state], text: HEADER_TEXT[state] };
  return (
    <header className="flex items-center justify-between border-b border-slate-200 bg-white px-6 py-3">
      <p className="font-bold text-slate-800">OpenClaw 您的全能AI私人助理，24小时工作！</p>
      <div className="flex items-center gap-2 text-sm text-slate-600" data-testid="gateway-status">
        <span className={`h-2.5 w-2.5 rounded-full ${look.dot}`} data-state={state} />
        {look.text}
      </div>
    </header>
  );
}

function TabColumn({ session }: { session: DashboardSession }) {
  const active = useStore(session.store, (s) => s.activeTab);
  return (
    <nav className="w-48 shrink-0 space-y-1 border-r border-slate-200 bg-white p-3" aria-label="控制台">
      {DASHBOARD_TABS.map(({ id, label, icon: Icon }) => {
        const on = id === active;
        return (
          <button
            key={id}
            type="button"
            aria-current={on ? 'page' : undefined}
            onClick={() => chooseTab(session, id)}
            className={`flex w-full items-center gap-3 rounded-lg px-3 py-2.5 text-sm transition ${on ? 'bg-blue-50 font-semibold text-blue-700' : 'text-slate-600 hover:bg-slate-50'}`}
          >
            <Icon size={18} />
            <span className="flex-1 text-left">{label}</span>
            {on && <ChevronRight size={16} />}
          </button>
        );
      })}
    </nav>
  );
}

function ActiveTab({ session }: { session: DashboardSession }) {
  const tab = useStore(session.store, (s) => s.activeTab);
  switch (tab) {
    case 'aimodel':
      return <ModelTab session={session} />;
    case 'config':
      return <ConfigTab session={session} />;
    case 'logs':
      return <LogsTab session={session} />;
    case 'help':
      return <HelpTab />;
    default:
      return <HomeTab session={session} />;
  }
}

/** The page at "/dashboard": keeps the local gateway running and reconfigures it. */
export function DashboardPage() {
  // The page's state lives as long as the page; opening again starts afresh.
  const [session] = useState(() => new DashboardSession());
  useEffect(() => openDashboard(session), [session]);
  return (
    <div className="flex h-full flex-col bg-slate-50" data-view="dashboard">
      <Header session={session} />
      <div className="flex min-h-0 flex-1">
        <TabColumn session={session} />
        <div className="min-w-0 flex-1 overflow-y-auto p-6">
          <ActiveTab session={session} />
        </div>
      </div>
    </div>
  );
}
