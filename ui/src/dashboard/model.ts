// The AI tab's work: recognising the configured provider, choosing a card, checking a key and
// saving the model through OpenClaw's onboarding, then restarting the gateway.
import { isConfiguredModel } from '../bridge/answers';
import { backEnd } from '../bridge/commands';
import { EventCode, reportEvent } from '../reporting';
import { useAppStore } from '../state';
import { deploymentServiceInstalled, settleAfterFailure } from './gatewayCheck';
import { keyCheckFailureMessage } from './keyCheck';
import {
  AI_PROVIDERS,
  CUSTOM_PROVIDER_ID,
  configuredProviderId,
  customProvider,
  providerById,
  type AiProvider,
  type ProviderId,
} from './providers';
import { noteSavedProvider } from './providersSaved';
import { LOCATE_DEPLOYMENT, rejectionText, type ConfiguredModel } from './records';
import type { DashboardSession, ModelForm, ModelMessage } from './session';

function formFrom(model: ConfiguredModel): ModelForm {
  return { modelName: model.modelId ?? '', apiEndpoint: model.baseUrl, apiKey: model.apiKey ?? '' };
}

/**
 * Reads the configured model and shows it: under the card its address names or it was saved
 * with, else as the custom entry, which is selected and fills the form. Failures are silent.
 */
export async function loadConfiguredModel(s: DashboardSession): Promise<void> {
  let answer: unknown;
  try {
    answer = await backEnd.configuredModel();
  } catch {
    return;
  }
  if (!isConfiguredModel(answer) || answer.baseUrl === '') return;
  const model: ConfiguredModel = {
    baseUrl: answer.baseUrl,
    apiKey: answer.apiKey ?? '',
    modelId: answer.modelId ?? '',
  };
  s.set({ configuredModel: model, selectedProvider: configuredProviderId(model), modelForm: formFrom(model) });
}

/** The row of a card: a provider of the table, or the custom entry of the configured model. */
function rowOf(s: DashboardSession, id: ProviderId | null): AiProvider | undefined {
  if (id !== CUSTOM_PROVIDER_ID) return providerById(id, AI_PROVIDERS);
  const configured = s.state.configuredModel;
  return configured ? customProvider(configured) : undefined;
}

export function selectProvider(s: DashboardSession, id: ProviderId): void {
  reportEvent(EventCode.SELECT_AI_PROVIDER);
  const row = rowOf(s, id);
  if (!row) return;
  const configured = s.state.configuredModel;
  const modelForm =
    configured && configuredProviderId(configured) === id
      ? formFrom(configured)
      : { modelName: row.defaultModel, apiEndpoint: row.defaultEndpoint, apiKey: '' };
  s.set({ selectedProvider: id, modelForm, showApiKey: false, showSuggestions: false, modelMessage: null });
}

function sameForm(a: ModelForm, b: ModelForm): boolean {
  return a.apiKey === b.apiKey && a.apiEndpoint === b.apiEndpoint && a.modelName === b.modelName;
}

/** An edit of the form; a key check's result goes once the key, address or model it checked changes. */
export function editModelForm(s: DashboardSession, patch: Partial<ModelForm>): void {
  s.set((st) => {
    const modelForm = { ...st.modelForm, ...patch };
    const checked = st.modelMessage?.checked;
    const stale = checked !== undefined && !sameForm(checked, modelForm);
    return stale ? { modelForm, modelMessage: null } : { modelForm };
  });
}

function selectedRow(s: DashboardSession): AiProvider | undefined {
  return rowOf(s, s.state.selectedProvider);
}

export async function verifyModelApi(s: DashboardSession): Promise<void> {
  const { modelForm } = s.state;
  const checked = { ...modelForm };
  if (modelForm.apiKey === '') {
    s.set({ modelMessage: { type: 'error', text: '请先输入API Key', checked } });
    return;
  }
  const row = selectedRow(s);
  if (!row) return;
  reportEvent(EventCode.VERIFY_API);
  s.set({ verifying: true, modelMessage: null });
  const baseUrl = (modelForm.apiEndpoint || row.defaultEndpoint).replace(/\/+$/, '');
  const modelId = modelForm.modelName || row.defaultModel;
  let result: ModelMessage;
  try {
    const answer = await backEnd.verifyApiKey({ baseUrl, apiKey: modelForm.apiKey, modelId });
    result = { type: 'success', text: String(answer), checked };
  } catch (error) {
    result = { type: 'error', text: keyCheckFailureMessage(rejectionText(error), row.name, modelId), checked };
  }
  // A result for a key that was edited meanwhile says nothing about the key now in the field.
  const current = s.state.modelForm;
  s.set(sameForm(checked, current) ? { modelMessage: result, verifying: false } : { verifying: false });
}

/**
 * The port a save passes on: the one OpenClaw's configuration holds now, so that a port set with
 * OpenClaw's own command line stays; the store's (the wizard's) only when the configuration names
 * none.
 */
async function portToSave(): Promise<number> {
  const stored = useAppStore.getState().openclawConfig.gatewayPort;
  let configured: unknown;
  try {
    configured = await backEnd.configGatewayPort();
  } catch {
    return stored;
  }
  return typeof configured === 'number' && Number.isInteger(configured) && configured > 0 && configured <= 65535
    ? configured
    : stored;
}

export async function saveModelConfig(s: DashboardSession): Promise<void> {
  const row = selectedRow(s);
  if (!row) {
    s.set({ modelMessage: { type: 'error', text: '请先选择AI服务提供商' } });
    return;
  }
  const { modelForm } = s.state;
  if (modelForm.apiKey === '') {
    s.set({ modelMessage: { type: 'error', text: '请输入API Key' } });
    return;
  }
  reportEvent(EventCode.SAVE_AI_MODEL);
  s.set({ savingModel: true, modelMessage: null });
  // The address as typed (a trailing "/" is kept here, unlike the key check).
  const endpoint = modelForm.apiEndpoint || row.defaultEndpoint;
  const model = modelForm.modelName || row.defaultModel;
  // From the onboarding to the restart's end, the save's own end decides the state.
  await s.lifecycle(async () => {
    try {
      const gatewayPort = await portToSave();
      // The deployment's own daemon choice, not the wizard's switch of some earlier run.
      const installDaemon = await deploymentServiceInstalled();
      await backEnd.runOnboard({
        authChoice: row.authChoice,
        apiKey: modelForm.apiKey,
        baseUrl: endpoint,
        modelId: model,
        compatibility: row.compatibility,
        port: gatewayPort,
        installDaemon,
        openclawBin: null,
      });
    } catch (error) {
      const text = rejectionText(error);
      console.error('Save model config failed:', text);
      s.set({ modelMessage: { type: 'error', text: `保存失败: ${text}` }, savingModel: false });
      await settleAfterFailure(s);
      return;
    }
    useAppStore.getState().updateOpenClawConfig({
      authChoice: row.authChoice,
      apiKey: modelForm.apiKey,
      customBaseUrl: endpoint,
      customModelId: model,
      customCompatibility: row.compatibility,
    });
    // The card it was saved with, for an address its host does not name.
    if (row.id !== CUSTOM_PROVIDER_ID) noteSavedProvider(endpoint, row.id);
    s.set({
      configuredModel: { baseUrl: endpoint, apiKey: modelForm.apiKey, modelId: model },
      modelMessage: { type: 'success', text: '配置已保存，正在重启 Gateway...' },
      gatewayState: 'loading',
    });
    s.stoppedByUser = false;
    try {
      await backEnd.restartGateway(LOCATE_DEPLOYMENT);
      s.noteGatewayStarted();
      s.set({ modelMessage: { type: 'success', text: 'AI 模型配置已保存，Gateway 已重启 ✅', claim: 'running' } });
    } catch (error) {
      console.error('Gateway restart failed:', error);
      // Saved, but not in effect: a warning that names the cause, not a success.
      s.set({
        modelMessage: {
          type: 'warning',
          text: '配置已保存，但 Gateway 重启失败，请手动重启服务',
          cause: rejectionText(error),
          claim: 'not-running',
        },
      });
      await settleAfterFailure(s);
    } finally {
      s.set({ savingModel: false });
    }
  });
}
