import { ExternalLink, Eye, EyeOff, Loader2 } from 'lucide-react';
import { useState } from 'react';
import { GUIDE_URL } from '../state';
import { portFromField } from './install';
import { DEPLOY_PROVIDER_PRESETS } from './presets';
import type { PortCheck } from './wizardStore';

export interface ConfigFormProps {
  providerChoice: string;
  apiKey: string;
  keyShown: boolean;
  gatewayPort: number;
  portBusy: boolean;
  portCheck: PortCheck | null;
  installDaemon: boolean;
  daemonLabel: string;
  onProvider: (id: string) => void;
  onApiKey: (key: string) => void;
  onToggleKey: () => void;
  onPort: (text: string) => void;
  onToggleDaemon: () => void;
  onOpenGuide: () => void;
}

function PortStatus({ busy, check, gatewayPort }: { busy: boolean; check: PortCheck | null; gatewayPort: number }) {
  if (busy) {
    return (
      <span className="flex items-center text-sm text-slate-500" data-testid="port-status">
        <Loader2 size={14} className="animate-spin" /> 检测中...
      </span>
    );
  }
  if (!check) return null;
  if (check.kind === 'unknown') {
    // A check that failed says nothing about the port: it is shown as unknown, never as free.
    return (
      <span className="text-sm text-slate-500" data-testid="port-status">
        {`❔ ${check.port} 状态未知（检测失败）`}
      </span>
    );
  }
  return check.available ? (
    <span className="text-sm text-green-600" data-testid="port-status">{`✅ ${gatewayPort} 可用`}</span>
  ) : (
    <span className="text-sm text-amber-600" data-testid="port-status">{`⚠️ 已切换 ${check.suggestedPort}`}</span>
  );
}

/**
 * What the port field shows: the text being typed while it stands for the stored port (an empty
 * field stands for the default), else the stored port: a check that moves the port shows it, and
 * a value the field does not take (above 65535) gives way to the port in use.
 */
export function portFieldText(typed: string | null, gatewayPort: number): string {
  if (typed === null) return String(gatewayPort);
  return portFromField(typed) === gatewayPort ? typed : String(gatewayPort);
}

/** Step 4's form: provider, key, gateway port and the background-service switch. */
export function ConfigForm(props: ConfigFormProps) {
  // The field keeps what the user types, Backspace included: an emptied field must not refill.
  const [typedPort, setTypedPort] = useState<string | null>(null);
  return (
    <section className="space-y-5 rounded-xl bg-white p-6 shadow-sm" data-testid="config-form">
      <h3 className="text-lg font-bold text-slate-800">配置部署参数</h3>
      <div>
        <label htmlFor="provider" className="mb-1 block text-sm font-medium text-slate-700">
          AI 模型 Provider
        </label>
        <div className="flex gap-2">
          <select
            id="provider"
            value={props.providerChoice}
            onChange={(e) => props.onProvider(e.target.value)}
            className="flex-1 rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-800"
          >
            {DEPLOY_PROVIDER_PRESETS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          <button
            type="button"
            onClick={props.onOpenGuide}
            disabled={!GUIDE_URL}
            title={GUIDE_URL ? undefined : '未配置'}
            className="flex items-center gap-1 rounded-lg border border-slate-300 px-3 text-sm text-blue-600 hover:bg-blue-50 disabled:cursor-not-allowed disabled:opacity-50"
          >
            申请模型教程 <ExternalLink size={14} />
          </button>
        </div>
      </div>
      {props.providerChoice === 'skip' ? (
        <p className="text-sm text-slate-500">💡 可以先跳过，部署完成后在「AI模型管理」页面配置</p>
      ) : (
        <div>
          <label htmlFor="api-key" className="mb-1 block text-sm font-medium text-slate-700">
            API Key
          </label>
          <div className="relative">
            <input
              id="api-key"
              type={props.keyShown ? 'text' : 'password'}
              value={props.apiKey}
              placeholder="输入 API Key（可选，稍后配置）"
              autoComplete="off"
              onChange={(e) => props.onApiKey(e.target.value)}
              className="w-full rounded-lg border border-slate-300 px-3 py-2 pr-10 text-sm text-slate-800"
            />
            <button
              type="button"
              aria-label={props.keyShown ? '隐藏 API Key' : '显示 API Key'}
              onClick={props.onToggleKey}
              className="absolute right-2 top-1/2 -translate-y-1/2 text-slate-500"
            >
              {props.keyShown ? <EyeOff size={16} /> : <Eye size={16} />}
            </button>
          </div>
        </div>
      )}
      <div>
        <label htmlFor="gateway-port" className="mb-1 block text-sm font-medium text-slate-700">
          Gateway 端口
        </label>
        <div className="flex items-center gap-3">
          <input
            id="gateway-port"
            type="number"
            min={1}
            max={65535}
            value={portFieldText(typedPort, props.gatewayPort)}
            onChange={(e) => {
              setTypedPort(e.target.value);
              props.onPort(e.target.value);
            }}
            className="w-36 rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-800"
          />
          <PortStatus busy={props.portBusy} check={props.portCheck} gatewayPort={props.gatewayPort} />
        </div>
      </div>
      <div className="flex items-center justify-between">
        <div>
          <div className="text-sm font-medium text-slate-700">Daemon 后台服务</div>
          <div className="text-xs text-slate-500">{props.daemonLabel}</div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={props.installDaemon}
          aria-label="Daemon 后台服务"
          onClick={props.onToggleDaemon}
          className={`relative h-6 w-11 rounded-full transition-colors ${props.installDaemon ? 'bg-blue-600' : 'bg-slate-300'}`}
        >
          <span
            className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all ${props.installDaemon ? 'left-[22px]' : 'left-0.5'}`}
          />
        </button>
      </div>
    </section>
  );
}
