// Counts and names as people read them: a set of discs counts once everywhere, big counts
// have thousands separators, titles keep their punctuation, and titles sort by the value of
// their numbers and Roman numerals.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { bigLibrary } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

const ROMS = {
  NES: ['Dr. Mario (USA).nes', 'Game 100 (USA).nes', 'Game 2 (USA).nes', 'Game 10 (USA).nes', 'Game 1000 (USA).nes',
    'Mr. Do! (USA).nes'],
  Genesis: ['M.U.S.H.A. (USA).md'],
  PS1: ['Final Fantasy IX (USA) (Disc 1).cue', 'Final Fantasy IX (USA) (Disc 2).cue', 'Final Fantasy IX (USA) (Disc 3).cue',
    'Final Fantasy VII (USA) (Disc 1).cue', 'Final Fantasy VII (USA) (Disc 2).cue', 'Final Fantasy (USA).cue'],
};

const titles = (page) => page.$$eval('.vgrid-tile', (els) => els.map((e) => e.querySelector('.tile-title').textContent));
const navCount = (page, route) => page.$eval('#sidebar [data-route="' + route + '"] .nav-count', (el) => el.textContent);

async function openLibrary(page, route) {
  await page.click('#sidebar [data-route="' + route + '"]');
  await page.waitForSelector('.library .vgrid-tile:focus');
}

describe('counts and names', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    const root = await tempDir();
    const folder = join(root, 'roms');
    for (const [system, files] of Object.entries(ROMS)) {
      await mkdir(join(folder, system), { recursive: true });
      for (const name of files) await writeFile(join(folder, system, name), name.endsWith('.cue') ? 'FILE "x.bin" BINARY\n' : Buffer.alloc(16 * 1024, 1));
    }
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false, rom_folders: [folder] } });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('keeps the punctuation of titles from file names, in the index and on screen', async () => {
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    const stored = state.games.map((g) => g.title).sort();
    for (const title of ['Dr. Mario', 'M.U.S.H.A.', 'Mr. Do!']) assert.ok(stored.includes(title), title + ' in ' + stored.join(', '));
    const page = await openApp(browser, server);
    await openLibrary(page, 'library:nes');
    assert.ok((await titles(page)).includes('Dr. Mario'));
    await openLibrary(page, 'library:genesis');
    assert.deepEqual(await titles(page), ['M.U.S.H.A.']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('sorts numbers and Roman numerals by their value', async () => {
    const page = await openApp(browser, server);
    await openLibrary(page, 'library:nes');
    assert.deepEqual(await titles(page), ['Dr. Mario', 'Game 2', 'Game 10', 'Game 100', 'Game 1000', 'Mr. Do!']);
    await openLibrary(page, 'library:psx');
    assert.deepEqual(await titles(page), ['Final Fantasy', 'Final Fantasy VII', 'Final Fantasy IX']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('counts a set of discs once, in the sidebar, the library and on Home', async () => {
    const page = await openApp(browser, server);
    assert.equal(await navCount(page, 'library:psx'), '3');
    assert.equal(await navCount(page, 'library'), '10');
    await openLibrary(page, 'library:psx');
    assert.match(await page.textContent('.lib-count'), /^3 games$/);
    await openLibrary(page, 'library');
    assert.match(await page.textContent('.lib-count'), /^10 games$/);
    await page.click('#sidebar [data-route="home"]');
    await page.waitForSelector('.home .system-card[data-system="psx"]');
    assert.equal(await page.textContent('.system-card[data-system="psx"] .system-card-count'), '3 games');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('big counts', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, library: bigLibrary(12345) });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('writes thousands with a separator', async () => {
    const page = await openApp(browser, server);
    assert.equal(await navCount(page, 'library'), '12,345');
    await openLibrary(page, 'library');
    assert.match(await page.textContent('.lib-count'), /^12,345 games$/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
