// Text that fits at any window size: nothing cut mid-word, the library's title clear of its
// tools, nothing out of reach at 540p, everything larger at 1080p and 4K, and an interface
// size in Settings for TV distance.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir, readConfig } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

const ROMS = {
  NES: ['Adventure Island II (USA).nes', 'Battletoads (USA).nes', 'Castlevania III - Dracula\'s Curse (USA).nes',
    'Teenage Mutant Ninja Turtles II - The Arcade Game (USA).nes'],
  PCEngine: ['Bonk (USA).pce', 'Splatterhouse (USA).pce'],
  Genesis: ['Sonic the Hedgehog (USA).md'],
  SNES: ['Chrono Trigger (USA).sfc'],
  GBA: ['Golden Sun (USA).gba'],
  GB: ['Tetris (World).gb'],
  N64: ['Star Fox 64 (USA).z64'],
};

// Every piece of text on the page that a clipping box cuts without an ellipsis, and where.
function cutTexts() {
  const out = [];
  // a box that scrolls (a row of tiles) keeps its text within reach: only one that hides
  // what overflows cuts it
  const clips = (el) => {
    const s = getComputedStyle(el);
    return s.overflowX === 'hidden' || s.overflowX === 'clip';
  };
  for (const el of document.querySelectorAll('#app *')) {
    const nodes = Array.from(el.childNodes).filter((n) => n.nodeType === 3 && n.textContent.trim());
    if (!nodes.length) continue;
    if (!el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    const range = document.createRange();
    range.setStartBefore(nodes[0]);
    range.setEndAfter(nodes[nodes.length - 1]);
    const text = range.getBoundingClientRect();
    if (!text.width) continue;
    let ellipsis = false;
    for (let box = el; box && box.id !== 'app'; box = box.parentElement) {
      const style = getComputedStyle(box);
      if (style.textOverflow === 'ellipsis') ellipsis = true;
      if (style.overflowX === 'auto' || style.overflowX === 'scroll') break;
      if (!clips(box) || ellipsis) continue;
      const b = box.getBoundingClientRect();
      // a box that clips the text's start or end cuts a word (the sidebar's closed rail hides
      // its labels whole, and those are not shown)
      if (text.right > b.right + 1 || text.left < b.left - 1) {
        out.push(el.textContent.trim().slice(0, 40) + ' in .' + String(box.className).split(' ')[0]);
        break;
      }
    }
  }
  return out;
}

describe('layout at any window size', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    const root = await tempDir();
    const folder = join(root, 'roms');
    for (const [system, files] of Object.entries(ROMS)) {
      await mkdir(join(folder, system), { recursive: true });
      for (const name of files) await writeFile(join(folder, system, name), Buffer.alloc(16 * 1024, 1));
    }
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false, rom_folders: [folder] } });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/config']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  async function open(size) {
    const page = await openApp(browser, server);
    await page.setViewportSize(size);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    return page;
  }

  const show = (page, name, params) => page.evaluate(async ([n, p]) => {
    const router = await import('/js/router.js');
    router.root(n, p);
  }, [name, params]);

  for (const size of [{ width: 1280, height: 720 }, { width: 960, height: 540 }]) {
    const at = size.width + '×' + size.height;

    it('cuts no text mid-word and keeps the library title clear of its tools at ' + at, async () => {
      const page = await open(size);
      for (const system of ['nes', 'pce', 'genesis']) {
        await show(page, 'library', { system });
        await page.waitForSelector('.vgrid-tile');
        await page.waitForTimeout(100);
        assert.deepEqual(await page.evaluate(cutTexts), [], 'text cut in the ' + system + ' library at ' + at);
        const overlap = await page.evaluate(() => {
          const title = document.querySelector('.lib-title h1').getBoundingClientRect();
          const tools = document.querySelector('.lib-tools').getBoundingClientRect();
          return title.right > tools.left && title.bottom > tools.top && title.top < tools.bottom;
        });
        assert.equal(overlap, false, 'the ' + system + ' title runs under the tools at ' + at);
        // the whole letter bar is in view, Z included
        const z = await page.$eval('.letter[data-letter="Z"]', (el) => {
          const r = el.getBoundingClientRect();
          const bar = el.parentElement.getBoundingClientRect();
          return r.right <= bar.right + 1 && r.right <= innerWidth && r.width > 8;
        });
        assert.ok(z, 'the letter bar is cut at ' + at);
      }
      await show(page, 'home', {});
      await page.waitForSelector('.home .system-card');
      assert.deepEqual(await page.evaluate(cutTexts), [], 'text cut on Home at ' + at);
      // each console card's name and count stay clear of its icon and inside the card
      const crowded = await page.$$eval('.home .system-card', (cards) => cards.filter((card) => {
        const c = card.getBoundingClientRect();
        const icon = card.querySelector('.system-card-icon').getBoundingClientRect();
        return Array.from(card.querySelectorAll('.system-card-name, .system-card-count')).some((el) => {
          const r = el.getBoundingClientRect();
          const hitsIcon = r.left < icon.right && r.right > icon.left && r.top < icon.bottom && r.bottom > icon.top;
          return hitsIcon || r.top < c.top || r.bottom > c.bottom + 1;
        });
      }).map((card) => card.dataset.system));
      assert.deepEqual(crowded, [], 'console cards whose text meets the icon at ' + at);
      // the open sidebar shows several consoles whole
      await page.keyboard.press('m');
      await page.waitForSelector('#sidebar .nav-item:focus');
      await page.waitForTimeout(400);
      const consoles = await page.$$eval('#sidebar .nav-systems .nav-item', (els) => {
        const list = els[0].parentElement.getBoundingClientRect();
        return els.filter((e) => {
          const r = e.getBoundingClientRect();
          return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;
        }).length;
      });
      assert.ok(consoles >= 4, consoles + ' consoles in sight in the open sidebar at ' + at);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('grows with the window at 1080p and 4K', async () => {
    const measure = async (size) => {
      const page = await open(size);
      await show(page, 'library', { system: '' });
      await page.waitForSelector('.vgrid-tile');
      await page.waitForTimeout(200);
      const m = await page.evaluate(() => ({
        font: parseFloat(getComputedStyle(document.documentElement).fontSize),
        tile: document.querySelector('.vgrid-tile').getBoundingClientRect().width,
        sidebar: document.getElementById('sidebar').getBoundingClientRect().width,
      }));
      await page.close();
      return m;
    };
    const small = await measure({ width: 1280, height: 720 });
    for (const [size, factor] of [[{ width: 1920, height: 1080 }, 1.5], [{ width: 3840, height: 2160 }, 3]]) {
      const big = await measure(size);
      for (const key of ['font', 'tile', 'sidebar']) {
        const ratio = big[key] / small[key];
        assert.ok(ratio > factor * 0.9, key + ' grows ' + ratio.toFixed(2) + '× at ' + size.width + '×' + size.height);
      }
    }
  });

  it('keeps an interface size chosen in Settings, for text and tiles', async () => {
    const page = await open({ width: 1280, height: 720 });
    const font = () => page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).fontSize));
    const before = await font();
    await show(page, 'settings', { section: 'appearance' });
    await page.waitForSelector('[data-field="ui-scale"]');
    await page.focus('[data-field="ui-scale"]');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await waitFor(async () => (await readConfig(server)).ui_scale === 1.3, 'the interface size saved');
    assert.ok(Math.abs((await font()) / before - 1.3) < 0.02, 'the text grows by 30%');
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    assert.ok(Math.abs((await font()) / before - 1.3) < 0.02, 'the size is applied at start');
    await show(page, 'settings', { section: 'appearance' });
    await page.waitForSelector('[data-field="ui-scale"]');
    assert.match(await page.textContent('[data-field="ui-scale"]'), /Larger/);
    await fetch(server.url + '/api/config', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ui_scale: 1 }) });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
