import { Check, ChevronDown, Eye, EyeOff, Loader2 } from 'lucide-react';
import { useRef } from 'react';
import { useStore } from 'zustand';
import { openAddress } from '../shared/links';
import { WaitLine } from '../shared/WaitLine';
import { editModelForm, selectProvider, verifyModelApi } from './model';
import { saveModelAndRecord } from './modelSave';
import {
  AI_PROVIDERS,
  CUSTOM_PROVIDER_ID,
  configuredProviderId,
  customProvider,
  providerById,
  type AiProvider,
} from './providers';
import { Notice } from './Notice';
import type { DashboardSession } from './session';

/** Leaving the model field closes the list this much later, so that a click on an item still lands. */
const SUGGESTIONS_CLOSE_DELAY_MS = 150;

function ProviderCard({ provider, session }: { provider: AiProvider; session: DashboardSession }) {
  const selected = useStore(session.store, (s) => s.selectedProvider === provider.id);
  const configured = useStore(
    session.store,
    (s) => !!s.configuredModel && configuredProviderId(s.configuredModel) === provider.id,
  );
  const markedConfigured = !selected && configured;
  const border = selected
    ? 'border-blue-500 ring-2 ring-blue-200'
    : markedConfigured
      ? 'border-green-500'
      : 'border-slate-200';
  return (
    <button
      type="button"
      data-testid={`provider-${provider.id}`}
      aria-pressed={selected}
      onClick={() => selectProvider(session, provider.id)}
      className={`relative flex flex-col items-center rounded-xl border bg-white p-4 text-center transition hover:shadow-md ${border}`}
    >
      {provider.free && (
        <span className="absolute left-2 top-2 rounded bg-orange-500 px-1.5 py-0.5 text-[10px] text-white">免费</span>
      )}
      {selected && (
        <span
          className="absolute right-2 top-2 flex h-5 w-5 items-center justify-center rounded-full bg-blue-600 text-white"
          data-testid="selected-badge"
        >
          <Check size={12} />
        </span>
      )}
      {markedConfigured && (
        <span className="absolute right-2 top-2 rounded bg-green-100 px-1.5 py-0.5 text-[10px] text-green-700">
          已配置
        </span>
      )}
      {provider.logo ? (
        <img src={provider.logo} alt={provider.name} className="h-10 w-10 object-contain" draggable={false} />
      ) : (
        <span className="flex h-10 w-10 items-center justify-center rounded-lg bg-slate-100 text-lg">⚙</span>
      )}
      <p className="mt-2 text-sm font-semibold text-slate-800">{provider.name}</p>
      <p className="mt-1 break-words text-xs text-slate-500">{provider.description}</p>
    </button>
  );
}

function Highlight({ provider }: { provider: AiProvider }) {
  const linkClass = 'text-sm text-blue-600 hover:underline disabled:cursor-not-allowed disabled:text-slate-400';
  return (
    <section className="rounded-xl border border-amber-200 bg-amber-50 p-4">
      <span className="rounded-full bg-amber-500 px-2 py-0.5 text-xs text-white">💡 强烈推荐</span>
      <div className="mt-3 flex items-center gap-3">
        <img src={provider.logo} alt={provider.name} className="h-8 w-8 object-contain" draggable={false} />
        <span className="font-semibold text-slate-800">{provider.name}</span>
      </div>
      <p className="mt-2 text-sm text-slate-700">
        {provider.free ? (
          <>
            部分大模型<span className="mx-1 rounded bg-red-500 px-1.5 py-0.5 text-xs text-white">个人免费使用</span>
            节省费用的同时还能保证较好的使用体验
          </>
        ) : (
          `${provider.description}，请先前往平台注册并获取 API Key`
        )}
      </p>
      <div className="mt-3 flex flex-wrap gap-4">
        <button
          type="button"
          className={linkClass}
          disabled={!provider.registerUrl}
          onClick={() => openAddress(provider.registerUrl)}
        >
          {`还没有账号？点击前往${provider.name}注册 →`}
        </button>
        <button
          type="button"
          className={linkClass}
          disabled={!provider.apiKeyUrl}
          onClick={() => openAddress(provider.apiKeyUrl)}
        >
          已有账号，点击获取API Key →
        </button>
      </div>
    </section>
  );
}

function ModelNameField({ provider, session }: { provider: AiProvider; session: DashboardSession }) {
  const modelName = useStore(session.store, (s) => s.modelForm.modelName);
  const open = useStore(session.store, (s) => s.showSuggestions);
  const suggestions = provider.modelSuggestions;
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  return (
    <div className="relative">
      <input
        id="model-name"
        type="text"
        className="w-full rounded-lg border border-slate-300 px-3 py-2 pr-9 text-sm text-slate-800"
        placeholder="例如: GLM-5, GLM-4-Flash"
        value={modelName}
        onChange={(e) => editModelForm(session, { modelName: e.target.value })}
        onFocus={() => suggestions && session.set({ showSuggestions: true })}
        onBlur={() => {
          if (!suggestions) return;
          if (closeTimer.current) clearTimeout(closeTimer.current);
          closeTimer.current = setTimeout(() => session.set({ showSuggestions: false }), SUGGESTIONS_CLOSE_DELAY_MS);
        }}
      />
      {suggestions && (
        <button
          type="button"
          aria-label="模型列表"
          className="absolute right-2 top-2 text-slate-500"
          // Keeps the focus in the field.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => session.set((s) => ({ showSuggestions: !s.showSuggestions }))}
        >
          <ChevronDown size={18} className={`transition-transform ${open ? 'rotate-180' : ''}`} />
        </button>
      )}
      {suggestions && open && (
        <ul
          role="listbox"
          className="absolute z-10 mt-1 w-full overflow-hidden rounded-lg border border-slate-200 bg-white shadow-lg"
        >
          {suggestions.map((name) => (
            <li
              key={name}
              role="option"
              aria-selected={name === modelName}
              className={`cursor-pointer px-3 py-2 text-sm hover:bg-blue-50 ${name === modelName ? 'bg-blue-50 font-medium text-blue-700' : 'text-slate-700'}`}
              onClick={() => {
                editModelForm(session, { modelName: name });
                session.set({ showSuggestions: false });
              }}
            >
              {name}
            </li>
          ))}
        </ul>
      )}
      <p className="mt-1 text-xs text-slate-500">
        {suggestions ? '从下拉列表选择或输入自定义模型名称' : '请输入您要使用的AI模型名称'}
      </p>
    </div>
  );
}

function ModelForm({ provider, session }: { provider: AiProvider; session: DashboardSession }) {
  const form = useStore(session.store, (s) => s.modelForm);
  const showKey = useStore(session.store, (s) => s.showApiKey);
  const verifying = useStore(session.store, (s) => s.verifying);
  const saving = useStore(session.store, (s) => s.savingModel);
  const message = useStore(session.store, (s) => s.modelMessage);
  const busy = verifying || saving;
  const required = <span className="ml-1 rounded bg-red-100 px-1 text-[10px] text-red-600">必填</span>;
  return (
    <section className="rounded-xl border border-slate-200 bg-white p-5">
      <h3 className="font-semibold text-slate-800">模型配置</h3>
      <p className="mb-4 text-xs text-slate-500">配置您的AI模型参数和API密钥</p>
      <div className="space-y-4">
        <div>
          <label htmlFor="model-name" className="mb-1 block text-sm font-medium text-slate-700">
            模型名称{required}
          </label>
          <ModelNameField provider={provider} session={session} />
        </div>
        <div>
          <label htmlFor="api-endpoint" className="mb-1 block text-sm font-medium text-slate-700">
            API 地址
          </label>
          <input
            id="api-endpoint"
            type="text"
            className="w-full rounded-lg border border-slate-300 px-3 py-2 text-sm text-slate-800"
            placeholder="https://api.example.com/v1/"
            value={form.apiEndpoint}
            onChange={(e) => editModelForm(session, { apiEndpoint: e.target.value })}
          />
          <p className="mt-1 text-xs text-slate-500">API服务的完整地址（通常包含版本号）</p>
        </div>
        <div>
          <label htmlFor="api-key" className="mb-1 block text-sm font-medium text-slate-700">
            API Key{required}
          </label>
          <div className="relative">
            <input
              id="api-key"
              type={showKey ? 'text' : 'password'}
              autoComplete="off"
              className="w-full rounded-lg border border-slate-300 px-3 py-2 pr-9 text-sm text-slate-800"
              placeholder={`sk-${'x'.repeat(32)}`}
              value={form.apiKey}
              onChange={(e) => editModelForm(session, { apiKey: e.target.value })}
            />
            <button
              type="button"
              aria-label={showKey ? '隐藏 API Key' : '显示 API Key'}
              className="absolute right-2 top-2 text-slate-500"
              onClick={() => session.set((s) => ({ showApiKey: !s.showApiKey }))}
            >
              {showKey ? <EyeOff size={18} /> : <Eye size={18} />}
            </button>
          </div>
          <p className="mt-1 text-xs text-slate-500">
            API Key 原样交给 OpenClaw 保存在它的配置中；本页面只在内存中保留它。
          </p>
        </div>
        <div className="flex gap-3">
          <button
            type="button"
            disabled={busy}
            onClick={() => void verifyModelApi(session)}
            className="flex items-center gap-2 rounded-lg border border-blue-600 px-4 py-2 text-sm text-blue-600 hover:bg-blue-50 disabled:opacity-50"
          >
            {verifying && <Loader2 size={14} className="animate-spin" />}
            {verifying ? '验证中...' : '验证 API 连接'}
          </button>
          <button
            type="button"
            disabled={busy}
            onClick={() => void saveModelAndRecord(session)}
            className="flex items-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm text-white hover:bg-blue-700 disabled:opacity-50"
          >
            {saving && <Loader2 size={14} className="animate-spin" />}
            {saving ? '保存并重启中...' : '保存模型配置'}
          </button>
        </div>
        <WaitLine running={saving} testId="model-save-wait" />
        {message && (
          <Notice
            testId="model-message"
            type={message.type}
            text={message.text}
            cause={message.cause}
            onDismiss={message.type === 'warning' ? () => session.set({ modelMessage: null }) : undefined}
          />
        )}
        <div className="rounded-lg bg-blue-50 p-3 text-xs text-blue-800">
          <p className="font-semibold">温馨提示</p>
          <p className="mt-1">配置保存后，OpenClaw将使用此AI模型处理任务。建议先验证API连接，确保配置正确后再保存。</p>
        </div>
      </div>
    </section>
  );
}

export function ModelTab({ session }: { session: DashboardSession }) {
  const selectedId = useStore(session.store, (s) => s.selectedProvider);
  const configured = useStore(session.store, (s) => s.configuredModel);
  // A configured model that belongs to none of the cards is shown as a card of its own.
  const custom =
    configured && configuredProviderId(configured) === CUSTOM_PROVIDER_ID ? customProvider(configured) : null;
  const cards = custom ? [...AI_PROVIDERS, custom] : AI_PROVIDERS;
  const provider = selectedId === CUSTOM_PROVIDER_ID ? (custom ?? undefined) : providerById(selectedId);
  return (
    <div className="space-y-5">
      <div>
        <h2 className="text-2xl font-bold text-slate-800">AI 模型管理</h2>
        <p className="text-sm text-slate-500">选择使用AI的平台，或注册一个新账号</p>
      </div>
      <div className="flex items-center gap-2">
        <span className="rounded-full bg-amber-100 px-2 py-0.5 text-xs text-amber-700">⭐ 推荐平台</span>
        <span className="text-sm text-slate-600">选择一个AI服务提供商开始配置</span>
      </div>
      <div className="grid grid-cols-4 gap-3">
        {cards.map((p) => (
          <ProviderCard key={p.id} provider={p} session={session} />
        ))}
      </div>
      {provider ? (
        <>
          {provider.id !== CUSTOM_PROVIDER_ID && <Highlight provider={provider} />}
          <ModelForm provider={provider} session={session} />
        </>
      ) : (
        <div className="rounded-xl border-2 border-dashed border-slate-300 p-8 text-center">
          <p className="font-medium text-slate-600">请先选择AI服务提供商</p>
          <p className="mt-1 text-sm text-slate-400">选择上方的AI平台后，您可以在这里配置模型参数</p>
        </div>
      )}
    </div>
  );
}
