// Covers and details arrive by themselves, against fake art services: after a rescan the box
// art is found in the background with its progress in the top bar (and can be cancelled),
// tiles take their covers without losing the focus, and details load IGDB's facts.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { makeRoms, fakeArtServices, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

const GAME = {
  id: 1, name: 'Alpha Quest', first_release_date: 631152000, summary: 'A quest of the first letter.',
  genres: [{ name: 'Adventure' }, { name: 'Puzzle' }], game_modes: [{ name: 'Single player' }],
  multiplayer_modes: [{ offlinemax: 2 }], videos: [{ video_id: 'trailer123' }],
  screenshots: [{ image_id: 'shot1' }, { image_id: 'shot2' }], cover: { image_id: 'cover1' },
};

async function lumetraWithArt(art) {
  const root = await tempDir();
  const roms = await makeRoms(root);
  const server = await startLumetra({ root, env: art.env, config: { onboarded: true, scan_steam: false, rom_folders: [roms] } });
  await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/scrape'], ['GET', '/api/scrape_status'],
    ['POST', '/api/scrape_cancel'], ['GET', '/api/boxart_ids']]);
  return server;
}

describe('art that arrives', { skip }, () => {
  let browser;
  const stops = [];

  before(async () => {
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    for (const stop of stops.reverse()) await stop();
  });

  it('finds covers after a rescan and shows them in place, with progress', async () => {
    const art = await fakeArtServices({ hold: true });
    stops.push(() => art.close());
    const server = await lumetraWithArt(art);
    stops.push(() => server.stop());
    const page = await openApp(browser, server);
    await page.keyboard.press('s');
    await page.waitForSelector('.settings-tab:focus');
    await page.click('[data-action="rescan"]');
    await page.waitForSelector('#tasks:not([hidden]) >> text=/Finding covers \\d+\\/4/');

    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('ArrowRight');
    const focusedId = await page.evaluate(() => document.activeElement.dataset.id);
    assert.equal(await page.$('.vgrid-tile .cover.has-art'), null);
    art.release();
    await waitFor(() => page.$$eval('.vgrid-tile .cover.has-art', (els) => els.length === 4), 'the covers to land', 400);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), focusedId, 'the focus stays');
    await page.waitForSelector('#tasks', { state: 'hidden' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('stops finding covers on Cancel', async () => {
    const art = await fakeArtServices({ hold: true });
    stops.push(() => art.close());
    const server = await lumetraWithArt(art);
    stops.push(() => server.stop());
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    const scrape = fetch(server.url + '/api/scrape', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).then((r) => r.json());
    const page = await openApp(browser, server);
    await page.waitForSelector('#tasks:not([hidden]) [data-action="cancel-covers"]');
    await page.click('#tasks [data-action="cancel-covers"]');
    art.release();
    const result = await scrape;
    assert.ok(result.fetched < 4, JSON.stringify(result));
    const status = await fetch(server.url + '/api/scrape_status').then((r) => r.json());
    assert.equal(status.cancelled, true);
    await page.waitForSelector('#tasks', { state: 'hidden' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('loads a game\'s details with a loading state first', async () => {
    const art = await fakeArtServices({ game: GAME, metaDelay: 600 });
    stops.push(() => art.close());
    const server = await lumetraWithArt(art);
    stops.push(() => server.stop());
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('i');
    await page.waitForSelector('.details-meta[aria-busy="true"] >> text=Loading details');
    await page.waitForSelector('.details-meta:not([aria-busy]) [data-meta="date"]');
    assert.match(await page.textContent('[data-meta="genres"]'), /Adventure, Puzzle/);
    assert.match(await page.textContent('[data-meta="players"]'), /Up to 2 players/);
    assert.match(await page.textContent('.meta-summary'), /quest of the first letter/);
    assert.equal(await page.$$eval('.meta-shot', (els) => els.length), 2);
    assert.match(await page.getAttribute('.meta-trailer', 'href'), /trailer123/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
