// What the AI tab shows for a failed key check: a message chosen by the status number and
// phrases in the back end's text, else the text itself.

/**
 * Each rule searches the whole text, so a number may also match inside the echoed response body;
 * the first rule that matches wins.
 */
export function keyCheckFailureMessage(text: string, providerName: string, modelId: string): string {
  const lower = text.toLowerCase();
  if (text.includes('402') || lower.includes('insufficient balance'))
    return `API Key 有效，但账户余额不足。请前往 ${providerName} 平台充值后重试。`;
  if (text.includes('401') || lower.includes('invalid api key') || lower.includes('authentication'))
    return 'API Key 无效或已过期，请检查后重新输入。';
  if (text.includes('404')) return `模型 "${modelId}" 不存在或不可用，请检查模型名称是否正确。`;
  if (text.includes('429')) return '请求频率过高，请稍后再试。';
  return text;
}
