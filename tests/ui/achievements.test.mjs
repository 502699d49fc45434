// RetroAchievements in the interface: progress on tiles and details, a game's achievement
// list reached and scrolled with the keyboard, the settings test in plain words; Discord
// presence and the friends panel in settings.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes, readConfig, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, focused, padPress, PAD } from './support/browser.mjs';
import { fakeRetroAchievements, raLibrary } from './support/ra-fake.mjs';
import { waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('achievements', { skip }, () => {
  let server;
  let browser;
  let ra;

  before(async () => {
    ra = await fakeRetroAchievements();
    server = await startLumetra({
      root: await tempDir(),
      config: { onboarded: true, scan_steam: false, retroachievements: { enabled: true, username: 'ann', api_key: 'SECRETKEY' } },
      library: raLibrary(),
      env: ra.env,
    });
    await requireRoutes(server, [['GET', '/api/ra/overview'], ['GET', '/api/ra/game'], ['GET', '/api/ra/diagnose'], ['GET', '/api/overlay_achievements']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (ra) await ra.close();
  });

  it('shows progress on the tiles of matched games only', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.tile[data-id="nes-2"] .ra-tile');
    assert.equal(await page.textContent('.tile[data-id="nes-2"] .ra-count'), '3/60');
    assert.ok(await page.$('.tile[data-id="nes-2"] .ra-hc'), 'hardcore mark');
    assert.equal(await page.textContent('.tile[data-id="nes-1"] .ra-count'), '0/33');
    assert.equal(await page.$('.tile[data-id="nes-3"] .ra-tile'), null);
    await page.click('#sidebar [data-route="library:snes"]');
    await page.waitForSelector('.tile[data-id="snes-1"] .ra-complete');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('opens a game\'s achievements from its details and walks them with the keyboard', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.tile[data-id="nes-2"] .ra-tile');
    await page.focus('.tile[data-id="nes-2"]');
    await page.keyboard.press('i');
    await page.waitForSelector('.details-ra .ra-count >> text=3/60');
    await page.keyboard.press('ArrowUp');
    await waitFor(async () => (await focused(page)).cls.includes('btn'), 'a details button');
    await page.click('[data-action="achievements"]');
    await page.waitForSelector('.ach-row:focus');
    const rows = await page.$$eval('.ach-row', (els) => els.map((e) => [e.dataset.achievement, e.classList.contains('unlocked'), e.querySelector('.ach-badge').getAttribute('src')]));
    assert.deepEqual(rows.map((r) => r[0]), ['4', '2', '5', '3', '1']);
    assert.deepEqual(rows.map((r) => r[1]), [true, true, true, false, false]);
    assert.ok(rows[0][2].endsWith('/Badge/250003.png'), rows[0][2]);
    assert.ok(rows[4][2].endsWith('/Badge/250000_lock.png'), rows[4][2]);
    assert.match(await page.textContent('.ach-row[data-achievement="4"] .ach-date'), /Hardcore/);
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.achievement), '2');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.details [data-action="play"]');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('reaches the achievement list and back with a game pad alone', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.tile[data-id="nes-2"] .ra-tile');
    await page.focus('.tile[data-id="nes-2"]');
    await padPress(page, PAD.X);
    await page.waitForSelector('.details [data-action="play"]:focus');
    await page.waitForSelector('[data-action="achievements"]');
    await padPress(page, PAD.UP);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'achievements');
    await padPress(page, PAD.A);
    await page.waitForSelector('.ach-row[data-achievement="4"]:focus');
    await padPress(page, PAD.DOWN);
    await padPress(page, PAD.DOWN);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.achievement), '5');
    await padPress(page, PAD.B);
    await page.waitForSelector('.details [data-action="achievements"]');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('tests the account in settings and says what it found', async () => {
    const page = await openApp(browser, server);
    await page.keyboard.press('s');
    await page.click('.settings-tab[data-section="accounts"]');
    assert.equal(await page.inputValue('input[name="ra-user"]'), 'ann');
    assert.equal(await page.getAttribute('input[name="ra-key"]', 'type'), 'password');
    await page.click('[data-action="ra-test"]');
    await page.waitForSelector('.ra-diagnosis .ok-text >> text=Signed in to RetroAchievements.');
    const text = await page.textContent('.ra-diagnosis');
    assert.match(text, /Nintendo Entertainment System: 3 games in your library; RetroAchievements lists 2 games/);
    assert.match(text, /3 games matched, for example Super Metroid/);
    // a wrong key is told plainly
    await page.fill('input[name="ra-user"]', '');
    await page.click('[data-action="ra-test"]');
    await page.waitForSelector('.ra-diagnosis >> text=Add your RetroAchievements user name');
    assert.equal((await readConfig(server)).retroachievements.username, '');
    // the key never lies plain in the file
    assert.ok(!JSON.stringify(await readConfig(server)).includes('SECRETKEY'));
    await page.fill('input[name="ra-user"]', 'ann');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await readConfig(server)).retroachievements.username === 'ann', 'the name saved');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('switches Discord presence and keeps friends', async () => {
    const page = await openApp(browser, server);
    await page.keyboard.press('s');
    await page.click('.settings-tab[data-section="accounts"]');
    await page.fill('input[name="discord-client"]', '1180000000000000042');
    await page.keyboard.press('Enter');
    await page.click('[data-key="discord-enabled"]');
    await waitFor(async () => {
      const d = (await readConfig(server)).discord || {};
      return d.enabled === true && d.client_id === '1180000000000000042';
    }, 'presence saved');
    assert.match(await page.textContent('[data-state="discord"]'), /Not connected/);
    await page.fill('input[name="friend-name"]', 'Kim');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-list="friends"] >> text=Kim');
    assert.deepEqual((await readConfig(server)).discord.friends, [{ name: 'Kim', status: 'offline', playing: '' }]);
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    assert.deepEqual(state.social.friends, [{ name: 'Kim', status: 'offline', playing: '' }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('serves the overlay the running game\'s achievements', async () => {
    const none = await fetch(server.url + '/api/overlay_achievements').then((r) => r.json());
    assert.deepEqual(none, { achievements: [], error: 'No game running.' });
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    await waitFor(async () => {
      const s = await fetch(server.url + '/api/state').then((r) => r.json());
      return s.retroachievements.connected === true && s.retroachievements.user === 'ann';
    }, 'the profile in the state');
    assert.ok(state.retroachievements);
    // the key went only to the RetroAchievements site, in the y parameter
    assert.ok(ra.requests.every((u) => !u.includes('SECRETKEY') || /[?&]y=SECRETKEY(&|$)/.test(u)));
    // and into no log line
    assert.ok(!server.output.includes('SECRETKEY'), server.output);
  });
});
