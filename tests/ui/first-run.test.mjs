// A new user: the guide asks for the ROM folder, scans it, marks the user onboarded and
// leaves them on a Home that shows the library.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes, readConfig, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { makeRoms } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('first run', { skip }, () => {
  let server;
  let browser;
  let roms;

  before(async () => {
    const root = await tempDir();
    roms = await makeRoms(root);
    server = await startLumetra({ root, config: { scan_steam: false } });
    await requireRoutes(server, [['GET', '/api/state'], ['POST', '/api/scan'], ['POST', '/api/config']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('scans the folder the guide asks for and remembers that it ran', async () => {
    const page = await openApp(browser, server);
    await page.waitForSelector('.onboarding [data-action="start"]:focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboarding input[name="rom-folder"]:focus');

    // An empty answer is refused in place.
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboarding >> text=Type a folder first.');

    // A folder that is not there and an empty one are told apart, and the typed path stays.
    const missing = join(roms, 'no such folder');
    await page.keyboard.type(missing);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboarding .onboard-status >> text=There is no folder at');
    assert.equal(await page.inputValue('.onboarding input[name="rom-folder"]'), missing);
    const empty = join(roms, '..', 'empty');
    await mkdir(empty);
    await page.fill('.onboarding input[name="rom-folder"]', empty);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboarding .onboard-status >> text=No games found in that folder');
    assert.equal(await page.inputValue('.onboarding input[name="rom-folder"]'), empty);

    await page.fill('.onboarding input[name="rom-folder"]', roms);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboard-result');
    assert.match(await page.textContent('.onboard-result'), /Found 4 games/);
    const scanned = await readConfig(server);
    assert.deepEqual(scanned.rom_folders, [roms]);

    await page.keyboard.press('Enter');
    await page.waitForSelector('.onboarding', { state: 'detached' });
    assert.equal((await readConfig(server)).onboarded, true);
    await page.waitForSelector('#sidebar [data-route="library:snes"]');
    assert.match(await page.textContent('.hero'), /4 games on 3 systems/);
    // Home lists what the scan brought in, and no empty row leaves text behind.
    const added = await page.$$eval('[data-row="added"] .tile-title', (els) => els.map((e) => e.textContent));
    assert.deepEqual(added.slice().sort(), ['Alpha Quest', 'Beta Racer', 'Chrono Test', 'Delta Run']);
    assert.doesNotMatch(await page.textContent('.home'), /null|undefined/);

    // Next time the guide stays away.
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.$('.onboarding'), null);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('can be skipped, and the empty Home leads to the folder settings', async () => {
    const fresh = await startLumetra({ config: { scan_steam: false } });
    try {
      const page = await openApp(browser, fresh);
      await page.click('.onboarding [data-action="skip"]');
      await page.waitForSelector('.onboarding', { state: 'detached' });
      assert.equal((await readConfig(fresh)).onboarded, true);
      await page.waitForSelector('.hero-empty button:focus');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.settings input[name="add-folder"]');
      assert.deepEqual(page.errors, []);
      await page.close();
    } finally {
      await fresh.stop();
    }
  });
});
