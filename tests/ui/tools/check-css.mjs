// Rejects CSS that Chromium 102 (Qt WebEngine 6.4) would drop or misread: nesting, :has(),
// container queries and other later additions. Usage: node check-css.mjs <folder or file>...
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

// [pattern, what it is, Chromium version that brought it]
const NEWER = [
  [/:has\(/, ':has()', 105],
  [/@container\b/, 'container queries', 105],
  [/\bcontainer(-type|-name)?\s*:/, 'container properties', 105],
  [/\b\d*\.?\d+(cq[whib]|cqmin|cqmax)\b/, 'container query units', 105],
  [/\b\d*\.?\d+(dv|sv|lv)(h|w|min|max|i|b)\b/, 'dynamic viewport units', 108],
  [/\bcolor-mix\(/, 'color-mix()', 111],
  [/\b(oklch|oklab|lch|lab)\(/, 'new colour functions', 111],
  [/@scope\b/, '@scope', 118],
  [/@starting-style\b/, '@starting-style', 117],
  [/\btext-wrap\s*:/, 'text-wrap', 114],
  [/\bsubgrid\b/, 'subgrid', 117],
  [/\banchor-name\s*:|\bposition-anchor\s*:|\banchor\(/, 'anchor positioning', 125],
  [/\bfield-sizing\s*:/, 'field-sizing', 123],
  [/:user-(valid|invalid)\b/, ':user-valid', 119],
  [/\b\d*\.?\d+r?lh\b/, 'lh units', 109],
  [/\blight-dark\(/, 'light-dark()', 123],
  [/\binitial-letter\s*:/, 'initial-letter', 110],
  [/\bhyphenate-character\s*:/, 'hyphenate-character', 106],
  [/\boverflow(-[xy])?\s*:\s*overlay\b/, 'overflow: overlay (dropped)', 114],
  [/\bview-transition-name\s*:/, 'view transitions', 111],
  [/\bscroll-timeline|animation-timeline\s*:/, 'scroll-driven animations', 115],
  [/:nth-child\([^)]*\bof\b/, ':nth-child(... of S)', 111],
];

function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, (m) => m.replace(/[^\n]/g, ' '));
}

function stripStrings(text) {
  return text.replace(/"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'/g, (m) => '"' + ' '.repeat(Math.max(0, m.length - 2)) + '"');
}

// A rule block that opens another block is nesting, unless the outer one is an at-rule that
// holds rules (@media, @supports, @keyframes, @layer, @font-face...).
function nestingErrors(text) {
  const errors = [];
  const stack = [];
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '{') {
      const prelude = text.slice(start, i).trim();
      const isAt = prelude.startsWith('@');
      const parent = stack[stack.length - 1];
      if (parent && parent.kind === 'rule') {
        errors.push({ index: i, what: 'nested rule "' + prelude.split('\n').pop().trim() + '"' });
      }
      const holdsRules = isAt && /^@(media|supports|layer|document|-webkit-keyframes|keyframes)\b/.test(prelude);
      let kind = 'rule';
      if (holdsRules) kind = /keyframes/.test(prelude) ? 'keyframes' : 'group';
      else if (isAt) kind = 'atblock';
      else if (parent && parent.kind === 'keyframes') kind = 'frame';
      stack.push({ kind });
      start = i + 1;
    } else if (c === '}') {
      stack.pop();
      start = i + 1;
    } else if (c === ';') {
      start = i + 1;
    }
  }
  if (stack.length) errors.push({ index: text.length - 1, what: 'unbalanced braces' });
  return errors;
}

export function checkCss(source) {
  const text = stripStrings(stripComments(source));
  const lineOf = (index) => text.slice(0, index).split('\n').length;
  const errors = nestingErrors(text).map((e) => ({ line: lineOf(e.index), message: e.what + ' (CSS nesting, Chromium 112)' }));
  text.split('\n').forEach((line, i) => {
    for (const [pattern, what, version] of NEWER) {
      if (pattern.test(line)) errors.push({ line: i + 1, message: what + ' (Chromium ' + version + ')' });
    }
  });
  return errors.sort((a, b) => a.line - b.line);
}

function cssFiles(path) {
  if (statSync(path).isDirectory()) return readdirSync(path).flatMap((name) => cssFiles(join(path, name)));
  return path.endsWith('.css') ? [path] : [];
}

if (import.meta.url === 'file://' + process.argv[1]) {
  let failed = 0;
  const files = process.argv.slice(2).flatMap(cssFiles);
  for (const file of files) {
    for (const e of checkCss(readFileSync(file, 'utf8'))) {
      console.error(file + ':' + e.line + ': ' + e.message + ' is newer than Chromium 102');
      failed += 1;
    }
  }
  if (failed) process.exit(1);
  console.log('css: ' + files.length + ' files fit Chromium 102');
}
