// Stand-ins for the views that later work builds (the wizard, the dashboard and the pages without
// a link). Each is reachable at its route and says what will be there; the route table imports
// them from here until the real views replace them.
import { Link } from 'react-router-dom';

function PendingView({ title, note }: { title: string; note: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center" data-view={title}>
      <h2 className="text-xl font-bold text-white">{title}</h2>
      <p className="text-sm text-white/60">{note}</p>
      <Link to="/" className="mt-2 rounded-md bg-white/10 px-4 py-2 text-sm text-white hover:bg-white/20">
        返回首页
      </Link>
    </div>
  );
}

export function DeployWizard() {
  return <PendingView title="部署向导" note="部署向导即将推出" />;
}

export function DashboardPage() {
  return <PendingView title="控制台" note="控制台即将推出" />;
}

export function ConfigPage() {
  return <PendingView title="配置" note="此页面即将推出" />;
}

export function MonitorPage() {
  return <PendingView title="监控" note="此页面即将推出" />;
}

export function LogsPage() {
  return <PendingView title="日志" note="此页面即将推出" />;
}

export function HelpPage() {
  return <PendingView title="帮助" note="此页面即将推出" />;
}

export function SettingsPage() {
  return <PendingView title="设置" note="此页面即将推出" />;
}
