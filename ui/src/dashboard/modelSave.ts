// The AI tab's save as the user follows it: the save of model.ts, its outcome written to the
// page's log, and a key the provider refused said in one sentence before the provider's words.
import { splitErrorText } from '../shared/ErrorText';
import { saveModelConfig } from './model';
import { addLog } from './records';
import type { DashboardSession } from './session';

const SAVE_FAILED = '保存失败: ';

/**
 * A failure text whose status says the provider refused the key (HTTP 401 or 403 beside words of
 * authentication) gets the sentence that says so first, and the rest as its detail. A text whose
 * own sentence already says it is left as it is.
 */
export function withRefusedKeySentence(text: string): string {
  if (splitErrorText(text).sentence.includes('API Key 无效')) return text;
  const status = refusalStatus(text);
  return status === null ? text : `API Key 无效（服务商返回 HTTP ${status}）\n\n${text}`;
}

const AUTH_WORDS = /auth|unauthori[sz]ed|api key|forbidden/i;

/** 401 or 403 named as an HTTP status, or as a bare number beside words of authentication. */
function refusalStatus(text: string): string | null {
  const named = /HTTP\s*(401|403)\b/i.exec(text);
  if (named) return named[1];
  const bare = /\b(401|403)\b/.exec(text);
  return bare && AUTH_WORDS.test(text) ? bare[1] : null;
}

/** Runs the save; a save that began leaves its outcome in the log, with the cause when it failed. */
export async function saveModelAndRecord(s: DashboardSession): Promise<void> {
  let began = false;
  const stopWatching = s.store.subscribe((st) => {
    if (st.savingModel) began = true;
  });
  try {
    await saveModelConfig(s);
  } finally {
    stopWatching();
  }
  const message = s.state.modelMessage;
  if (!began || message === null) return;
  const model = s.state.configuredModel;
  const what = model ? `（${model.modelId}，${model.baseUrl}）` : '';
  if (message.type === 'error' && message.text.startsWith(SAVE_FAILED)) {
    const cause = withRefusedKeySentence(message.text.slice(SAVE_FAILED.length));
    s.set({ modelMessage: { ...message, text: SAVE_FAILED + cause } });
    addLog('error', `AI 模型配置保存失败: ${cause}`);
  } else if (message.type === 'warning') {
    addLog('warning', `AI 模型配置已保存${what}，但 Gateway 重启失败: ${message.cause ?? ''}`);
  } else if (message.type === 'success') {
    addLog('success', `AI 模型配置已保存${what}，Gateway 已重启`);
  }
}
