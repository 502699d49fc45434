// Covers and captions in the grid: landscape box art shows whole on a blurred fill, portrait
// art fills its frame, the focused tile shows its whole title, and at 720p the second row's
// captions are in view above the hint bar.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { libraryOf, png, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

const LONG = 'An Extraordinarily Long Adventure Title That Never Seems to End - Special Edition';
const TITLES = ['Aa Wide Box', 'Ab Tall Box', 'Ac ' + LONG].concat(Array.from({ length: 21 }, (_, i) => 'Game ' + String(i + 10)));

describe('covers and captions', { skip }, () => {
  let server;
  let browser;
  let page;
  let lib;

  before(async () => {
    const root = await tempDir();
    const boxart = join(root, 'appdata', 'Lumetra', 'cache', 'boxart');
    await mkdir(boxart, { recursive: true });
    lib = libraryOf(TITLES);
    const [wide, tall] = lib.games;
    await writeFile(join(boxart, wide.id + '.png'), png(400, 280));
    await writeFile(join(boxart, tall.id + '.png'), png(300, 420, [40, 90, 200]));
    wide.boxart = join(boxart, wide.id + '.png');
    tall.boxart = join(boxart, tall.id + '.png');
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false }, library: lib });
    await requireRoutes(server, [['GET', '/api/state']]);
    browser = await openBrowser({ viewport: { width: 1280, height: 720 } });
    page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
  });

  after(async () => {
    if (page) await page.close();
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('fits landscape art whole on a blurred fill and lets portrait art fill the frame', async () => {
    const [wide, tall] = lib.games;
    await page.waitForSelector('.tile[data-id="' + wide.id + '"] .cover.has-art');
    await page.waitForSelector('.tile[data-id="' + tall.id + '"] .cover.has-art');
    const look = (id) => page.$eval('.tile[data-id="' + id + '"] .cover', (el) => ({
      fit: getComputedStyle(el.querySelector('.cover-img')).objectFit,
      fill: getComputedStyle(el, '::before').backgroundImage,
    }));
    const w = await look(wide.id);
    assert.equal(w.fit, 'contain');
    assert.match(w.fill, /url\(.*boxart/);
    const t = await look(tall.id);
    assert.equal(t.fit, 'cover');
    assert.equal(t.fill, 'none');
  });

  it('shows the whole title of the focused tile', async () => {
    const id = lib.games[2].id;
    await page.focus('.tile[data-id="' + id + '"]');
    const caption = await page.$eval('.tile[data-id="' + id + '"] .tile-title', (el) => ({
      cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1,
      lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
      text: el.textContent,
    }));
    assert.equal(caption.text, 'Ac ' + LONG);
    assert.equal(caption.cut, false);
    assert.ok(caption.lines > 1, 'the caption wraps');
  });

  it('keeps the second row with its captions in view at 720p', async () => {
    await page.keyboard.press('Home');
    await waitFor(() => page.evaluate(() => document.querySelector('.vgrid').scrollTop === 0), 'the grid at the top');
    const fit = await page.evaluate(() => {
      const grid = document.querySelector('.vgrid');
      const tiles = Array.from(grid.querySelectorAll('.vgrid-tile'));
      const firstTop = tiles[0].getBoundingClientRect().top;
      const second = tiles.filter((t) => t.getBoundingClientRect().top > firstTop + 10);
      const rowTop = Math.min(...second.map((t) => t.getBoundingClientRect().top));
      const row = second.filter((t) => t.getBoundingClientRect().top === rowTop);
      const bottom = Math.max(...row.map((t) => t.querySelector('.tile-title').getBoundingClientRect().bottom));
      return { bottom, grid: grid.getBoundingClientRect().bottom, hints: document.getElementById('hints').getBoundingClientRect().top };
    });
    assert.ok(fit.bottom <= fit.grid && fit.bottom <= fit.hints, JSON.stringify(fit));
    assert.deepEqual(page.errors, []);
  });
});
