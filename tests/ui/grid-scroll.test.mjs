// 100,000 games: a held Down keeps the focused tile on screen at every frame, from the
// keyboard's repeats and from a held pad button alike, and the page keys and the pad's triggers
// turn a page of rows at a time.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD } from './support/browser.mjs';
import { bigLibrary } from './support/fixtures.mjs';

const skip = binaryMissing() || false;
const N = 100000;
const HOLD_MS = 2000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Records, at every animation frame, whether the focused element is a grid tile lying wholly
// inside the grid's visible box; stopFrames() ends the watch and returns what it saw.
async function watchFrames(page) {
  await page.evaluate(() => {
    const seen = { frames: 0, outside: [], stop: false };
    window.__seen = seen;
    const check = (t) => {
      if (seen.stop) return;
      const el = document.activeElement;
      const grid = document.querySelector('.vgrid');
      const r = el.getBoundingClientRect();
      const g = grid.getBoundingClientRect();
      seen.frames += 1;
      const inside = el.classList.contains('vgrid-tile') && r.height > 0 &&
        r.top >= g.top - 1 && r.bottom <= g.bottom + 1 && r.bottom <= window.innerHeight + 1;
      if (!inside && seen.outside.length < 5) {
        seen.outside.push({ at: Math.round(t), tile: el.dataset.index, top: Math.round(r.top), bottom: Math.round(r.bottom), gridTop: Math.round(g.top), gridBottom: Math.round(g.bottom) });
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

async function stopFrames(page) {
  return page.evaluate(() => {
    window.__seen.stop = true;
    return window.__seen;
  });
}

const focusedIndex = (page) => page.evaluate(() => Number(document.activeElement.dataset.index));
const columns = (page) => page.evaluate(() => {
  const tops = Array.from(document.querySelectorAll('.vgrid-tile')).map((t) => t.getBoundingClientRect().top);
  return tops.filter((top) => top === Math.min(...tops)).length;
});

// Holding a key: the first press, then repeats about 30 times a second as a keyboard sends them.
async function holdKey(page, key, ms) {
  const end = Date.now() + ms;
  await page.keyboard.down(key);
  while (Date.now() < end) {
    await sleep(33);
    await page.keyboard.down(key);
  }
  await page.keyboard.up(key);
}

async function holdPad(page, button, ms) {
  await page.evaluate((i) => window.__hold(i, true), button);
  await sleep(ms);
  await page.evaluate((i) => window.__hold(i, false), button);
}

describe('a grid of 100,000 games', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, library: bigLibrary(N) });
    await requireRoutes(server, [['GET', '/api/state']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const holds = [
    ['the keyboard repeats Down', (page) => holdKey(page, 'ArrowDown', HOLD_MS)],
    ['the pad holds Down', (page) => holdPad(page, PAD.DOWN, HOLD_MS)],
  ];
  for (const [what, hold] of holds) {
    it('keeps the focused tile in view at every frame while ' + what, async () => {
      const page = await openApp(browser, server, { gamepad: true, timeout: 120000 });
      await page.click('#sidebar [data-route="library"]');
      await page.waitForSelector('.vgrid-tile:focus');
      const cols = await columns(page);
      await watchFrames(page);
      await hold(page);
      // a few frames after the release too: the view must not settle later
      await sleep(200);
      const seen = await stopFrames(page);
      assert.deepEqual(seen.outside, [], 'frames where the focused tile was out of view');
      assert.ok(seen.frames >= 10, seen.frames + ' frames watched');
      const rows = Math.floor((await focusedIndex(page)) / cols);
      assert.ok(rows >= 5, 'the hold moved ' + rows + ' rows down');
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('turns a page of rows with Page Down / Page Up and with the triggers', async () => {
    const page = await openApp(browser, server, { gamepad: true, timeout: 120000 });
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
    const cols = await columns(page);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedIndex(page), 1);
    const pageRows = await page.evaluate(() => {
      const grid = document.querySelector('.vgrid');
      const tiles = Array.from(document.querySelectorAll('.vgrid-tile'));
      const rowH = Math.min(...tiles.map((t) => t.getBoundingClientRect().top).filter((top, i, all) => top > Math.min(...all))) -
        Math.min(...tiles.map((t) => t.getBoundingClientRect().top));
      return Math.max(1, Math.floor(grid.clientHeight / rowH));
    });
    const steps = [
      ['PageDown', () => page.keyboard.press('PageDown'), 1 + pageRows * cols],
      ['PageDown', () => page.keyboard.press('PageDown'), 1 + 2 * pageRows * cols],
      ['PageUp', () => page.keyboard.press('PageUp'), 1 + pageRows * cols],
      ['RT', () => padPress(page, PAD.RT), 1 + 2 * pageRows * cols],
      ['LT', () => padPress(page, PAD.LT), 1 + pageRows * cols],
      ['LT', () => padPress(page, PAD.LT), 1],
      ['LT at the top', () => padPress(page, PAD.LT), 1],
    ];
    for (const [what, step, expected] of steps) {
      await step();
      assert.equal(await focusedIndex(page), expected, what);
      const inView = await page.evaluate(() => {
        const r = document.activeElement.getBoundingClientRect();
        const g = document.querySelector('.vgrid').getBoundingClientRect();
        return r.top >= g.top - 1 && r.bottom <= g.bottom + 1;
      });
      assert.ok(inView, 'the focused tile is in view after ' + what);
    }
    // the page keys stay in the grid: the screen is still "All games"
    assert.equal(await page.textContent('#screen-title'), 'All games');
    await page.keyboard.press('End');
    await page.keyboard.press('PageDown');
    assert.equal(await focusedIndex(page), N - 1, 'Page Down on the last row stays on the last game');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
