import { CircleAlert, Copy, MessageCircle, RefreshCw, WifiOff } from 'lucide-react';
import type { ReactNode } from 'react';
import { toast } from '../shared/AppToaster';
import { DeployLogBox, FoldedDeployLog } from '../shared/DeployLogBox';
import { CUSTOMER_SERVICE, useAppStore } from '../state';

async function copyQq(): Promise<void> {
  if (!CUSTOMER_SERVICE.qq) return;
  try {
    await navigator.clipboard.writeText(CUSTOMER_SERVICE.qq);
    toast.success('QQ号已复制');
  } catch {
    toast.error('复制失败，请手动复制');
  }
}

/** The customer-service contacts, the same in both dialogs. */
export function ContactBox() {
  return (
    <div className="rounded-lg bg-slate-50 p-4 text-left text-sm text-slate-700" data-testid="contact-box">
      {CUSTOMER_SERVICE.qq && (
        <div className="flex items-center gap-2">
          <MessageCircle size={16} className="text-blue-500" />
          <span>
            客服QQ: <span className="font-mono font-medium">{CUSTOMER_SERVICE.qq}</span>
          </span>
          <button
            type="button"
            title="复制QQ号"
            onClick={() => void copyQq()}
            className="ml-auto flex items-center rounded border border-slate-300 px-2 py-0.5 text-xs hover:bg-white"
          >
            <Copy size={12} /> 复制
          </button>
        </div>
      )}
      <div className="mt-2 space-y-0.5 text-xs text-slate-500">
        <p>法定工作日（周一到周五）: 9:00-11:50 / 13:30-18:00</p>
        <p>法定假日（周六+周日）: 10:00-22:00（回复可能会延时）</p>
        <p>{CUSTOMER_SERVICE.note}</p>
      </div>
    </div>
  );
}

function Modal({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  return (
    <div
      className="fixed inset-0 z-[150] flex items-center justify-center bg-black/50"
      role="dialog"
      aria-modal="true"
      aria-label={label}
    >
      <div className="relative max-h-[calc(100vh-2rem)] w-[26rem] overflow-y-auto rounded-2xl bg-white p-6 text-center shadow-2xl">
        <button
          type="button"
          title="关闭"
          aria-label="关闭"
          onClick={onClose}
          className="absolute right-3 top-3 rounded p-1 text-slate-500 hover:bg-slate-100"
        >
          ✕
        </button>
        {children}
      </div>
    </div>
  );
}

/**
 * The failure dialog. "查看日志" opens this deployment's detail lines in the dialog itself: the
 * log the message points to must be readable where the user is (before a first deployment there
 * is no dashboard to go to); the dashboard's "日志中心" keeps the same lines across a restart.
 */
export function FailureDialog({ onClose, onRedeploy }: { onClose: () => void; onRedeploy: () => void }) {
  const lines = useAppStore((s) => s.deployLogs);
  return (
    <Modal label="部署失败" onClose={onClose}>
      <CircleAlert size={48} className="mx-auto text-red-500" />
      <h3 className="mt-3 text-lg font-bold text-slate-800">部署失败</h3>
      <p className="mt-2 text-sm text-slate-600">部署过程中发生错误，请查看日志获取详情。</p>
      <FoldedDeployLog lines={lines} buttonClass="mx-auto my-2" boxClass="mb-3" />
      <p className="mb-3 text-sm text-slate-600">如需帮助，请联系客服人员：</p>
      <ContactBox />
      <button
        type="button"
        onClick={onRedeploy}
        className="mt-4 w-full rounded-lg bg-blue-600 py-2 font-medium text-white hover:bg-blue-700"
      >
        重新部署
      </button>
    </Modal>
  );
}

/** The last deployment's log, reachable from the wizard after its failure dialog was closed. */
export function DeployLogDialog({ onClose }: { onClose: () => void }) {
  const lines = useAppStore((s) => s.deployLogs);
  const startedAt = useAppStore((s) => s.deployLogStartedAt);
  return (
    <Modal label="部署日志" onClose={onClose}>
      <h3 className="text-lg font-bold text-slate-800">部署日志</h3>
      <p className="mb-3 mt-1 text-xs text-slate-500">
        {startedAt ? `最近一次部署（${startedAt} 开始）的详细输出` : '最近一次部署的详细输出'}
      </p>
      <div className="text-left">
        <DeployLogBox lines={lines} emptyText="暂无部署日志" heightClass="max-h-80" />
      </div>
    </Modal>
  );
}

export function NetworkDialog({ onClose, onRetry }: { onClose: () => void; onRetry: () => void }) {
  return (
    <Modal label="网络连接异常" onClose={onClose}>
      <WifiOff size={48} className="mx-auto text-red-500" />
      <h3 className="mt-3 text-lg font-bold text-slate-800">❌ 网络连接异常</h3>
      <p className="mt-2 text-sm text-slate-600">检测到官方线路和CDN加速线路均无法访问。</p>
      <p className="mb-3 text-sm text-slate-600">请检查您的网络连接，或联系客服人员获取帮助。</p>
      <ContactBox />
      <button
        type="button"
        onClick={onRetry}
        className="mt-4 flex w-full items-center justify-center rounded-lg bg-blue-600 py-2 font-medium text-white hover:bg-blue-700"
      >
        <RefreshCw size={16} /> 重新检测
      </button>
    </Modal>
  );
}
