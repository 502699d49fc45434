// Starting games for real: a game that runs is offered back instead of a second copy, the
// press shows a busy state while the server starts it, Home puts going back to a running game
// before quitting it, and an emulator that closes at once says so with its exit code and last
// lines, without counting as played.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, readConfig, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { makeRoms, scriptEmulator, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('launching', { skip }, () => {
  let server;
  let browser;
  let runner;
  const ids = {};

  before(async () => {
    const root = await tempDir();
    const roms = await makeRoms(root);
    // NES games run until they are ended; the GBA emulator fails at once
    runner = await scriptEmulator(root, 'runner', 'echo "$@" >> "$(dirname "$0")/starts.txt"\nexec sleep 60');
    const broken = await scriptEmulator(root, 'broken',
      'i=1; while [ $i -le 15 ]; do echo "probe $i" >&2; i=$((i+1)); done\necho "Failed to load content: bad core" >&2\nexit 3');
    server = await startLumetra({
      root,
      config: {
        onboarded: true, scan_steam: false, rom_folders: [roms],
        system_overrides: { nes: { emulator: runner.path }, gba: { emulator: broken.path } },
      },
    });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/launch'], ['GET', '/api/now_playing'], ['POST', '/api/quit_game']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    for (const g of state.games) ids[g.title] = g.id;
    browser = await openBrowser();
  });

  after(async () => {
    if (server) await fetch(server.url + '/api/quit_game', { method: 'POST', body: '{}' }).catch(() => {});
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const starts = async () => (existsSync(join(runner.folder, 'starts.txt'))
    ? (await readFile(join(runner.folder, 'starts.txt'), 'utf8')).split('\n').filter(Boolean).length : 0);
  const inGame = async () => (await fetch(server.url + '/api/ingame').then((r) => r.json())).in_game;

  it('offers the running game on a second press and can quit it', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');
    // the server watches a new game for a moment before it answers; the press shows it
    await page.waitForSelector('.vgrid-tile[aria-busy="true"]');
    await page.waitForSelector('.toast-ok >> text=Starting Alpha Quest');
    assert.equal(await page.$('[aria-busy="true"]'), null);
    assert.equal(await starts(), 1);
    assert.equal(await inGame(), true);

    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-running >> text=Alpha Quest is running');
    assert.equal(await page.getAttribute('.dialog-running .btn:focus', 'data-action'), 'return');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.equal(await starts(), 1, 'no second copy');

    await page.keyboard.press('Enter');
    await page.click('.dialog-running [data-action="quit"]');
    await page.waitForSelector('.dialog', { state: 'detached' });
    await waitFor(async () => !(await inGame()), 'the game to end');
    assert.equal(await starts(), 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('shows the running game in a bar and on Home, and gives the focus back when it ends', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#nowplaying:not([hidden]) .np-title >> text=Beta Racer');
    await page.waitForSelector('.toast-ok >> text=Starting Beta Racer');
    assert.match(await page.textContent('#nowplaying .np-time'), /^\d+:\d\d$/);
    // the user wanders off to the sidebar; the game ends by itself
    await page.focus('#sidebar [data-route="home"]');
    await fetch(server.url + '/api/quit_game', { method: 'POST', body: '{}' });
    await page.waitForSelector('#nowplaying', { state: 'hidden' });
    await waitFor(() => page.evaluate(() => document.activeElement.matches('.vgrid-tile') && /Beta Racer/.test(document.activeElement.textContent)), 'the focus back on Beta Racer');

    // Home's hero shows the running game with Quit, which asks first
    await page.keyboard.press('Enter');
    await page.waitForSelector('#nowplaying:not([hidden])');
    await page.waitForSelector('body:not(.launching)');
    await page.click('#sidebar [data-route="home"]');
    await page.waitForSelector('.hero .eyebrow >> text=Now playing');
    assert.match(await page.textContent('.hero .hero-title'), /Beta Racer/);
    await page.click('.hero [data-action="quit-game"]');
    await page.click('.dialog-danger [data-action="ok"]');
    await page.waitForSelector('#nowplaying', { state: 'hidden' });
    await page.waitForSelector('.hero .eyebrow >> text=Continue playing');
    assert.equal(await inGame(), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('on Home while a game runs, Resume comes first and Quit asks before it ends the game', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#nowplaying:not([hidden])');
    await page.waitForSelector('body:not(.launching)');
    await page.click('#sidebar [data-route="home"]');
    await page.waitForSelector('.hero .eyebrow >> text=Now playing');
    const focusedAction = () => page.evaluate(() => document.activeElement && document.activeElement.dataset.action);
    await waitFor(async () => (await focusedAction()) === 'resume-game', 'the focus on Resume');
    // a browser has no game window to raise: it says where the game is, and the game goes on
    await page.keyboard.press('Enter');
    await page.waitForSelector('.toast >> text=/runs in its own window/');
    assert.equal(await inGame(), true);

    // Quit asks, with Cancel first; Back keeps the game
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedAction(), 'quit-game');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-danger .dialog-title >> text=/Quit Alpha Quest/');
    assert.equal(await focusedAction(), 'cancel');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.equal(await inGame(), true);
    // the bar's Quit asks the same way
    await page.click('#nowplaying [data-action="quit-game"]');
    await page.click('.dialog-danger [data-action="ok"]');
    await waitFor(async () => !(await inGame()), 'the game to end');
    await page.waitForSelector('#nowplaying', { state: 'hidden' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('while a game runs, the hero\'s play time ticks and the pad reaches the bar\'s Quit from a grid', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#nowplaying:not([hidden])');
    await page.waitForSelector('body:not(.launching)');
    const inBar = () => page.evaluate(() => document.activeElement.closest('#nowplaying') !== null);
    for (let i = 0; i < 4 && !(await inBar()); i += 1) await page.keyboard.press('ArrowDown');
    assert.ok(await inBar(), 'Down from the grid reaches the now-playing bar');
    const focusedAction = () => page.evaluate(() => document.activeElement && document.activeElement.dataset.action);
    for (let i = 0; i < 3 && (await focusedAction()) !== 'quit-game'; i += 1) await page.keyboard.press('ArrowRight');
    assert.equal(await focusedAction(), 'quit-game');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-danger .dialog-title >> text=/Quit Alpha Quest/');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog', { state: 'detached' });
    await page.keyboard.press('ArrowUp');
    assert.ok(await page.evaluate(() => document.activeElement.matches('#screen .vgrid-tile')), 'Up goes back to the grid');

    await page.click('#sidebar [data-route="home"]');
    await page.waitForSelector('.hero .hero-playtime');
    const first = await page.textContent('.hero .hero-playtime');
    await waitFor(async () => (await page.textContent('.hero .hero-playtime')) !== first, 'the hero\'s play time to tick', 60);
    assert.match(await page.textContent('.hero .hero-playtime'), /^Playing for \d+:\d\d$/);
    await fetch(server.url + '/api/quit_game', { method: 'POST', body: '{}' });
    await page.waitForSelector('#nowplaying', { state: 'hidden' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('tells that the emulator closed at once, with its code and last lines, and counts nothing', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:gba"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-closed');
    assert.equal(await page.textContent('.dialog-closed .dialog-title'), 'broken closed at once');
    assert.match(await page.textContent('.dialog-closed .dialog-message'), /exit code 3/);
    const output = await page.textContent('.dialog-closed .emulator-output');
    assert.match(output, /Failed to load content: bad core$/);
    assert.doesNotMatch(output, /probe 1\n/, 'only the last lines');
    assert.equal(await page.$('.toast-ok'), null);

    const config = await readConfig(server);
    assert.equal((config.play_count || {})[ids['Delta Run']], undefined);
    assert.equal((config.last_played || {})[ids['Delta Run']], undefined);
    assert.equal(await inGame(), false);
    await page.keyboard.press('Escape');
    await page.click('#sidebar [data-route="home"]');
    await page.waitForSelector('.home');
    assert.doesNotMatch(await page.textContent('.home .hero'), /Delta Run/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
