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
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, library: libraryOf(['Alpha', 'Beta']) });
    await requireRoutes(server, [['GET', '/api/state']]);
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
    await page.route('**/api/state', async (route) => {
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
});
