// Netplay with the pad alone against a real lumetra-master: hosting from a game's details page
// (the code and "waiting for your friend", the partner's name in the bar once they play, Stop
// from the bar), joining a friend's session from Play online, and the messages for a missing
// account, a game this library lacks, an emulator that is not set up and an unreachable master;
// a RetroArch that closes before it hosts or joins, and a core that cannot play online.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile, mkdir, rm } from 'node:fs/promises';
import { connect } from 'node:net';
import { join } from 'node:path';
import { startLumetra, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD } from './support/browser.mjs';
import { startMaster, masterMissing } from './support/master.mjs';
import { makeRoms, scriptEmulator, netplayEmulator, waitFor } from './support/fixtures.mjs';

const skip = masterMissing();

// True once nothing accepts connections on the port.
function portClosed(port) {
  return new Promise((resolve) => {
    const sock = connect(port, '127.0.0.1');
    sock.on('connect', () => { sock.destroy(); resolve(false); });
    sock.on('error', () => resolve(true));
  });
}


// A friend's bridge waiting at the TCP relay for a joiner, with the code and ticket of the
// friend's announcement: the socket, once the relay said WAIT.
function waitAtRelay(port, hosted) {
  return new Promise((resolve, reject) => {
    const sock = connect(port, '127.0.0.1', () => sock.write('LUMNP1 HOST ' + hosted.code + ' ' + hosted.ticket + '\n'));
    let text = '';
    sock.on('data', (d) => {
      text += d;
      if (text.startsWith('WAIT\n')) resolve(sock);
    });
    sock.on('error', reject);
  });
}

describe('netplay', { skip }, () => {
  let master;
  let server;
  let browser;
  let root;
  let ana;
  let ben;
  let retroarchPath;
  const post = (path, body) => fetch(server.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}) }).then((r) => r.json());
  const status = () => fetch(server.url + '/api/netplay/status').then((r) => r.json());
  const signIn = () => post('/api/config', { account: { token: ana.token, user: { username: 'ana' } }, master_url: master.url });

  before(async () => {
    master = await startMaster();
    ana = await master.signUp('ana');
    ben = await master.signUp('ben');
    await master.call('/api/friends/add', ana.token, { username: 'ben' });
    await master.call('/api/friends/add', ben.token, { username: 'ana' });
    root = await tempDir();
    const roms = await makeRoms(root);
    await mkdir(join(roms, 'GameCube'), { recursive: true });
    await writeFile(join(roms, 'GameCube', 'Soccer Cup.rvz'), Buffer.alloc(4096, 1));
    const retroarch = await netplayEmulator(root, 'retroarch');
    retroarchPath = retroarch.path;
    await mkdir(join(root, 'cores'), { recursive: true });
    await writeFile(join(root, 'cores', 'nestopia_libretro.so'), '');
    server = await startLumetra({
      root,
      config: { onboarded: true, scan_steam: false, rom_folders: [roms], emulator_paths: { retroarch: retroarch.path } },
      env: {
        LUMETRA_MASTER_URL: master.url,
        LUMETRA_SYSTEM_CORE_DIR: join(root, 'cores'),
        LUMETRA_RETROARCH_SKELETON: join(root, 'no-skeleton.cfg'),
        XDG_CONFIG_HOME: join(root, 'xdg'),
      },
    });
    await requireRoutes(server, [['POST', '/api/netplay/host'], ['POST', '/api/netplay/join'], ['POST', '/api/netplay/stop'], ['GET', '/api/netplay/status']]);
    await post('/api/scan');
    await signIn();
    browser = await openBrowser();
  });

  after(async () => {
    if (server) await post('/api/netplay/stop').catch(() => {});
    if (server) await fetch(server.url + '/api/quit_game', { method: 'POST', body: '{}' }).catch(() => {});
    if (browser) await browser.close();
    if (server) await server.stop();
    if (master) await master.stop();
  });

  // Opens a NES game's details with the pad and walks down to a netplay button.
  async function netplayButton(page, action) {
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.library .vgrid-tile:focus');
    await padPress(page, PAD.X);
    await page.waitForSelector('.details [data-action="play"]:focus');
    await page.waitForSelector('.details-netplay:not([hidden])');
    for (let i = 0; i < 10; i += 1) {
      if (await page.evaluate(() => document.activeElement && document.activeElement.dataset.action) === action) return;
      await padPress(page, PAD.DOWN);
    }
    assert.fail('the pad did not reach ' + action);
  }

  it('hosts from the details page, shows the code and the partner, and stops from the bar', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await netplayButton(page, 'netplay-host');
    await page.waitForSelector('.netplay-state >> text=no router set-up needed');
    await padPress(page, PAD.A);
    await page.waitForSelector('.netplay-code:not([hidden])');
    const code = (await page.textContent('.netplay-code')).trim();
    assert.match(code, /^[0-9A-F]{6}$/);
    await page.waitForSelector('.netplay-state >> text=Waiting for your friend');
    await page.waitForSelector('#netplay-bar:not([hidden]) >> text=Hosting online');
    await page.waitForSelector('#netplay-bar >> text=Waiting for your friend');
    const sessions = await master.call('/api/netplay/sessions', ben.token);
    assert.equal(sessions.sessions.length, 1);
    assert.equal(sessions.sessions[0].host, 'ana');

    // the friend joins and plays: the bar names them
    await master.call('/api/presence', ben.token, { playing: sessions.sessions[0].game });
    await page.waitForSelector('#netplay-bar >> text=Playing with ben', { timeout: 10000 });

    // down past the page's last row reaches the bar's Stop
    for (let i = 0; i < 12 && await page.evaluate(() => document.activeElement.dataset.action) !== 'netplay-stop'; i += 1) {
      await padPress(page, PAD.DOWN);
    }
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'netplay-stop');
    await padPress(page, PAD.A);
    await page.waitForSelector('#netplay-bar', { state: 'hidden' });
    assert.deepEqual(await status(), { active: false });
    assert.equal((await master.call('/api/netplay/sessions', ben.token)).sessions.length, 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('joins a friend\u2019s session from Play online', async () => {
    const hosted = await master.call('/api/netplay/host', ben.token, { game: 'Beta Racer (Europe)', system: 'nes', core: 'nestopia' });
    const relay = await waitAtRelay(master.http, hosted);
    const page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="netplay"]');
    await page.waitForSelector('.netplay-session:focus');
    assert.match(await page.textContent('.netplay-session'), /Beta Racer \(Europe\)hosted by ben/);
    await padPress(page, PAD.A);
    await page.waitForSelector('.toast-ok >> text=Joined ben');
    await page.waitForSelector('#netplay-bar:not([hidden]) >> text=Playing online');
    await page.waitForSelector('#netplay-bar >> text=Playing with host ben');
    await page.waitForSelector('.netplay-current:not([hidden]) >> text=You are playing online');
    const s = await status();
    assert.equal(s.role, 'join');
    assert.equal(s.game, 'Beta Racer (Europe)');
    await padPress(page, PAD.DOWN);
    for (let i = 0; i < 6 && await page.evaluate(() => document.activeElement.dataset.action) !== 'netplay-stop-screen'; i += 1) {
      await padPress(page, PAD.DOWN);
    }
    await padPress(page, PAD.A);
    await page.waitForSelector('#netplay-bar', { state: 'hidden' });
    relay.destroy();
    await master.call('/api/netplay/stop', ben.token, {});
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('says why a session cannot start', async () => {
    // a game this library does not have
    await master.call('/api/netplay/host', ben.token, { game: 'Zeta Force', system: 'nes', core: 'nestopia' });
    let page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="netplay"]');
    await page.waitForSelector('.netplay-session:focus');
    await padPress(page, PAD.A);
    await page.waitForSelector('.netplay-status.error-text >> text=You need \u201cZeta Force\u201d (Nintendo Entertainment System) in your library to join.');
    await master.call('/api/netplay/stop', ben.token, {});
    await page.close();

    // an emulator that is not set up: Dolphin's netplay build for the GameCube game
    page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="library:gamecube"]');
    await page.waitForSelector('.library .vgrid-tile:focus');
    await padPress(page, PAD.X);
    await page.waitForSelector('.details-netplay:not([hidden])');
    for (let i = 0; i < 10 && await page.evaluate(() => document.activeElement.dataset.action) !== 'netplay-host'; i += 1) await padPress(page, PAD.DOWN);
    await padPress(page, PAD.A);
    await page.waitForSelector('.netplay-state.error-text >> text=Dolphin\u2019s netplay build isn\u2019t installed yet');
    await page.close();

    // an unreachable master server
    await post('/api/config', { master_url: 'http://127.0.0.1:9' });
    page = await openApp(browser, server, { gamepad: true });
    await netplayButton(page, 'netplay-host');
    await padPress(page, PAD.A);
    await page.waitForSelector('.netplay-state.error-text >> text=The master server can\u2019t be reached right now');
    await page.click('#sidebar [data-route="netplay"]');
    await page.waitForSelector('.netplay-status.error-text >> text=The master server can\u2019t be reached right now.');
    await page.close();

    // nobody signed in
    await post('/api/config', { account: { token: '', user: {} }, master_url: master.url });
    page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="netplay"]');
    await page.waitForSelector('[data-action="netplay-account"]:focus');
    await page.waitForSelector('.netplay-status >> text=Sign in under Account to play online');
    await padPress(page, PAD.A);
    await page.waitForSelector('.account-screen');
    assert.deepEqual(page.errors.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(e)), []);
    await page.close();
    await signIn();
    assert.deepEqual(await status(), { active: false });
  });

  it('says so when RetroArch closes before it hosts or joins, and when the core cannot play online', async () => {
    // the games of the tests before end, so nothing holds the netplay port
    await fetch(server.url + '/api/quit_game', { method: 'POST', body: '{}' });
    await waitFor(() => portClosed(55435), 'the netplay port to close');
    const quitter = await scriptEmulator(root, 'retroarch-quits', 'exit 3');
    await post('/api/config', { emulator_paths: { retroarch: quitter.path } });

    let page = await openApp(browser, server, { gamepad: true });
    await netplayButton(page, 'netplay-host');
    await padPress(page, PAD.A);
    await page.waitForSelector('.netplay-state.error-text >> text=RetroArch closed before the online game could start');
    assert.equal(await page.isHidden('.netplay-code'), true);
    assert.deepEqual(await status(), { active: false });
    assert.equal((await master.call('/api/netplay/sessions', ben.token)).sessions.length, 0);
    await page.close();

    const hosted = await master.call('/api/netplay/host', ben.token, { game: 'Beta Racer (Europe)', system: 'nes', core: 'nestopia' });
    const relay = await waitAtRelay(master.http, hosted);
    page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="netplay"]');
    await page.waitForSelector('.netplay-session:focus');
    await padPress(page, PAD.A);
    await page.waitForSelector('.netplay-status.error-text >> text=RetroArch closed before it could connect to your friend\'s game');
    await page.waitForSelector('#netplay-bar', { state: 'hidden' });
    assert.deepEqual(await status(), { active: false });
    relay.destroy();
    await master.call('/api/netplay/stop', ben.token, {});
    await page.close();

    // the core's information file says its save states are not exact enough: said up front
    await post('/api/config', { emulator_paths: { retroarch: retroarchPath } });
    const info = join(root, 'cores', 'nestopia_libretro.info');
    await writeFile(info, 'display_name = "Nintendo - NES / Famicom (Nestopia UE)"\nsavestate = "true"\nsavestate_features = "serialized"\n');
    page = await openApp(browser, server, { gamepad: true });
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.library .vgrid-tile:focus');
    await padPress(page, PAD.X);
    await page.waitForSelector('.details-netplay:not([hidden])');
    await page.waitForSelector('.netplay-state.error-text >> text=This console\'s emulator core does not support online play.');
    assert.equal(await page.isDisabled('[data-action="netplay-host"]'), true);
    assert.deepEqual(page.errors, []);
    await page.close();
    await rm(info);
    assert.deepEqual(await status(), { active: false });
  });
});
