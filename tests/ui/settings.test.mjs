// Settings save through the configuration route: folders, rescans, programs, emulator paths,
// per-system overrides, accent and switches.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes, readConfig, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { makeRoms, fakeEmulator, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('settings', { skip }, () => {
  let server;
  let browser;
  let roms;
  let emu;

  before(async () => {
    const root = await tempDir();
    roms = await makeRoms(root);
    emu = await fakeEmulator(root, 'tool');
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false } });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/config'], ['POST', '/api/scan'], ['GET', '/api/scan_progress']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  async function openSettings(section) {
    const page = await openApp(browser, server);
    await page.keyboard.press('s');
    await page.waitForSelector('.settings-tab:focus');
    if (section) await page.click('.settings-tab[data-section="' + section + '"]');
    return page;
  }

  it('adds a ROM folder and rescans it', async () => {
    const page = await openSettings('library');
    await page.fill('input[name="add-folder"]', roms);
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-list="folders"] >> text="' + roms + '"');
    assert.deepEqual((await readConfig(server)).rom_folders, [roms]);
    // While the scan runs its counts show (the progress answers here are made up and the
    // scan's answer held back, so the running state can be seen)
    await page.route('**/api/scan_progress', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ running: true, files: 4210, games: 3980 }) }));
    await page.route('**/api/scan', async (route) => {
      await new Promise((r) => setTimeout(r, 900));
      await route.continue();
    });
    await page.click('[data-action="rescan"]');
    await page.waitForSelector('.scan-status .scan-progress >> text=Scanning… 4,210 files, 3,980 games');
    await page.waitForSelector('.scan-status .ok-text');
    await page.unroute('**/api/scan_progress');
    await page.unroute('**/api/scan');
    assert.match(await page.textContent('.scan-status'), /Found 4 games/);
    // the real progress route reports the last scan's counts
    assert.deepEqual(await fetch(server.url + '/api/scan_progress').then((r) => r.json()), { running: false, files: 4, games: 4 });
    await page.waitForSelector('#sidebar [data-route="library:nes"]');

    // The red Remove never takes the first focus, and Down from Add folder reaches Rescan.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.settings-tab[data-section="library"]:focus');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('btn-danger')), false);
    await page.focus('.field-row .btn');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'rescan');

    // Removing asks first; Cancel has the focus and keeps the folder.
    await page.click('[data-list="folders"] .btn-danger');
    await page.waitForSelector('.dialog-danger [data-action="cancel"]:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.deepEqual((await readConfig(server)).rom_folders, [roms]);
    await page.click('[data-list="folders"] .btn-danger');
    await page.click('.dialog-danger [data-action="ok"]');
    await page.waitForSelector('[data-list="folders"] .item-empty');
    assert.deepEqual((await readConfig(server)).rom_folders, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('adds a program by path where there is no file picker, and removes it', async () => {
    await requireRoutes(server, [['POST', '/api/pick_exe'], ['POST', '/api/add_exe'], ['POST', '/api/remove_exe']]);
    const page = await openSettings('programs');
    await page.click('[data-action="pick-exe"]');
    await page.waitForSelector('input[name="exe-path"]:focus');
    await page.keyboard.type(emu.path);
    await page.fill('input[name="exe-name"]', 'My Tool');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-list="programs"] >> text=My Tool');
    const config = await readConfig(server);
    assert.equal(config.custom_exes.length, 1);
    assert.equal(config.custom_exes[0].path, emu.path);
    await page.waitForSelector('#sidebar [data-route="library:other"]');

    // a path that does not exist is refused with the server's words
    await page.click('[data-action="pick-exe"]');
    await page.fill('input[name="exe-path"]', '/no/such/program');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.toast-error >> text=that file doesn\'t exist');

    await page.click('[data-list="programs"] .btn-danger');
    await page.click('.dialog-danger [data-action="ok"]');
    await page.waitForSelector('[data-list="programs"] .item-empty');
    assert.deepEqual((await readConfig(server)).custom_exes, []);
    assert.ok(!page.errors.some((e) => !/status of 400/.test(e)), page.errors.join('\n'));
    await page.close();
  });

  it('stores emulator paths, a per-system override, the accent and the switches', async () => {
    const page = await openSettings('emulators');
    await page.fill('input[name="emu-dolphin"]', '/opt/dolphin/dolphin-emu');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await readConfig(server)).emulator_paths.dolphin === '/opt/dolphin/dolphin-emu', 'the dolphin path');

    await page.click('.settings-tab[data-section="systems"]');
    await page.waitForSelector('[data-field="system"]');
    const system = await page.getAttribute('[data-field="system"]', 'data-value');
    await page.focus('[data-field="emulator"]');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.getAttribute('[data-field="emulator"]', 'data-value'), 'retroarch');
    await page.fill('input[name="override-core"]', 'mgba');
    await page.fill('input[name="override-args"]', '--verbose');
    await page.click('text=Save override');
    await waitFor(async () => ((await readConfig(server)).system_overrides || {})[system], 'the override');
    assert.deepEqual((await readConfig(server)).system_overrides[system], { emulator: 'retroarch', core: 'mgba', args: '--verbose' });

    await page.click('.settings-tab[data-section="appearance"]');
    await page.click('.swatch[data-color="#ff4f8b"]');
    await waitFor(async () => (await readConfig(server)).theme.accent === '#ff4f8b', 'the accent');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()), '#ff4f8b');

    // the interface volume moves in steps with left and right; mute turns the sounds off
    await page.focus('input[name="volume"]');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.textContent('.volume-value'), '90%');
    await waitFor(async () => ((await readConfig(server)).volume || {}).sfx === 0.9, 'the volume');
    await page.keyboard.press('ArrowLeft');
    await waitFor(async () => ((await readConfig(server)).volume || {}).sfx === 0.8, 'the lower volume');
    await page.click('[data-key="mute"]');
    await waitFor(async () => (await readConfig(server)).sound === false, 'mute');
    assert.equal(await page.$eval('input[name="volume"]', (el) => el.disabled), true);

    await page.click('.settings-tab[data-section="advanced"]');
    await page.click('[data-key="software_render"]');
    await page.click('[data-key="cloud_saves"]');
    await waitFor(async () => {
      const c = await readConfig(server);
      return c.software_render === true && c.cloud_saves === false;
    }, 'the switches');
    assert.equal(await page.getAttribute('[data-key="software_render"]', 'aria-checked'), 'true');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('detects emulators on request', async () => {
    await requireRoutes(server, [['POST', '/api/detect']]);
    const page = await openSettings('emulators');
    await page.click('[data-action="detect"]');
    await page.waitForSelector('.toast-ok >> text=/Found \\d+ emulator/');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
