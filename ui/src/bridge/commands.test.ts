import { describe, expect, it } from 'vitest';
import { PAGE_COMMAND_ARGS } from './commands';

// The back end's command table, read as text. It lives with the commands, or with the bridge in
// older trees; the first place that has it wins.
const tables = import.meta.glob<string>(
  ['../../../src/commands/command_table.cpp', '../../../src/bridge/command_table.cpp'],
  { query: '?raw', import: 'default', eager: true },
);
const tableText = tables['../../../src/commands/command_table.cpp'] ?? tables['../../../src/bridge/command_table.cpp'];

interface BackEndArg {
  key: string;
  required: boolean;
}

/** The table's rows: each command's name and its argument keys, with whether each is required. */
function readTable(text: string): Map<string, BackEndArg[]> {
  const lists = new Map<string, BackEndArg[]>([['none', []]]);
  for (const [, name, body] of text.matchAll(/constexpr\s+ArgSpec\s+(\w+)\[\]\s*=\s*\{([\s\S]*?)\};/g)) {
    const args = [...body.matchAll(/\{\s*"(\w+)"\s*,\s*T::\w+\s*,\s*(req|opt)\s*\}/g)].map(([, key, need]) => ({
      key,
      required: need === 'req',
    }));
    lists.set(name, args);
  }
  const rows = new Map<string, BackEndArg[]>();
  for (const [, name, list] of text.matchAll(/\{\s*"(\w+)"\s*,\s*[SA]\s*,\s*(\w+)\s*,/g)) {
    const args = lists.get(list);
    if (!args) throw new Error(`command ${name} names an unknown argument list ${list}`);
    rows.set(name, args);
  }
  return rows;
}

describe("the page's commands against the back end's table", () => {
  const table = readTable(tableText ?? '');

  it('reads the whole table', () => {
    expect(tableText).toBeTypeOf('string');
    expect(table.size).toBe(46);
    expect(table.get('run_onboard')).toContainEqual({ key: 'installDaemon', required: true });
    expect(table.get('download_to_file')).toContainEqual({ key: 'sha256', required: false });
  });

  it.each(Object.entries(PAGE_COMMAND_ARGS))('%s: the name exists and the keys match', (name, pageArgs) => {
    const backEnd = table.get(name);
    expect(backEnd, `${name} is not a back-end command`).toBeDefined();
    const kinds = pageArgs as Record<string, 'required' | 'optional'>;
    expect(Object.keys(kinds).sort()).toEqual(backEnd!.map((a) => a.key).sort());
    for (const arg of backEnd!) {
      if (arg.required) expect(kinds[arg.key], `${name} must always send ${arg.key}`).toBe('required');
    }
  });
});

// The page's own sources (tests and test helpers aside), as text, keyed by their path under src/.
const sources = Object.entries(
  import.meta.glob<string>(
    ['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}', '!../testing/**', '!../**/*Testing.ts', '!../**/flowHarness.ts'],
    { query: '?raw', import: 'default', eager: true },
  ),
).map(([path, text]) => [path.replace(/^\.\//, 'bridge/').replace(/^\.\.\//, ''), text] as const);

describe('the one door', () => {
  const table = readTable(tableText ?? '');

  it('finds the page sources', () => {
    expect(sources.map(([path]) => path)).toEqual(
      expect.arrayContaining(['bridge/commands.ts', 'dashboard/gateway.ts', 'wizard/install.ts']),
    );
  });

  it('leaves calling `invoke` to bridge/commands and the shell operations', () => {
    const callers = sources.filter(([, text]) => /\binvoke\s*(<[^>]*>)?\s*\(/.test(text)).map(([path]) => path);
    expect(callers.sort()).toEqual(['bridge/bridge.ts', 'bridge/commands.ts', 'shellops/index.ts']);
  });

  it('names the back-end commands in bridge/commands only', () => {
    const named = sources.flatMap(([path, text]) =>
      [...text.matchAll(/['"](\w+)['"]/g)]
        .map(([, word]) => word)
        .filter((word) => word.includes('_') && table.has(word))
        .map((word) => `${path}: ${word}`),
    );
    expect(named.filter((line) => !line.startsWith('bridge/commands.ts:'))).toEqual([]);
  });
});
