// The library from a scanned ROM folder: it shows the games, the keyboard reaches one and
// starts it in the (fake) emulator, details count the launch, pins reach Home, and a failed
// launch says why.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, readConfig, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, focused } from './support/browser.mjs';
import { makeRoms, fakeEmulator, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('library', { skip }, () => {
  let server;
  let browser;
  let emu;
  let roms;

  before(async () => {
    const root = await tempDir();
    roms = await makeRoms(root);
    emu = await fakeEmulator(root);
    server = await startLumetra({
      root,
      config: {
        onboarded: true,
        scan_steam: false,
        rom_folders: [roms],
        system_overrides: { nes: { emulator: emu.path }, gba: { emulator: emu.path } },
      },
    });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/launch'], ['POST', '/api/shortcut']]);
    {
      const res = await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      assert.equal(res.status, 200);
    }
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('lists every system and game of the scanned folder', async () => {
    const page = await openApp(browser, server);
    const nav = await page.$$eval('#sidebar .nav-item', (items) => items.map((i) => i.dataset.route + '=' + (i.querySelector('.nav-count') || {}).textContent));
    assert.ok(nav.includes('library:nes=2'), nav.join(' '));
    assert.ok(nav.includes('library:snes=1'), nav.join(' '));
    assert.ok(nav.includes('library:gba=1'), nav.join(' '));
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile');
    const titles = await page.$$eval('.vgrid-tile .tile-title', (els) => els.map((e) => e.textContent));
    assert.deepEqual(titles, ['Alpha Quest', 'Beta Racer', 'Chrono Test', 'Delta Run']);

    await page.fill('input[name="search"]', 'ra');
    await waitFor(() => page.$$eval('.vgrid-tile', (els) => els.length === 1), 'the filter');
    assert.equal(await page.textContent('.vgrid-tile .tile-title'), 'Beta Racer');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('reaches a game with the keyboard alone and starts it', async () => {
    const page = await openApp(browser, server);
    await page.keyboard.press('ArrowLeft');
    let f = await focused(page);
    assert.match(f.cls, /nav-item/, 'Left from Home opens the sidebar');
    for (let i = 0; i < 8 && !(await page.evaluate(() => document.activeElement.dataset.route === 'library:nes')); i += 1) {
      await page.keyboard.press('ArrowDown');
    }
    await page.keyboard.press('Enter');
    await page.waitForSelector('.library .vgrid-tile:focus');
    await page.keyboard.press('ArrowRight');
    f = await focused(page);
    assert.match(f.text, /Beta Racer/);
    await page.keyboard.press('Enter');

    const args = await waitFor(() => emu.args(), 'the emulator to start');
    assert.equal(args[args.length - 1], join(roms, 'NES', 'Beta Racer (Europe).nes'));
    await page.waitForSelector('.toast-ok >> text=Starting Beta Racer');

    // Details count the launch, and Back returns to the same tile.
    await page.keyboard.press('i');
    await page.waitForSelector('.details [data-action="play"]:focus');
    assert.equal(await page.textContent('[data-stat="count"] .stat-value'), '1');
    const config = await readConfig(server);
    assert.equal(config.play_count[f.id], 1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.library .vgrid-tile:focus');
    assert.match((await focused(page)).text, /Beta Racer/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('adds a game to Favorites from its details: Home, the sidebar and the library filter show it', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('i');
    await page.waitForSelector('[data-action="favorite"]');
    await page.click('[data-action="favorite"]');
    await page.waitForSelector('[data-action="favorite"] >> text=Remove from Favorites');
    const config = await readConfig(server);
    assert.equal(config.home_shortcuts.length, 1);
    const favorite = config.home_shortcuts[0];
    await page.waitForSelector('#sidebar [data-route="favorites"] .nav-count >> text=1');
    await page.click('#sidebar [data-route="favorites"]');
    await page.waitForSelector('.library .vgrid-tile:focus');
    assert.deepEqual(await page.$$eval('.vgrid-tile', (els) => els.map((e) => e.dataset.id)), [favorite]);
    // the same filter in a system's library, switched off again
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.click('[data-action="filter-favorites"]');
    await waitFor(() => page.$$eval('.vgrid-tile', (els) => els.length === 1), 'the favourites filter');
    await page.click('[data-action="filter-favorites"]');
    await waitFor(() => page.$$eval('.vgrid-tile', (els) => els.length === 2), 'the whole system');
    await page.click('#sidebar [data-route="home"]');
    await page.waitForSelector('[data-row="favorites"] .tile[data-id="' + favorite + '"]');
    // the launch of the test before is the continue card
    assert.match(await page.textContent('.hero'), /Beta Racer/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('shows why a game cannot start', async () => {
    await rm(join(roms, 'GBA', 'Delta Run.gba'));
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:gba"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-error');
    assert.match(await page.textContent('.dialog-error .dialog-message'), /ROM missing: .*Delta Run\.gba/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.match((await focused(page)).text, /Delta Run/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
