// Every screen opens without a console error and has a way back; Media is a placeholder.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, focused } from './support/browser.mjs';
import { makeRoms } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('every screen', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    const root = await tempDir();
    const roms = await makeRoms(root);
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false, rom_folders: [roms] } });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['GET', '/api/systems']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('opens home, libraries, details, settings and media cleanly, and Escape always leads back', async () => {
    const page = await openApp(browser, server);
    const routes = await page.$$eval('#sidebar .nav-item', (items) => items.map((i) => i.dataset.route));
    for (const route of routes) {
      await page.click('#sidebar [data-route="' + route + '"]');
      await page.waitForSelector('#screen .screen');
      if (route.startsWith('library')) {
        await page.waitForSelector('.vgrid-tile:focus');
        await page.keyboard.press('i');
        await page.waitForSelector('.details');
        await page.keyboard.press('Escape');
        await page.waitForSelector('.library');
      }
      if (route === 'settings') {
        for (const tab of await page.$$eval('.settings-tab', (els) => els.map((e) => e.dataset.section))) {
          await page.click('.settings-tab[data-section="' + tab + '"]');
          await page.waitForSelector('.settings-pane .settings-block');
        }
      }
      // Escape goes back or to the sidebar, and from the sidebar home: never a dead end.
      for (let i = 0; i < 4; i += 1) await page.keyboard.press('Escape');
      await page.waitForSelector('.home');
      assert.ok(await focused(page));
    }
    await page.click('#sidebar [data-route="media"]');
    await page.waitForSelector('.media >> text=Back to Home');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.home');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('serves an overlay page that stays transparent', async () => {
    const res = await fetch(server.url + '/overlay.html');
    assert.equal(res.status, 200);
    assert.match(await res.text(), /background: transparent/);
  });
});
