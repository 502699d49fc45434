// Home with every row present: the pad walks down through the rows in order, and a launch
// from Home keeps the focus on the game that was started.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, focused } from './support/browser.mjs';
import { makeRoms, fakeEmulator, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

const post = (server, path, body) => fetch(server.url + path, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}),
}).then((r) => r.json());

describe('home', { skip }, () => {
  let server;
  let browser;
  let emu;
  const ids = {};

  before(async () => {
    const root = await tempDir();
    const roms = await makeRoms(root);
    emu = await fakeEmulator(root);
    server = await startLumetra({
      root,
      config: {
        onboarded: true, scan_steam: false, rom_folders: [roms],
        system_overrides: { nes: { emulator: emu.path }, snes: { emulator: emu.path }, gba: { emulator: emu.path } },
      },
    });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/config'], ['POST', '/api/launch']]);
    await post(server, '/api/scan');
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    for (const g of state.games) ids[g.title] = g.id;
    const now = Math.floor(Date.now() / 1000);
    await post(server, '/api/config', {
      home_shortcuts: [ids['Alpha Quest']],
      last_played: { [ids['Chrono Test']]: now - 60, [ids['Beta Racer']]: now - 3600 },
    });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const rowOf = (page) => page.evaluate(() => {
    const el = document.activeElement;
    const row = el && el.closest('[data-row]');
    return row ? row.dataset.row : el && el.closest('.hero') ? 'hero' : '';
  });

  it('walks down from the hero through every row in order', async () => {
    const page = await openApp(browser, server);
    await page.waitForSelector('.hero [data-autofocus]:focus');
    const rows = [await rowOf(page)];
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('ArrowDown');
      rows.push(await rowOf(page));
    }
    assert.deepEqual(rows, ['hero', 'favorites', 'recent', 'added', 'systems']);
    // and back up the same way
    for (let i = 0; i < 4; i += 1) await page.keyboard.press('ArrowUp');
    assert.equal(await rowOf(page), 'hero');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('keeps the focus on the game started from a row', async () => {
    const page = await openApp(browser, server);
    await page.focus('[data-row="recent"] .tile[data-id="' + ids['Beta Racer'] + '"]');
    await page.keyboard.press('Enter');
    await waitFor(() => emu.args(), 'the emulator to start');
    // the started game moves to the hero; the focus follows it
    await page.waitForSelector('.hero-title >> text=Beta Racer');
    await waitFor(async () => (await focused(page)).id === ids['Beta Racer'], 'the focus to stay on Beta Racer');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
