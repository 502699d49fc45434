// The first key press: the hint bar switches to key names at once, and the sound context is
// not made inside the key handler (making it stalls the first move).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { libraryOf, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

// Marks AudioContext construction as inside or outside a key handler.
const WATCH_AUDIO = `(() => {
  window.__inKey = false;
  window.__contexts = [];
  window.addEventListener('keydown', () => {
    window.__inKey = true;
    setTimeout(() => { window.__inKey = false; }, 0);
  }, true);
  const Original = window.AudioContext;
  window.AudioContext = class extends Original {
    constructor(...args) {
      super(...args);
      window.__contexts.push(window.__inKey ? 'in key handler' : 'later');
    }
  };
})();`;

describe('first input', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, library: libraryOf(['Alpha', 'Beta']) });
    await requireRoutes(server, [['GET', '/api/state']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('shows key names in the hint bar from the first key press', async () => {
    const page = await openApp(browser, server);
    assert.equal(await page.textContent('.hint[data-hint="confirm"] .glyph'), 'A');
    // a key that moves nothing
    await page.keyboard.press('Shift');
    await page.waitForSelector('.hint[data-hint="confirm"] .glyph >> text=Enter');
    assert.equal(await page.textContent('.hint[data-hint="back"] .glyph'), 'Esc');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('makes the sound context after the first key press, not inside it', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(WATCH_AUDIO);
    await page.goto(server.url + '/');
    await page.waitForSelector('body[data-ready="true"]');
    await page.keyboard.press('ArrowDown');
    await waitFor(() => page.evaluate(() => window.__contexts.length > 0), 'the sound context');
    assert.deepEqual(await page.evaluate(() => window.__contexts), ['later']);
    await page.close();
  });
});
