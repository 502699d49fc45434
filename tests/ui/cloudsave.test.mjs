// Cloud saves on a game's details page against a real lumetra-master, with the pad alone: the
// state line, Back up now, Restore with its confirmation (the replaced file is kept), the
// earlier cloud copies, and the state when cloud saves are off or nobody is signed in.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD } from './support/browser.mjs';
import { startMaster, masterMissing } from './support/master.mjs';
import { makeRoms } from './support/fixtures.mjs';

const skip = masterMissing();


describe('cloud saves', { skip }, () => {
  let master;
  let server;
  let browser;
  let roms;
  let root;
  let token;

  before(async () => {
    master = await startMaster();
    const signup = await fetch(master.url + '/api/account/signup', {
      method: 'POST', body: JSON.stringify({ username: 'saver', password: 'password1' }),
    }).then((r) => r.json());
    token = signup.token;
    root = await tempDir();
    roms = await makeRoms(root);
    server = await startLumetra({
      root,
      config: { onboarded: true, scan_steam: false, rom_folders: [roms], account: { token, user: { username: 'saver' } } },
      env: { LUMETRA_MASTER_URL: master.url },
    });
    // (the status route answers 404 without a game, which the probe cannot tell from no route)
    await requireRoutes(server, [['POST', '/api/cloudsave/push'], ['POST', '/api/cloudsave/pull']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (master) await master.stop();
  });

  const srm = () => join(roms, 'SNES', 'Chrono Test (USA).srm');

  // Opens the SNES game's details and walks down to a cloud button with the pad.
  async function cloudControls(page, action) {
    await page.click('#sidebar [data-route="library:snes"]');
    await page.waitForSelector('.library .vgrid-tile:focus');
    await padPress(page, PAD.X);
    await page.waitForSelector('.details [data-action="play"]:focus');
    await page.waitForSelector('.details-cloud[aria-busy="false"], .details-cloud:not([aria-busy])');
    // the cloud text takes focus on the way down; along the cloud buttons the pad goes right
    // until the row ends, then left
    let along = PAD.RIGHT;
    let before = null;
    for (let i = 0; i < 16; i += 1) {
      const at = await page.evaluate(() => document.activeElement && document.activeElement.dataset.action);
      if (at === action) return;
      const onCloud = Boolean(at && at.startsWith('cloud-'));
      if (onCloud && at === before) along = PAD.LEFT;
      before = at;
      await padPress(page, onCloud ? along : PAD.DOWN);
    }
    assert.fail('the pad did not reach ' + action);
  }

  it('backs up, restores over a local file after a confirmation and keeps the old file', async () => {
    await writeFile(srm(), 'first battery');
    const page = await openApp(browser, server, { gamepad: true });
    await cloudControls(page, 'cloud-push');
    await page.waitForSelector('.cloud-state >> text=1 save file on this computer');
    await page.waitForSelector('.cloud-state >> text=no cloud copy yet');
    await padPress(page, PAD.A);
    await page.waitForSelector('.toast-ok >> text=Backed up 1 save file');
    await page.waitForSelector('.cloud-state >> text=backed up just now');

    await writeFile(srm(), 'a newer local battery');
    await padPress(page, PAD.RIGHT);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'cloud-pull');
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-confirm >> text=replaces 1 save file');
    await page.waitForSelector('.dialog-confirm >> text=are kept');
    // Cancel has the first focus: nothing happens
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.equal(await readFile(srm(), 'utf8'), 'a newer local battery');

    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-confirm [data-action="cancel"]:focus');
    await padPress(page, PAD.LEFT);
    await page.waitForSelector('.dialog-confirm [data-action="ok"]:focus');
    await padPress(page, PAD.A);
    await page.waitForSelector('.toast-ok >> text=your old files are kept');
    assert.equal(await readFile(srm(), 'utf8'), 'first battery');
    const kept = join(root, 'appdata', 'Lumetra', 'backups', 'cloudsave');
    const keys = (await readdir(kept, { withFileTypes: true })).filter((e) => e.isDirectory());
    assert.equal(keys.length, 1);
    const stamps = await readdir(join(kept, keys[0].name));
    assert.equal(await readFile(join(kept, keys[0].name, stamps[0], 'Chrono Test (USA).srm'), 'utf8'), 'a newer local battery');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('lists earlier cloud copies and restores a chosen one', async () => {
    await writeFile(srm(), 'second battery');
    await fetch(server.url + '/api/cloudsave/push', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ game_id: (await gameId()) }) });
    const page = await openApp(browser, server, { gamepad: true });
    await cloudControls(page, 'cloud-versions');
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-cloud-versions .cloud-version >> nth=1');
    const labels = await page.$$eval('.cloud-version', (b) => b.map((x) => x.textContent));
    assert.deepEqual(labels, ['Backed up from this computer, just now', 'Backed up from this computer, just now']);
    // the older copy: down once, then confirm the restore
    await page.waitForSelector('.cloud-version[data-version="2"]:focus, .cloud-version[data-version="1"]:focus, [data-action="close"]:focus');
    while (await page.evaluate(() => document.activeElement.dataset.version) !== '1') await padPress(page, PAD.DOWN);
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-confirm [data-action="cancel"]:focus');
    await padPress(page, PAD.LEFT);
    await padPress(page, PAD.A);
    await page.waitForSelector('.toast-ok >> text=Restored 1 save file');
    assert.equal(await readFile(srm(), 'utf8'), 'first battery');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('says when cloud saves are off or nobody is signed in', async () => {
    const post = (path, body) => fetch(server.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    await post('/api/config', { cloud_saves: false });
    let page = await openApp(browser, server, { gamepad: true });
    await cloudControls(page, 'cloud-pull');
    await page.waitForSelector('.cloud-state >> text=automatic backup is off');
    assert.equal(await page.$eval('[data-action="cloud-push"]', (b) => b.disabled), true);
    await page.close();

    await post('/api/config', { cloud_saves: true, account: { token: '', user: {} } });
    page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="library:snes"]');
    await page.waitForSelector('.library .vgrid-tile:focus');
    await padPress(page, PAD.X);
    await page.waitForSelector('.cloud-state >> text=Not signed in');
    assert.equal(await page.$eval('[data-action="cloud-pull"]', (b) => b.disabled), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  async function gameId() {
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    return state.games.find((g) => g.system === 'snes').id;
  }
});
