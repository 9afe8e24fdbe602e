// The page speaks Chinese: every text it writes for the user (a text with Chinese in it, the text
// of a view, what goes to a toast or the log) is scanned for English words. Names are fine: the
// product's and the providers', the technical terms the user sees on the screens (API Key,
// Gateway), units and the like. Model ids, addresses, commands in code style and placeholders of
// samples are not texts the program writes in a language.
// @vitest-environment node
import * as ts from 'typescript';
import { describe, expect, it } from 'vitest';

/** The page's sources as text, by path below src/; test helpers and tests write no user texts. */
const SOURCES = Object.entries(
  import.meta.glob<string>(
    [
      './**/*.{ts,tsx}',
      '!./**/*.test.{ts,tsx}',
      '!./**/*Testing.ts',
      '!./**/flowHarness.ts',
      '!./testing/**',
      '!./**/*.d.ts',
    ],
    {
      query: '?raw',
      import: 'default',
      eager: true,
    },
  ),
);

/** Words the user reads as names or fixed terms, in any text of the page. */
const NAMES = new Set(
  [
    // Products, providers and systems.
    'OpenClaw',
    'Vantrix',
    'Node',
    'js',
    'npm',
    'DeepSeek',
    'Doubao',
    'GLM',
    'MiniMax',
    'Qwen',
    'QQ',
    'Windows',
    'Linux',
    'macOS',
    'LaunchAgent',
    'CDN',
    'WebKitGTK',
    // Terms the screens use as they are.
    'AI',
    'API',
    'Key',
    'Gateway',
    'Provider',
    'Daemon',
    'Workspace',
    'Token',
    'token',
    'CPU',
    'HTTP',
    'URL',
    'PATH',
    'CLI',
    'ID',
    'ms',
    'KB',
    'MB',
    'GB',
    'TB',
    'V',
    'onboard',
    'doctor',
    // Words of OpenClaw's own output that the page quotes to say which part it is.
    'Fix',
    // Terms of the deployment log's fixed lines.
    'hash',
    'manifest',
    'install',
    'key',
  ].map((w) => w),
);

const CHINESE = /[\u4e00-\u9fff]/;
/** Calls with an argument the user reads, and its place. */
const USER_CALLS = new Map([
  ['addLog', 1],
  ['errorToast', 0],
  ['successToast', 0],
  ['addDeployLog', 0],
]);
/** Calls whose arguments only a developer reads (an error's text may reach the user). */
const DEVELOPER_CALLS = /^console\./;

interface Found {
  file: string;
  line: number;
  text: string;
}

function calleeName(node: ts.CallExpression | ts.NewExpression): string {
  return node.expression.getText();
}

/** The user-facing texts of one file: JSX text and attributes shown, texts with Chinese, texts sent to the user. */
function userTexts([file, text]: [string, string]): Found[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const found: Found[] = [];
  const add = (node: ts.Node, text: string) => {
    const { line } = source.getLineAndCharacterOfPosition(node.getStart());
    found.push({ file, line: line + 1, text });
  };
  const visit = (node: ts.Node, userArg: boolean, developer: boolean) => {
    if (ts.isCallExpression(node) || ts.isNewExpression(node)) {
      const name = calleeName(node);
      const dev = DEVELOPER_CALLS.test(name);
      visit(node.expression, false, developer);
      const shown = USER_CALLS.get(name.split('.').pop() ?? '');
      (node.arguments ?? []).forEach((arg, i) => visit(arg, i === shown, developer || dev));
      return;
    }
    if (!developer) {
      if (ts.isJsxText(node) && node.getText().trim() !== '') {
        // Text in code style is a name, a path or a command, not a sentence.
        const element = node.parent;
        const inCode = ts.isJsxElement(element) && element.openingElement.tagName.getText() === 'code';
        if (!inCode) add(node, node.getText());
      } else if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
        const parent = node.parent;
        const shownAttribute =
          ts.isJsxAttribute(parent) && ['title', 'placeholder', 'aria-label', 'alt'].includes(parent.name.getText());
        const shownMember =
          ts.isPropertyAssignment(parent) && ['text', 'message', 'label', 'title'].includes(parent.name.getText());
        if (CHINESE.test(node.text) || userArg || shownAttribute || shownMember) add(node, node.text);
      } else if (ts.isTemplateExpression(node)) {
        const parts = [node.head.text, ...node.templateSpans.map((s) => s.literal.text)].join(' ');
        if (CHINESE.test(parts) || userArg) add(node, parts);
      }
    }
    node.forEachChild((child) => visit(child, false, developer));
  };
  visit(source, false, false);
  return found;
}

/** The English words of a text, leaving out names, code spans, addresses, paths and sample values. */
export function englishWords(text: string): string[] {
  const prose = text
    .replace(/`[^`]*`/g, ' ') // code spans
    .replace(/\bopenclaw(?:\s+--?[a-z][\w-]*|\s+[a-z]+)+/g, ' ') // an OpenClaw command line
    .replace(/\b[a-z]+:\/\/\S+/gi, ' ') // addresses
    .replace(/\b[\w.]+:\d+\b/g, ' ') // host and port
    .replace(/(^|\s)[~.]?\/\S*/g, ' ') // paths
    .replace(/\b\w+(?:[-_.]\w+)+\b/g, ' ') // ids: glm-5, deepseek-chat, deploy:log, openclaw.json
    .replace(/\b(?:sk|x)-?x*\b/g, ' ');
  return (prose.match(/[A-Za-z]{2,}/g) ?? []).filter((w) => !NAMES.has(w));
}

describe('the page’s own texts', () => {
  it('finds English words and passes names', () => {
    expect(englishWords('打开聊天窗口失败: no display')).toEqual(['no', 'display']);
    expect(englishWords('OpenClaw Gateway 已启动，API Key 无效（服务商返回 HTTP 401）')).toEqual([]);
    expect(englishWords('模型 glm-5 在 https://x.test/v1 上，运行 `openclaw doctor --fix`')).toEqual([]);
  });

  it('are Chinese apart from names', () => {
    expect(SOURCES.length).toBeGreaterThan(50);
    const english = SOURCES.flatMap(userTexts)
      .map((f) => ({ ...f, words: englishWords(f.text) }))
      .filter((f) => f.words.length > 0)
      .map((f) => `${f.file}:${f.line}: ${f.words.join(' ')} ← ${JSON.stringify(f.text)}`);
    expect(english).toEqual([]);
  });
});
