// 20,000 games: the grid keeps only the rows in view in the page, jumps to the end and to a
// letter, and the search narrows the list to titles holding every word.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes } from './support/lumetra.mjs';
import { openBrowser, openApp, focused } from './support/browser.mjs';
import { bigLibrary, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;
const N = 20000;

describe('a library of 20,000 games', { skip }, () => {
  let server;
  let browser;
  let library;

  before(async () => {
    library = bigLibrary(N);
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, library });
    await requireRoutes(server, [['GET', '/api/state']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('renders only the tiles in view and reaches the last game', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
    assert.match(await page.textContent('.lib-count'), /^20,000 games/);
    const inPage = await page.$$eval('.vgrid-tile', (els) => els.length);
    assert.ok(inPage > 0 && inPage < 200, inPage + ' tiles in the page');

    // titles in natural order: numbers by their value
    const natural = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
    const sorted = library.games.map((g) => g.title).sort(natural.compare);
    assert.equal((await focused(page)).text, sorted[0]);
    await page.keyboard.press('End');
    await waitFor(async () => (await focused(page)).text === sorted[N - 1], 'the last tile to take focus');
    assert.ok(await page.$$eval('.vgrid-tile', (els) => els.length) < 200);

    // Walking up a few rows keeps focus on real, visible tiles.
    for (let i = 0; i < 5; i += 1) await page.keyboard.press('ArrowUp');
    const f = await focused(page);
    assert.match(f.cls, /vgrid-tile/);
    // the grid may still be scrolling towards the focused row
    const inView = () => page.$eval('.vgrid-tile:focus', (el) => {
      const r = el.getBoundingClientRect();
      const g = el.closest('.vgrid').getBoundingClientRect();
      return r.bottom > g.top && r.top < g.bottom;
    });
    await waitFor(inView, 'the focused tile to be in view');

    // A letter of the bar jumps to its first title.
    await page.click('.letter[data-letter="M"]');
    await waitFor(async () => (await focused(page)).text.startsWith('M'), 'the jump to M');
    assert.equal((await focused(page)).text, sorted.find((s) => s.startsWith('M')));

    // every word, in any order
    await page.fill('input[name="search"]', 'zephyr aqua');
    const both = (t) => /zephyr/i.test(t) && /aqua/i.test(t);
    await waitFor(() => page.$$eval('.vgrid-tile .tile-title', (els) => els.length > 0 && els.map((e) => e.textContent)).then((titles) => titles && titles.every(both)), 'the search');
    const expected = library.games.filter((g) => both(g.title)).length;
    assert.match(await page.textContent('.lib-count'), new RegExp('^' + expected.toLocaleString('en-US') + ' games? matching'));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
