// The CSS check that keeps the interface within Chromium 102.
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { checkCss } from './tools/check-css.mjs';

it('accepts plain rules, media and keyframe blocks', () => {
  const css = `
    .a, .b > .c:focus-visible { color: red; inset: 0; aspect-ratio: 3 / 4; }
    @media (max-width: 900px) { .a { display: none; } @supports (gap: 1rem) { .b { gap: 1rem; } } }
    @keyframes spin { from { transform: rotate(0); } to { transform: rotate(1turn); } }
    .d::after { content: "{ not a block }"; } /* .x { .y { } } */
  `;
  assert.deepEqual(checkCss(css), []);
});

it('rejects features newer than Chromium 102, with their line', () => {
  const cases = [
    ['.a { color: red;\n  .b { color: blue; } }', /nested rule/],
    ['.a { &:hover { color: blue; } }', /nested rule/],
    ['.card:has(img) { padding: 0; }', /:has\(\)/],
    ['@container side (min-width: 400px) { .a { margin: 0; } }', /container queries/],
    ['.a { container-type: inline-size; }', /container properties/],
    ['.a { height: 100dvh; }', /dynamic viewport units/],
    ['.a { color: color-mix(in srgb, red, blue); }', /color-mix/],
    ['.a { text-wrap: balance; }', /text-wrap/],
    ['.a { grid-template-rows: subgrid; }', /subgrid/],
  ];
  for (const [css, pattern] of cases) {
    const errors = checkCss(css);
    assert.ok(errors.some((e) => pattern.test(e.message)), css + ' → ' + JSON.stringify(errors));
  }
  assert.equal(checkCss('\n\n.x:has(.y) {}')[0].line, 3);
});
