// Starting the interface: the boot screen says what it is loading, and a failed load offers
// Retry instead of a dead end.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes } from './support/lumetra.mjs';
import { openBrowser } from './support/browser.mjs';
import { libraryOf } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('boot', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    const library = libraryOf(['Alpha', 'Beta', 'Gamma']);
    server = await startLumetra({ config: { onboarded: true, scan_steam: false, home_shortcuts: [library.games[1].id] }, library });
    await requireRoutes(server, [['GET', '/api/session'], ['GET', '/api/library']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('says what it loads, and retries a failed load', async () => {
    const page = await browser.context.newPage();
    // the first answer is held back, then the connection fails; the second goes through
    let calls = 0;
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/session', async (route) => {
      calls += 1;
      if (calls === 1) {
        await held;
        await route.abort('connectionreset');
      } else {
        await route.continue();
      }
    });
    await page.goto(server.url + '/');
    await page.waitForSelector('#boot >> text=Loading your library');
    release();
    await page.waitForSelector('#boot [data-action="retry"]:focus');
    assert.match(await page.textContent('#boot'), /could not load your library/);
    await page.keyboard.press('Enter');
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(calls, 2);
    assert.equal(await page.$('#boot'), null);
    await page.close();
  });

  it('draws Home from the session while the library is on its way', async () => {
    const page = await browser.context.newPage();
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/library', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(server.url + '/');
    await page.waitForSelector('body[data-first-screen="true"]');
    // the pinned game is there; the rest of the library is not, and the page says it is not ready
    assert.deepEqual(await page.$$eval('[data-row="favorites"] .tile .tile-title', (els) => els.map((e) => e.textContent)), ['Beta']);
    assert.equal(await page.getAttribute('body', 'data-ready'), null);
    release();
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.evaluate(async () => (await import('/js/store.js')).store.games.length), 3);
    await page.close();
  });
});
