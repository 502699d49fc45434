// A game on three discs without a playlist shows as one tile; starting it asks for the disc
// and starts the one chosen. The library index keeps one record per disc.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { libraryOf, fakeEmulator, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('multi-disc sets', { skip }, () => {
  let server;
  let browser;
  let emu;
  const files = {};

  before(async () => {
    const root = await tempDir();
    emu = await fakeEmulator(root);
    const roms = join(root, 'roms');
    await mkdir(roms);
    const names = ['Final Quest (USA) (Disc 1)', 'Final Quest (USA) (Disc 2)', 'Final Quest (USA) (Disc 3)', 'Lone Disc (USA) (Disc 1)', 'Other Game (USA)'];
    const extra = {};
    for (const name of names) {
      files[name] = join(roms, name + '.cue');
      await writeFile(files[name], 'FILE "x.bin" BINARY\n');
      extra[name] = { rom_name: name, file: files[name] };
    }
    // the scanner's titles drop the disc marks, so the three discs share one title
    const lib = libraryOf(names, extra);
    for (const g of lib.games) g.title = g.rom_name.replace(/ \(.*$/, '');
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false, system_overrides: { snes: { emulator: emu.path } } }, library: lib });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/launch']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('shows one tile for the set and starts the disc picked', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
    const tiles = await page.$$eval('.vgrid-tile', (els) => els.map((e) => e.querySelector('.tile-title').textContent + (e.querySelector('.tile-badge') ? ' [' + e.querySelector('.tile-badge').textContent + ']' : '')));
    assert.deepEqual(tiles, ['Final Quest [3 discs]', 'Lone Disc', 'Other Game']);
    assert.match(await page.textContent('.lib-count'), /^3 games/);

    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-discs [data-action="disc-1"]:focus');
    assert.deepEqual(await page.$$eval('.dialog-discs .dialog-actions .btn', (els) => els.map((e) => e.textContent)), ['Disc 1', 'Disc 2', 'Disc 3']);
    await page.click('.dialog-discs [data-action="disc-2"]');
    const args = await waitFor(() => emu.args(), 'the emulator to start');
    assert.equal(args[args.length - 1], files['Final Quest (USA) (Disc 2)']);
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    assert.equal(state.games.length, 5, 'the index is unchanged');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
