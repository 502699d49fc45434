// Choosing folders and files with the pad alone: the first run's ROM folder walked to from
// the home folder, a typed path (a wrong one told apart), a picture chosen among files of
// other kinds, the places to start from (home, the disks, the folder chosen last), odd names
// shown as they are, and every control of the browser reached in view at TV sizes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, readConfig, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { prepareWalk, walk } from './support/reach.mjs';
import { png, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;
const ODD = 'Spiele & "Zeug" – ü';

describe('the folder and file browser', { skip }, () => {
  let server;
  let browser;
  let home;
  let roms;

  before(async () => {
    const root = await tempDir();
    home = join(root, 'home');
    roms = join(home, 'Games', 'ROMs');
    await mkdir(join(roms, 'NES'), { recursive: true });
    for (const name of ['Alpha Quest (USA).nes', 'Beta Racer (USA).nes']) await writeFile(join(roms, 'NES', name), Buffer.alloc(16 * 1024, 1));
    await mkdir(join(home, 'Pictures', ODD), { recursive: true });
    await writeFile(join(home, 'Pictures', 'wall.png'), png(64, 36, [20, 60, 120]));
    await writeFile(join(home, 'Pictures', 'notes.txt'), 'not a picture');
    await mkdir(join(home, '.hidden'), { recursive: true });
    server = await startLumetra({ root, config: { scan_steam: false } });
    await requireRoutes(server, [['POST', '/api/browse'], ['POST', '/api/browse/places'], ['POST', '/api/browse/remember'], ['POST', '/api/browse/read']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const focusedText = (page) => page.evaluate(() => (document.activeElement ? document.activeElement.textContent.trim() : ''));
  const focusedAction = (page) => page.evaluate(() => (document.activeElement ? document.activeElement.dataset.action || '' : ''));

  // Down through the open folder to the entry of that name, then A on it.
  async function enter(page, name) {
    for (let i = 0; i < 12 && !(await focusedText(page)).startsWith(name); i += 1) await page.keyboard.press('ArrowDown');
    assert.ok((await focusedText(page)).startsWith(name), 'the focus on ' + name + ', not ' + (await focusedText(page)));
    const before = await page.inputValue('.dialog-browse input[name="browse-path"]');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.inputValue('.dialog-browse input[name="browse-path"]')) !== before, 'the folder ' + name + ' to open');
  }

  it('walks from the home folder to the ROM folder on the first run and scans it', async () => {
    const page = await openApp(browser, server);
    await page.waitForSelector('.onboarding [data-action="start"]:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboarding input[name="rom-folder"]:focus');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedAction(page), 'browse-folder');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-browse .browse-entry:focus');
    assert.equal(await page.inputValue('.dialog-browse input[name="browse-path"]'), home);
    // the places: home and the root file system; no hidden folder in the list
    assert.deepEqual(await page.$$eval('.browse-place', (els) => els.map((e) => e.dataset.place + ' ' + e.dataset.path)).then((l) => l.slice(0, 2)),
      ['home ' + home, 'storage /']);
    assert.deepEqual(await page.$$eval('.browse-entries .browse-name', (els) => els.map((e) => e.textContent)), ['Up one folder', 'Games', 'Pictures']);

    await enter(page, 'Games');
    await enter(page, 'ROMs');
    const inActions = () => page.evaluate(() => Boolean(document.activeElement.closest('.dialog-actions')));
    for (let i = 0; i < 8 && !(await inActions()); i += 1) await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 4 && (await focusedAction(page)) !== 'browse-choose'; i += 1) await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedAction(page), 'browse-choose');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboard-result');
    assert.match(await page.textContent('.onboard-result'), /Found 2 games/);
    const config = await readConfig(server);
    assert.deepEqual(config.rom_folders, [roms]);
    assert.deepEqual(config.recent_places, [roms]);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboarding', { state: 'detached' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('takes a typed path, tells a wrong one apart, and starts from the folder chosen last', async () => {
    const page = await openApp(browser, server);
    await page.evaluate(() => import('/js/router.js').then((m) => m.go('settings', { section: 'library' })));
    await page.focus('[data-action="browse-folder"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-browse .browse-entry:focus');
    assert.equal(await page.inputValue('.dialog-browse input[name="browse-path"]'), roms, 'opens where the last choice was made');
    assert.ok(await page.$('.browse-place[data-place="recent"][data-path="' + roms + '"]'));

    await page.fill('.dialog-browse input[name="browse-path"]', join(home, 'nothing here'));
    await page.focus('.dialog-browse input[name="browse-path"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.browse-note.browse-error >> text=There is no folder at ' + join(home, 'nothing here'));
    await page.fill('.dialog-browse input[name="browse-path"]', '~/Games/');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.inputValue('.dialog-browse input[name="browse-path"]')) === join(home, 'Games'), 'the typed folder');
    await page.click('.dialog-browse [data-action="browse-choose"]');
    await page.waitForSelector('.dialog-browse', { state: 'detached' });
    await waitFor(async () => (await readConfig(server)).rom_folders.includes(join(home, 'Games')), 'the folder added');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('chooses a picture among files of other kinds, past a folder with an odd name', async () => {
    const page = await openApp(browser, server);
    await page.evaluate(() => import('/js/router.js').then((m) => m.go('settings', { section: 'appearance' })));
    await page.waitForSelector('[data-action="bg-pick"]');
    await page.focus('[data-action="bg-pick"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-browse .browse-entry:focus');
    await page.fill('.dialog-browse input[name="browse-path"]', join(home, 'Pictures'));
    await page.focus('.dialog-browse input[name="browse-path"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-browse .browse-file');
    assert.deepEqual(await page.$$eval('.browse-entries .browse-name', (els) => els.map((e) => e.textContent)), ['Up one folder', ODD, 'wall.png']);
    assert.equal(await page.$('[data-action="browse-choose"]'), null, 'a file is chosen by pressing on it');
    await page.focus('.browse-entry[data-kind="file"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-browse', { state: 'detached' });
    await waitFor(async () => String((await readConfig(server)).theme.bgImage).startsWith('/api/bg_image?v='), 'the background');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  for (const size of [{ width: 1280, height: 720 }, { width: 960, height: 540 }]) {
    it('reaches every control of the browser in view at ' + size.width + '×' + size.height, async () => {
      const page = await openApp(browser, server);
      await page.setViewportSize(size);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await prepareWalk(page);
      await page.evaluate(() => import('/js/router.js').then((m) => m.go('settings', { section: 'library' })));
      await page.focus('[data-action="browse-folder"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.dialog-browse .browse-entry:focus');
      const fit = await page.$eval('.dialog-browse', (el) => el.getBoundingClientRect().bottom <= innerHeight);
      assert.ok(fit, 'the browser fits the window');
      const result = await walk(page, '.dialog-browse');
      assert.deepEqual(result.missing, [], 'controls the d-pad never reaches');
      assert.deepEqual(result.outOfView, [], 'moves that left the focus out of view');
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
