import { Loader2 } from 'lucide-react';
import { useStore } from 'zustand';
import { FolderField } from '../shared/FolderField';
import { WaitLine } from '../shared/WaitLine';
import { useAppStore } from '../state';
import { Notice } from './Notice';
import type { DashboardSession } from './session';
import {
  dismissConfigMessage,
  editGatewayPort,
  openFolder,
  saveGatewayConfig,
  setAutoUpdate,
  setDebugMode,
  toggleAutostart,
} from './settings';
import { Switch } from './Switch';
import { TitledRow } from './TitledRow';

export function ConfigTab({ session }: { session: DashboardSession }) {
  const installPath = useAppStore((s) => s.deploymentConfig.installPath);
  const workDir = useAppStore((s) => s.deploymentConfig.openclawWorkDir);
  const port = useAppStore((s) => s.openclawConfig.gatewayPort);
  const portText = useStore(session.store, (s) => s.portText);
  const saving = useStore(session.store, (s) => s.savingConfig);
  const message = useStore(session.store, (s) => s.configMessage);
  const autostart = useStore(session.store, (s) => s.autostartEnabled);
  const autostartBusy = useStore(session.store, (s) => s.autostartBusy);
  const debug = useStore(session.store, (s) => s.debugMode);
  const autoUpdate = useStore(session.store, (s) => s.autoUpdateEnabled);
  return (
    <div className="space-y-5">
      {/* Sticks to the very top of the scrolling pane (above its padding), opaque, so nothing
          scrolls visibly above or behind it. */}
      <div className="sticky -top-6 z-10 -mx-6 -mt-6 flex items-center justify-between bg-slate-50 px-6 py-4">
        <div>
          <h2 className="text-2xl font-bold text-slate-800">配置管理</h2>
          <p className="text-sm text-slate-500">管理OpenClaw的运行配置和参数设置</p>
        </div>
        <button
          type="button"
          disabled={saving}
          onClick={() => void saveGatewayConfig(session)}
          className="flex items-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm text-white hover:bg-blue-700 disabled:opacity-60"
        >
          {saving && <Loader2 size={14} className="animate-spin" />}
          {saving ? '保存中...' : '保存配置'}
        </button>
      </div>
      <WaitLine running={saving} className="justify-end" testId="config-save-wait" />
      {message && (
        <Notice
          testId="config-message"
          type={message.type}
          text={message.text}
          cause={message.cause}
          onDismiss={message.type === 'warning' ? () => dismissConfigMessage(session) : undefined}
        />
      )}
      <section className="space-y-4 rounded-xl border border-slate-200 bg-white p-5">
        <h3 className="font-semibold text-slate-800">基础配置</h3>
        <FolderField
          id="install-path"
          label="安装路径"
          path={installPath}
          onOpen={() => void openFolder(installPath)}
        />
        <FolderField id="work-dir" label="OpenClaw 工作目录" path={workDir} onOpen={() => void openFolder(workDir)} />
        <div>
          <label htmlFor="gateway-port" className="mb-1 block text-sm font-medium text-slate-700">
            Gateway 端口
          </label>
          <input
            id="gateway-port"
            type="number"
            value={portText ?? String(port)}
            onChange={(e) => editGatewayPort(session, e.target.value)}
            className="w-40 rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-800"
          />
        </div>
      </section>
      <section className="rounded-xl border border-slate-200 bg-white px-5 py-2">
        <h3 className="py-3 font-semibold text-slate-800">高级配置</h3>
        <TitledRow title="自动启动" note="开机时自动启动OpenClaw">
          <Switch
            label="自动启动"
            checked={autostart}
            busy={autostartBusy}
            onChange={(on) => void toggleAutostart(session, on)}
          />
        </TitledRow>
        <TitledRow title="调试模式" note="启用详细日志记录">
          <Switch label="调试模式" checked={debug} onChange={(on) => setDebugMode(session, on)} />
        </TitledRow>
        <TitledRow title="自动更新" note="检测并安装更新">
          <Switch label="自动更新" checked={autoUpdate} onChange={(on) => setAutoUpdate(session, on)} />
        </TitledRow>
      </section>
    </div>
  );
}
