// Every part of every screen with the d-pad alone, on a small TV resolution and a smaller
// window: the focus reaches every enabled control, the focused control is always wholly in
// view (the page scrolls with the focus), and no text on a screen stays out of reach.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, focused } from './support/browser.mjs';
import { prepareWalk, walk } from './support/reach.mjs';
import { waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

// Enough consoles that the sidebar's list scrolls, and titles long enough to wrap.
const ROMS = {
  NES: ['Adventure Island II (USA).nes', 'Battletoads (USA).nes', 'Dr. Mario (USA).nes',
    'The Legend of Zelda - Ocarina of Nothing Special Edition (USA).nes', 'Final Fantasy (USA).nes'],
  SNES: ['Chrono Trigger (USA).sfc', 'Super Mario World (USA).sfc'],
  GBA: ['Golden Sun (USA).gba'],
  GB: ['Tetris (World).gb'],
  GBC: ['Pokemon Gold (USA).gbc'],
  N64: ['Star Fox 64 (USA).z64'],
  Genesis: ['Sonic the Hedgehog (USA).md'],
  MasterSystem: ['Alex Kidd in Miracle World (USA).sms'],
  GameGear: ['Columns (USA).gg'],
  PCEngine: ['Bonk (USA).pce'],
  Atari2600: ['Pitfall (USA).a26'],
};

const SIZES = [{ width: 1280, height: 720 }, { width: 960, height: 540 }];

const SETTINGS = ['library', 'programs', 'emulators', 'systems', 'appearance', 'accounts', 'advanced'];

describe('every screen with the d-pad alone', { skip }, () => {
  let server;
  let browser;
  const ids = {};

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
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    for (const g of state.games) ids[g.rom_name] = g.id;
    const now = Math.floor(Date.now() / 1000);
    const someIds = state.games.slice(0, 6).map((g) => g.id);
    await fetch(server.url + '/api/config', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        home_shortcuts: someIds.slice(0, 3),
        last_played: Object.fromEntries(someIds.map((id, i) => [id, now - i * 3600])),
        play_count: Object.fromEntries(someIds.map((id) => [id, 1])),
      }),
    });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  async function open(size) {
    const page = await openApp(browser, server);
    await page.setViewportSize(size);
    // the same scrolling, without waiting for its animation at every step
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await prepareWalk(page);
    return page;
  }

  const show = (page, name, params) => page.evaluate(async ([n, p]) => {
    const router = await import('/js/router.js');
    router.root(n, p);
  }, [name, params]);

  async function check(page, label, opts) {
    const result = await walk(page, '#screen', opts);
    assert.ok(result.targets.length > 0, label + ': no controls found');
    assert.deepEqual(result.missing, [], label + ': controls the d-pad never reaches');
    assert.deepEqual(result.outOfView, [], label + ': moves that left the focus out of view');
    assert.deepEqual(result.unseen, [], label + ': text that never came into view');
  }

  for (const size of SIZES) {
    const at = size.width + '×' + size.height;

    it('reaches every control of Home, the libraries, a game and the other screens at ' + at, async () => {
      const page = await open(size);
      const screens = [
        ['home', {}], ['library', { system: '' }], ['library', { system: 'nes' }],
        ['details', { id: ids['The Legend of Zelda - Ocarina of Nothing Special Edition (USA)'] }],
        ['details', { id: ids['Dr. Mario (USA)'] }],
        ['media', {}], ['netplay', {}], ['account', {}]];
      for (const [name, params] of screens) {
        await show(page, name, params);
        await page.waitForSelector('#screen .screen');
        // the details page fills in what it knows after it shows
        if (name === 'details') await page.waitForSelector('.details-meta:not([aria-busy])');
        await check(page, name + ' ' + JSON.stringify(params) + ' at ' + at);
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });

    it('reaches every control of every settings section at ' + at, async () => {
      const page = await open(size);
      for (const section of SETTINGS) {
        await show(page, 'settings', { section });
        await page.waitForSelector('.settings-pane .settings-block');
        if (section === 'systems') await page.waitForSelector('.settings-pane .choice');
        // a press on a tab shows that tab's section: the walk puts this one back
        await check(page, 'settings ' + section + ' at ' + at, { section });
      }
      // Down from the first accent colour goes on to the sound switch below it
      await show(page, 'settings', { section: 'appearance' });
      await page.waitForSelector('.swatch');
      await page.focus('.swatch');
      await page.keyboard.press('ArrowDown');
      await page.waitForSelector('[data-key="mute"]:focus');
      assert.deepEqual(page.errors, []);
      await page.close();
    });

    it('walks the whole sidebar up and down, never onto a console scrolled out of sight, at ' + at, async () => {
      const page = await open(size);
      await page.keyboard.press('m');
      await page.waitForSelector('#sidebar .nav-item:focus');
      const items = await page.$$eval('#sidebar .nav-item', (els) => els.map((e) => e.dataset.route));
      const down = [];
      for (let i = 0; i < items.length + 2; i += 1) {
        await page.keyboard.press('ArrowDown');
        await page.evaluate(() => window.__reach.settled());
        const now = await page.evaluate(() => window.__reach.active('#sidebar'));
        assert.ok(now.inView, 'a sidebar item out of view: ' + now.key);
        down.push(await page.evaluate(() => document.activeElement.dataset.route));
      }
      const up = [];
      for (let i = 0; i < items.length + 2; i += 1) {
        await page.keyboard.press('ArrowUp');
        await page.evaluate(() => window.__reach.settled());
        const now = await page.evaluate(() => window.__reach.active('#sidebar'));
        assert.ok(now.inView, 'a sidebar item out of view: ' + now.key);
        up.push(await page.evaluate(() => document.activeElement.dataset.route));
      }
      // Down from Home visits every item in order and stops at Settings; Up goes back the
      // same way, so from Account the next stop is Play online, then Media.
      const start = items.indexOf('home');
      assert.deepEqual(down.filter((r, i) => r !== down[i - 1]), items.slice(start + 1));
      assert.deepEqual(up.filter((r, i) => r !== up[i - 1]), items.slice(0, -1).reverse());

      // Opened on Account with the console list at its top, Up still goes to Play online and
      // Media, then to the last console in sight.
      await show(page, 'account', {});
      await page.waitForSelector('#screen .account-pane');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#sidebar [data-route="account"]:focus');
      const fromAccount = [];
      for (let i = 0; i < 3; i += 1) {
        await page.keyboard.press('ArrowUp');
        await page.evaluate(() => window.__reach.settled());
        const now = await page.evaluate(() => window.__reach.active('#sidebar'));
        assert.ok(now.inView, 'a sidebar item out of view: ' + now.key);
        fromAccount.push(await page.evaluate(() => document.activeElement.dataset.route));
      }
      assert.deepEqual(fromAccount.slice(0, 2), ['netplay', 'media']);
      assert.match(fromAccount[2], /^library:/);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('fits a game\'s Edit dialog in the window with every control and Done reachable', async () => {
    for (const size of SIZES) {
      const page = await open(size);
      await show(page, 'details', { id: ids['Dr. Mario (USA)'] });
      await page.waitForSelector('.details [data-action="edit"]');
      await page.focus('.details [data-action="edit"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.dialog-edit-game [data-action="done"]');
      const fit = await page.$eval('.dialog-edit-game', (el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, height: innerHeight };
      });
      assert.ok(fit.top >= 0 && fit.bottom <= fit.height, 'the dialog inside the window at ' + size.width + ': ' + JSON.stringify(fit));
      const result = await walk(page, '.dialog-edit-game');
      const at = ' at ' + size.width + '×' + size.height;
      assert.deepEqual(result.missing, [], 'controls the d-pad never reaches' + at);
      assert.deepEqual(result.outOfView, [], 'moves that left the focus out of view' + at);
      assert.ok(result.targets.some((t) => /data-action=done/.test(t)), 'Done is a control' + at);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it('opens Customize Home on its tools, in view, and leaves it on the Customize button', async () => {
    for (const size of SIZES) {
      const page = await open(size);
      await page.focus('.home [data-action="edit-home"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.home .widget-grid.editing', { state: 'attached' });
      await page.evaluate(() => window.__reach.settled());
      const now = await page.evaluate(() => window.__reach.active('#screen'));
      assert.match(now.key, /add-widget/, 'the focus after Customize Home at ' + size.width);
      assert.ok(now.inView, 'the edit tools in view at ' + size.width);
      await page.focus('.home [data-action="edit-done"]');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await focused(page)).text === 'Customize Home', 'the focus back on Customize Home');
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
});
