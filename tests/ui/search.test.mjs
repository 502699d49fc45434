// Searching the library: every word in any order, without regard to case, accents or
// punctuation, and catalogue titles ("Legend of Zelda, The") shown and found as said.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { waitFor, libraryOf } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

const TITLES = [
  'Legend of Zelda, The - A Link to the Past',
  'Pokémon - Red Version',
  'Pokémon - Blue Version',
  'Super Mario World',
  'Red Alert',
  'Zelda II',
];

describe('search', { skip }, () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, library: libraryOf(TITLES) });
    await requireRoutes(server, [['GET', '/api/state']]);
    browser = await openBrowser();
    page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
  });

  after(async () => {
    if (page) await page.close();
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const shown = () => page.$$eval('.vgrid-tile .tile-title', (els) => els.map((e) => e.textContent).sort());

  it('shows catalogue titles with the article in front', async () => {
    assert.ok((await shown()).includes('The Legend of Zelda - A Link to the Past'));
    assert.ok(!(await shown()).some((t) => t.includes(', The')));
  });

  const CASES = [
    ['zelda link', ['The Legend of Zelda - A Link to the Past']],
    ['link ZELDA', ['The Legend of Zelda - A Link to the Past']],
    ['the legend', ['The Legend of Zelda - A Link to the Past']],
    ['legend of zelda, the', ['The Legend of Zelda - A Link to the Past']],
    ['pokemon red', ['Pokémon - Red Version']],
    ['POKÉMON', ['Pokémon - Blue Version', 'Pokémon - Red Version']],
    ['red', ['Pokémon - Red Version', 'Red Alert']],
    ['mario, world!', ['Super Mario World']],
    ['zelda', ['The Legend of Zelda - A Link to the Past', 'Zelda II']],
  ];
  for (const [query, expected] of CASES) {
    it('finds ' + JSON.stringify(query), async () => {
      await page.fill('input[name="search"]', query);
      await waitFor(async () => JSON.stringify(await shown()) === JSON.stringify(expected), 'the results of ' + query)
        .catch(async () => assert.deepEqual(await shown(), expected));
    });
  }

  it('finds nothing when one word is missing', async () => {
    await page.fill('input[name="search"]', 'zelda mario');
    await page.waitForSelector('.lib-empty:not([hidden])');
    assert.deepEqual(page.errors, []);
  });

  it('clears the filter with Back before leaving the grid, keeping the game in focus', async () => {
    await page.fill('input[name="search"]', 'zelda link');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.vgrid-tile:focus >> text=The Legend of Zelda');
    await page.keyboard.press('Escape');
    await waitFor(async () => (await shown()).length === TITLES.length, 'the whole list');
    assert.equal(await page.inputValue('input[name="search"]'), '');
    assert.match(await page.textContent('.vgrid-tile:focus'), /The Legend of Zelda/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#sidebar .nav-item:focus');
  });

  it('keeps the search box in place while the sort changes, with its ring round the capsule', async () => {
    const x = () => page.$eval('label.search', (el) => Math.round(el.getBoundingClientRect().left));
    const start = await x();
    const seen = [];
    for (let i = 0; i < 6; i += 1) {
      await page.click('.lib-tools .choice');
      seen.push(await x());
    }
    assert.deepEqual(seen, seen.map(() => start));
    await page.focus('input[name="search"]');
    const ring = await page.evaluate(() => ({
      capsule: getComputedStyle(document.querySelector('label.search')).boxShadow,
      input: getComputedStyle(document.querySelector('input[name="search"]')).boxShadow,
    }));
    assert.notEqual(ring.capsule, 'none');
    assert.equal(ring.input, 'none');
    assert.deepEqual(page.errors, []);
  });
});
