import { useEffect, useState } from 'react';
import { backEnd } from '../bridge/commands';
import { formatCpu, formatResourceSize, usagePercent } from '../shared/format';
import { LOCATE_DEPLOYMENT, type SystemResources } from '../bridge/commands';
import { UnlinkedFrame } from './UnlinkedFrame';

export const MONITOR_RESOURCE_POLL_MS = 3000;
export const MONITOR_STATUS_POLL_MS = 10000;

const EMPTY: SystemResources = {
  cpu_usage: 0,
  memory_used_bytes: 0,
  memory_total_bytes: 0,
  disk_used_bytes: 0,
  disk_total_bytes: 0,
};

function Bar({ label, detail, percent }: { label: string; detail: string; percent: number }) {
  return (
    <div>
      <div className="flex justify-between text-sm">
        <span className="font-medium">{label}</span>
        <span data-testid={`monitor-${label}`}>{`${percent.toFixed(1)}%`}</span>
      </div>
      <p className="text-xs text-slate-500">{detail}</p>
      <div className="mt-1 h-2 overflow-hidden rounded-full bg-slate-100">
        <div className="h-full bg-blue-500" style={{ width: `${Math.min(100, percent)}%` }} />
      </div>
    </div>
  );
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-xl border border-slate-200 p-3">
      <p className="text-xs text-slate-500">{label}</p>
      <p className="mt-1 font-semibold" data-testid={`tile-${label}`}>
        {value}
      </p>
    </div>
  );
}

/** "#/monitor": the machine's resources every 3 s and the gateway every 10 s while the page shows. */
export function MonitorPage() {
  const [resources, setResources] = useState<SystemResources | null>(null);
  const [running, setRunning] = useState(false);

  useEffect(() => {
    let shown = true;
    const sample = () =>
      backEnd.systemResources().then(
        (r) => shown && r && typeof r === 'object' && setResources(r),
        () => {},
      );
    const check = () =>
      backEnd.gatewayStatus(LOCATE_DEPLOYMENT).then(
        (st) => shown && setRunning(st?.running === true),
        () => shown && setRunning(false),
      );
    void sample();
    void check();
    const timers = [setInterval(sample, MONITOR_RESOURCE_POLL_MS), setInterval(check, MONITOR_STATUS_POLL_MS)];
    return () => {
      shown = false;
      timers.forEach(clearInterval);
    };
  }, []);

  const r = resources ?? EMPTY;
  const memory = usagePercent(r.memory_used_bytes, r.memory_total_bytes);
  const disk = usagePercent(r.disk_used_bytes, r.disk_total_bytes);
  // Before the first answer there are no figures to detail.
  const detail = (used: number, total: number) =>
    resources ? `${formatResourceSize(used)} / ${formatResourceSize(total)}` : '实时监控';

  return (
    <UnlinkedFrame view="monitor" title="系统监控" subtitle="实时监控系统资源和运行状态">
      <div className="mb-4 grid grid-cols-2 gap-3">
        <Tile label="运行状态" value={running ? '正常运行' : '未运行'} />
        <Tile label="运行时长" value="2小时 34分" />
      </div>
      <div className="space-y-4">
        <Bar label="CPU使用率" detail="实时监控" percent={r.cpu_usage} />
        <Bar label="内存使用" detail={detail(r.memory_used_bytes, r.memory_total_bytes)} percent={memory} />
        <Bar label="磁盘使用" detail={detail(r.disk_used_bytes, r.disk_total_bytes)} percent={disk} />
      </div>
      <div className="mt-4 grid grid-cols-4 gap-3">
        <Tile label="Gateway 状态" value={running ? '运行中' : '已停止'} />
        <Tile label="CPU 使用率" value={formatCpu(r.cpu_usage)} />
        <Tile label="内存使用" value={resources ? formatResourceSize(r.memory_used_bytes) : '--'} />
        <Tile label="磁盘使用" value={resources ? formatResourceSize(r.disk_used_bytes) : '--'} />
      </div>
    </UnlinkedFrame>
  );
}
