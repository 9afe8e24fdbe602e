// The page's lint: the recommended sets of ESLint, typescript-eslint, import-x and React's hook
// rules, plus the import rules that keep the page's folders apart (below). `npm run lint`.
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import { flatConfigs as importX } from 'eslint-plugin-import-x';
import { configs as reactHooks } from 'eslint-plugin-react-hooks';
import globals from 'globals';
import { defineConfig } from 'eslint/config';
import { configs as typescript } from 'typescript-eslint';

// The folders of ui/src, in three kinds:
// - the frame that composes the page: main.tsx, shell/ (the top component) and frame/ (layout,
//   routes, start-up, exit). It may import everything below it.
// - features, one screen or flow each. A feature imports its own folder and the shared rooms, never
//   another feature nor the frame: what two features need lives in a shared room.
// - shared rooms, used by the features and the frame: bridge/ (the one door to the back end),
//   shellops/ (the shell's own operations), state/ (the page-wide store and stored settings),
//   settings.ts (the shell's injected settings), platform/, reporting/ (usage events), shared/
//   (views and helpers several features use) and testing/ (test helpers). They import no feature
//   and not the frame.
const FRAME = ['./src/main.tsx', './src/shell', './src/frame'];
const FEATURES = ['dashboard', 'home', 'unlinked', 'upgrade', 'wizard'];
const SHARED = [
  './src/bridge',
  './src/platform',
  './src/reporting',
  './src/settings.ts',
  './src/shared',
  './src/shellops',
  './src/state',
  './src/testing',
];

const featureZones = FEATURES.map((feature) => ({
  target: `./src/${feature}`,
  from: [...FRAME, ...FEATURES.filter((other) => other !== feature).map((other) => `./src/${other}`)],
  message: 'A feature imports only its own folder and the shared rooms; move what two features share to one.',
}));
const sharedZones = SHARED.map((room) => ({
  target: room,
  from: [...FRAME, ...FEATURES.map((feature) => `./src/${feature}`)],
  message: 'A shared room imports no feature and not the frame.',
}));

export default defineConfig(
  { ignores: ['dist/', 'node_modules/', 'artwork/'] },
  js.configs.recommended,
  typescript.recommended,
  importX.recommended,
  importX.typescript,
  reactHooks['recommended-latest'],
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.browser } },
    settings: { 'import-x/resolver-next': [createTypeScriptImportResolver()] },
    rules: {
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'import-x/no-restricted-paths': ['error', { zones: [...featureZones, ...sharedZones] }],
    },
  },
  {
    files: ['*.config.{js,ts}'],
    languageOptions: { globals: { ...globals.node } },
  },
);
