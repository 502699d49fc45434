// A game pad alone: D-pad and A reach a game and start it, X opens details, B goes back,
// Start opens the sidebar, the bumpers switch systems and Y opens the settings.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD, focused } from './support/browser.mjs';
import { makeRoms, fakeEmulator, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('game pad', { skip }, () => {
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
      config: { onboarded: true, scan_steam: false, rom_folders: [roms], system_overrides: { nes: { emulator: emu.path } } },
    });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/launch']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('drives the whole way from Home to a running game', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await padPress(page, PAD.START);
    assert.match((await focused(page)).cls, /nav-item/);
    await padPress(page, PAD.B);
    assert.doesNotMatch((await focused(page)).cls, /nav-item/, 'B leaves the sidebar');

    // Bumpers walk Home → All games → NES.
    await padPress(page, PAD.RB);
    await page.waitForSelector('.library .lib-title >> text=All games');
    await padPress(page, PAD.RB);
    await page.waitForSelector('.library .lib-title >> text=Nintendo Entertainment System');
    await padPress(page, PAD.LB);
    await page.waitForSelector('.library .lib-title >> text=All games');
    await padPress(page, PAD.RB);
    await page.waitForSelector('.library .vgrid-tile:focus');

    await padPress(page, PAD.RIGHT);
    assert.match((await focused(page)).text, /Beta Racer/);
    await padPress(page, PAD.X);
    await page.waitForSelector('.details [data-action="play"]:focus');
    await padPress(page, PAD.B);
    await page.waitForSelector('.library .vgrid-tile:focus');
    await padPress(page, PAD.LEFT);
    assert.match((await focused(page)).text, /Alpha Quest/);
    await padPress(page, PAD.A);
    const args = await waitFor(() => emu.args(), 'the emulator to start');
    assert.equal(args[args.length - 1], join(roms, 'NES', 'Alpha Quest (USA).nes'));

    await padPress(page, PAD.Y);
    await page.waitForSelector('.settings .settings-tab:focus');
    await padPress(page, PAD.B);
    await page.waitForSelector('.library .vgrid-tile:focus');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('types into a text field with the on-screen keyboard', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.focus('input[name="search"]');
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-osk .osk-key[data-key="q"]:focus');
    for (let i = 0; i < 3; i += 1) await padPress(page, PAD.RIGHT);
    await padPress(page, PAD.A);
    await padPress(page, PAD.X);
    await padPress(page, PAD.A);
    assert.equal(await page.textContent('.osk-text'), 'r');
    await padPress(page, PAD.START);
    await page.waitForSelector('.dialog-osk', { state: 'detached' });
    assert.equal(await page.inputValue('input[name="search"]'), 'r');
    await waitFor(() => page.$$eval('.vgrid-tile', (els) => els.length === 1), 'the filter');
    assert.match(await page.textContent('.vgrid-tile .tile-title'), /Beta Racer/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('follows menu bindings changed in the configuration', async () => {
    // confirm on Y (3) and details on A (0)
    await fetch(server.url + '/api/config', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ controls: { menu: { confirm: 3, details: 0, settings: 2 } } }),
    });
    const page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await padPress(page, 0);
    await page.waitForSelector('.details [data-action="play"]:focus');
    await page.close();
    await fetch(server.url + '/api/config', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ controls: { menu: {} } }),
    });
  });
});
