// Lint for the web interface: it runs in Qt WebEngine 6.4 (Chromium 102), so syntax stops at
// ES2022 and eslint-plugin-compat checks browser APIs against the browserslist in package.json.
import js from '@eslint/js';
import compat from 'eslint-plugin-compat';
import globals from 'globals';

export default [
  { ignores: ['node_modules/**', 'build*/**', 'tests/ui/.artifacts/**'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    ...compat.configs['flat/recommended'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    settings: { lintAllEsApis: true },
    rules: {
      ...compat.configs['flat/recommended'].rules,
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      // Built-ins newer than Chromium 102 that the compat data does not list.
      'no-restricted-properties': ['error',
        ...[['AbortSignal', 'timeout'], ['AbortSignal', 'any'], ['Object', 'groupBy'], ['Map', 'groupBy'],
          ['Array', 'fromAsync'], ['Promise', 'withResolvers'], ['Set', 'union']]
          .map(([object, property]) => ({ object, property, message: 'newer than Chromium 102' })),
        ...['toSorted', 'toReversed', 'toSpliced', 'isWellFormed', 'toWellFormed', 'union',
          'intersection', 'symmetricDifference', 'isSubsetOf', 'transfer']
          .map((property) => ({ property, message: 'newer than Chromium 102' }))],
      'no-restricted-globals': ['error', 'Iterator', 'URLPattern', 'Float16Array'],
    },
  },
  {
    files: ['tests/ui/**/*.mjs', 'eslint.config.js'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      // page.evaluate callbacks run in the browser
      globals: { ...globals.node, ...globals.browser },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
    },
  },
];
