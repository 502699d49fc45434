// A game whose core is missing: Play offers the setup, the setup downloads the core from a
// (fake) buildbot while the dialog shows its progress, and the game then starts.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { makeRoms, fakeEmulator, fakeBuildbot, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('setup before play', { skip }, () => {
  let server;
  let browser;
  let retroarch;
  let buildbot;
  let cores;
  let roms;

  before(async () => {
    const root = await tempDir();
    roms = await makeRoms(root);
    retroarch = await fakeEmulator(root, 'retroarch');
    cores = join(root, 'cores');
    await mkdir(cores);
    buildbot = await fakeBuildbot();
    server = await startLumetra({
      root,
      env: { LUMETRA_BUILDBOT_URL: buildbot.url },
      config: {
        onboarded: true, scan_steam: false, rom_folders: [roms],
        emulator_paths: { retroarch: retroarch.path }, core_dir: cores,
      },
    });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/launch'], ['POST', '/api/setup'], ['GET', '/api/setup_status']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (buildbot) await buildbot.close();
  });

  it('installs the missing core with visible progress, then launches', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:snes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');

    await page.waitForSelector('.dialog-setup [data-action="install"]:focus');
    assert.equal(await page.textContent('.setup-what'), 'The snes9x core will be installed.');
    await page.keyboard.press('Enter');

    // The buildbot holds back half the archive: the dialog shows the running step meanwhile.
    await page.waitForSelector('.setup-progress .setup-message >> text=snes9x');
    assert.equal(await page.textContent('.setup-stage'), 'Installing cores');
    await page.keyboard.press('Escape');
    assert.ok(await page.$('.setup-progress'), 'Back does not close a running setup');
    buildbot.release();

    const args = await waitFor(() => retroarch.args(), 'RetroArch to start', 400);
    assert.ok(existsSync(join(cores, 'snes9x_libretro.so')));
    assert.equal(args[args.length - 1], join(roms, 'SNES', 'Chrono Test (USA).sfc'));
    const core = args[args.indexOf('-L') + 1];
    assert.equal(core, join(cores, 'snes9x_libretro.so'));
    await page.waitForSelector('.dialog', { state: 'detached' });
    await page.waitForSelector('.toast-ok >> text=Starting Chrono Test');
    assert.ok(buildbot.requests.some((u) => u.endsWith('/snes9x_libretro.so.zip')), buildbot.requests.join(' '));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('reports a failed setup with the core\'s reason and offers Retry', async () => {
    // The buildbot has no archive for this core: the setup ends with the core failed.
    await fetch(server.url + '/api/config', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ system_overrides: { gba: { core: 'missingcore' } } }),
    });
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:gba"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-setup [data-action="install"]:focus');
    await page.keyboard.press('Enter');
    buildbot.release();
    await page.waitForSelector('.dialog-error', { timeout: 20000 });
    assert.equal(await page.textContent('.dialog-error .dialog-title'), 'Setup failed');
    // the reason of the failing core, not just its name, said once, and no bar of a job "done"
    assert.match(await page.textContent('.dialog-error .setup-failures'), /^missingcore: .*404/);
    assert.equal(await page.$('.dialog-error .setup-progress'), null);
    assert.doesNotMatch(await page.textContent('.dialog-error'), /Done|100%/);
    assert.equal((await page.textContent('.dialog-error')).split('404').length - 1, 1);
    assert.equal(await page.getAttribute('.dialog-error .btn:focus', 'data-action'), 'retry');
    const asked = buildbot.requests.filter((u) => u.includes('missingcore')).length;
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-error [data-action="retry"]', { timeout: 20000 });
    assert.ok(buildbot.requests.filter((u) => u.includes('missingcore')).length > asked, 'Retry runs the setup again');
    await page.click('.dialog-error [data-action="close"]');
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

// The distribution's RetroArch takes its cores from the system's packages: the offer says which
// package brings the missing core, or that none does, and never offers a download that fails.
describe('setup with the system\'s RetroArch', { skip }, () => {
  let server;
  let browser;
  let retroarch;
  let syscores;
  let buildbot;

  before(async () => {
    const root = await tempDir();
    const roms = await makeRoms(root);
    retroarch = await fakeEmulator(root, 'retroarch');  // no cores folder beside it
    syscores = join(root, 'syscores');
    await mkdir(syscores);
    buildbot = await fakeBuildbot();
    buildbot.release();
    server = await startLumetra({
      root,
      env: { LUMETRA_BUILDBOT_URL: buildbot.url, LUMETRA_SYSTEM_CORE_DIR: syscores },
      config: {
        onboarded: true, scan_steam: false, rom_folders: [roms],
        emulator_paths: { retroarch: retroarch.path },
        system_overrides: { snes: { core: 'bsnes' } },
      },
    });
    await requireRoutes(server, [['POST', '/api/scan'], ['POST', '/api/launch']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (buildbot) await buildbot.close();
  });

  it('names the package that provides the core, and plays once it is installed', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:gba"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');

    await page.waitForSelector('.dialog-package [data-action="again"]:focus');
    assert.equal(await page.textContent('.dialog-package .dialog-title'), 'Install the mgba core');
    assert.equal(await page.textContent('.dialog-package .setup-what'),
      'Install the package libretro-mgba with the system\'s package manager, then play again.');
    assert.equal(await page.textContent('.dialog-package .setup-command'), 'sudo apt install libretro-mgba');
    assert.doesNotMatch(await page.textContent('.dialog-package'), /downloads and installs/);
    assert.equal(await page.$('.dialog-package [data-action="install"]'), null);

    // the package arrives (as the package manager would put it), then Play starts the game
    await writeFile(join(syscores, 'mgba_libretro.so'), '');
    await page.keyboard.press('Enter');
    const args = await waitFor(() => retroarch.args(), 'RetroArch to start', 400);
    assert.equal(args[args.indexOf('-L') + 1], join(syscores, 'mgba_libretro.so'));
    await page.waitForSelector('.toast-ok >> text=Starting Delta Run');
    assert.deepEqual(buildbot.requests, [], 'nothing is downloaded for this RetroArch');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('says when no package provides the core, with Close the only way on', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:snes"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-package [data-action="close"]:focus');
    assert.equal(await page.textContent('.dialog-package .dialog-title'), 'No package for the bsnes core');
    assert.equal(await page.textContent('.dialog-package .setup-what'), 'No package of this system provides the bsnes core.');
    assert.equal(await page.$$eval('.dialog-package .dialog-actions .btn', (b) => b.length), 1);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.deepEqual(buildbot.requests, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
