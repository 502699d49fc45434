// Takes screenshots of the main screens for the documentation: a fixture library with some
// box art and fake IGDB details, served by the real binary, in headless Chromium at 1280 x 720
// (and 1920 x 1080 for a library). Usage: LUMETRA_BINARY=build/lumetra node tests/ui/tools/screenshots.mjs [out folder]
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { startLumetra, tempDir, REPO } from '../support/lumetra.mjs';
import { openBrowser, openApp } from '../support/browser.mjs';
import { fakeEmulator, fakeBuildbot, fakeArtServices, scriptEmulator, netplayEmulator } from '../support/fixtures.mjs';
import { fakeRetroAchievements, raLibrary } from '../support/ra-fake.mjs';

const out = resolve(process.argv[2] || join(REPO, 'docs', 'screenshots'));

const LIBRARY = {
  NES: ['Moonlit Castle (USA).nes', 'Turbo Falcon (USA).nes', 'Pixel Knight (Europe).nes', 'Cosmic Drift (USA).nes'],
  SNES: ['Aurora Quest (USA).sfc', 'Neon Harbor (USA).sfc', 'Skyward Tactics (USA).sfc', 'Crystal Ridge (Europe).sfc',
    'Thunder Circuit (USA).sfc', 'Echo Forest (USA).sfc', 'Iron Lotus (Japan).sfc', 'Starlight Express Racing (USA).sfc',
    'Hidden Lagoon (USA).sfc', 'Velvet Storm (USA).sfc', 'Gale Runner (USA).sfc', 'Obsidian Keep (USA).sfc'],
  GBA: ['Paper Comet (USA).gba', 'Lantern Hollow (Europe).gba', 'Rocket Garden (USA).gba'],
  PlayStation: ['Midnight Protocol (USA).cue', 'Glass Horizon (Europe).cue'],
};
const ART = ['#ff6b6b', '#4ecdc4', '#ffd166', '#7c5cff', '#06d6a0', '#ef476f', '#118ab2'];

async function coverPng(browser, title, color) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 300, height: 400 });
  await page.setContent(`<div id="c" style="position:relative;width:300px;height:400px;overflow:hidden;box-sizing:border-box;
    padding:26px;display:flex;flex-direction:column;justify-content:flex-end;font:900 38px/1 system-ui;color:#fff;
    background:linear-gradient(160deg, ${color}, #0b0f1a 80%);">
    <div style="position:absolute;right:-60px;top:40px;width:260px;height:260px;border-radius:50%;
      background:radial-gradient(circle at 35% 35%, #fff8, ${color} 45%, #0000 70%);"></div>
    <div style="position:absolute;left:-40px;bottom:120px;width:380px;height:18px;background:#fff3;transform:rotate(-12deg)"></div>
    <div style="position:relative;text-transform:uppercase;letter-spacing:1px">${title}</div></div>`);
  const png = await (await page.$('#c')).screenshot();
  await page.close();
  return png;
}

const root = await tempDir();
const roms = join(root, 'roms');
for (const [folder, files] of Object.entries(LIBRARY)) {
  await mkdir(join(roms, folder), { recursive: true });
  for (const f of files) await writeFile(join(roms, folder, f), Buffer.alloc(4096, 1));
}
const emu = await fakeEmulator(root);
// NES games keep running until they are quit, for the now-playing bar
const runner = await scriptEmulator(root, 'runner', 'exec sleep 600');
const buildbot = await fakeBuildbot();
const art = await fakeArtServices({
  game: {
    id: 1, name: 'Aurora Quest', first_release_date: 748310400,
    summary: 'A young cartographer follows the northern lights across a frozen archipelago, charting islands that move with the seasons.',
    genres: [{ name: 'Role-playing (RPG)' }, { name: 'Adventure' }], game_modes: [{ name: 'Single player' }],
    multiplayer_modes: [{ offlinemax: 2 }], videos: [{ video_id: 'aurora' }], screenshots: [{ image_id: 's1' }, { image_id: 's2' }, { image_id: 's3' }],
  },
});
const server = await startLumetra({
  root,
  env: { LUMETRA_BUILDBOT_URL: buildbot.url, ...art.env },
  config: { onboarded: true, scan_steam: false, rom_folders: [roms], emulator_paths: { retroarch: emu.path }, core_dir: join(root, 'cores'), system_overrides: { nes: { emulator: runner.path }, gba: { emulator: emu.path } } },
});
const post = (path, body) => fetch(server.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}) }).then((r) => r.json());
const browser = await openBrowser();
try {
  await mkdir(join(root, 'cores'), { recursive: true });
  let index = await post('/api/scan');
  // Art for about half of the games; the rest keep their placeholders.
  let n = 0;
  for (const game of index.games) {
    if (n % 2 === 0) await writeFile(join(server.dataDir, 'cache', 'boxart', game.id + '.png'), await coverPng(browser, game.title, ART[n % ART.length]));
    n += 1;
  }
  index = await post('/api/scan');
  const byTitle = (t) => index.games.find((g) => g.title === t).id;
  const now = Math.floor(Date.now() / 1000);
  const played = ['Aurora Quest', 'Moonlit Castle', 'Paper Comet', 'Neon Harbor', 'Midnight Protocol'];
  await post('/api/config', {
    last_played: Object.fromEntries(played.map((t, i) => [byTitle(t), now - 3600 * (i * 9 + 2)])),
    play_count: Object.fromEntries(played.map((t, i) => [byTitle(t), 12 - i * 2])),
    playtime: Object.fromEntries(played.map((t, i) => [byTitle(t), 36000 - i * 5000])),
    home_shortcuts: ['Skyward Tactics', 'Turbo Falcon', 'Rocket Garden', 'Glass Horizon'].map(byTitle),
  });
  await mkdir(out, { recursive: true });

  const shot = async (page, name) => {
    await page.waitForTimeout(700);
    await page.screenshot({ path: join(out, name + '.png') });
    console.log('wrote ' + join(out, name + '.png'));
  };

  let page = await openApp(browser, server);
  await shot(page, 'home');
  await page.focus('[data-row="added"] .tile');
  await shot(page, 'home-recently-added');
  await page.focus('.hero [data-autofocus]');
  await page.keyboard.press('ArrowLeft');
  for (let i = 0; i < 4; i += 1) await page.keyboard.press('ArrowDown');
  await shot(page, 'sidebar');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await shot(page, 'library');
  await page.keyboard.press('i');
  await page.waitForSelector('.details-meta:not([aria-busy]) .meta-summary');
  await shot(page, 'details');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.dialog-setup');
  await shot(page, 'setup-offer');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.setup-progress .setup-message >> text=snes9x');
  await shot(page, 'setup-progress');
  buildbot.release();
  await page.waitForSelector('.dialog', { state: 'detached' });
  await page.keyboard.press('s');
  await page.keyboard.press('ArrowRight');
  await shot(page, 'settings');
  await page.click('.settings-tab[data-section="systems"]');
  await page.waitForSelector('[data-field="system"]');
  await page.focus('[data-field="emulator"]');
  await shot(page, 'settings-systems');
  await page.click('.settings-tab[data-section="emulators"]');
  await page.click('[data-action="open-controls"]');
  await page.waitForSelector('.pad-input[data-input="a"]:focus');
  await shot(page, 'controls');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.capture:not([hidden])');
  await shot(page, 'controls-capture');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.feeder-status');
  await page.focus('[data-action="feeder"]');
  await shot(page, 'controls-feeder');
  await page.close();
  page = await openApp(browser, server);
  await page.keyboard.press('s');
  await page.click('.settings-tab[data-section="emulators"]');
  await page.click('[data-action="open-graphics"]');
  await page.waitForSelector('[data-action="console"]:focus');
  await page.keyboard.press('ArrowDown');
  await shot(page, 'graphics');
  await page.close();

  // the account screen, before signing in
  page = await openApp(browser, server);
  await page.click('#sidebar [data-route="account"]');
  await page.waitForSelector('input[name="account-username"]');
  await page.fill('input[name="account-username"]', 'robin');
  await shot(page, 'account');
  await page.close();

  // a game running: the bar above the hints and Home's hero show it
  page = await openApp(browser, server);
  await page.click('#sidebar [data-route="library:nes"]');
  await page.waitForSelector('.vgrid-tile:focus');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#nowplaying:not([hidden])');
  await page.click('#sidebar [data-route="home"]');
  await page.waitForSelector('.hero .eyebrow >> text=Now playing');
  await page.waitForTimeout(2300);
  await shot(page, 'now-playing');
  await post('/api/quit_game');
  await page.close();

  await post('/api/config', { onboarded: false });
  page = await openApp(browser, server);
  await page.keyboard.press('Enter');
  await page.keyboard.type(roms);
  await shot(page, 'first-run');
  await page.close();
  await post('/api/config', { onboarded: true });

  // customisation: a game's editor with its own framed cover, Home's pictures in edit mode with
  // a background, and the media gallery
  const cover = (await coverPng(browser, 'My Aurora', '#ff9f1c')).toString('base64');
  await post('/api/rename', { game_id: byTitle('Aurora Quest'), name: 'My Aurora' });
  await post('/api/set_art', { game_id: byTitle('Aurora Quest'), data: 'data:image/png;base64,' + cover, x: 40, y: 50, scale: 120 });
  page = await openApp(browser, server);
  await page.evaluate((id) => import('/js/router.js').then((m) => m.go('details', { id })), byTitle('Aurora Quest'));
  await page.click('.details [data-action="edit"]');
  await page.waitForSelector('.dialog-edit-game');
  await page.focus('.dialog-edit-game .edit-frame');
  await shot(page, 'edit-game');
  await page.close();

  // the pad's folder browser, opened from Settings and walked into the ROM folder; the power menu
  page = await openApp(browser, server);
  await page.evaluate(() => import('/js/router.js').then((m) => m.go('settings', { section: 'library' })));
  await page.focus('[data-action="browse-folder"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.dialog-browse .browse-entry:focus');
  await page.fill('.dialog-browse input[name="browse-path"]', roms);
  await page.focus('.dialog-browse input[name="browse-path"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.browse-entry[data-path$="SNES"]');
  await page.focus('.browse-entry[data-path$="SNES"]');
  await shot(page, 'folder-browser');
  await page.close();
  page = await openApp(browser, server);
  await page.keyboard.press('m');
  await page.focus('#sidebar .nav-power');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.dialog-power .power-item:focus');
  await shot(page, 'power-menu');
  await page.close();

  for (const [i, color] of ['#4ecdc4', '#7c5cff', '#ef476f'].entries()) {
    const picture = (await coverPng(browser, ['Memories', 'Team', 'Retro'][i], color)).toString('base64');
    await post('/api/widget_add', { data: 'data:image/png;base64,' + picture, page: 0, col: i * 2, row: 0 });
  }
  const widgets = (await (await fetch(server.url + '/api/state')).json()).config.home_widgets;
  await post('/api/widget_update', { id: widgets[0].id, spanC: 2, spanR: 2 });
  const background = (await coverPng(browser, '', '#1b3a4b')).toString('base64');
  await post('/api/config', { theme: { accent: '#00b3ff', wave: true, bg: 'aurora', bgImage: 'data:image/png;base64,' + background } });
  page = await openApp(browser, server);
  await page.click('.home [data-action="edit-home"]');
  await page.focus('.home .widget');
  await page.keyboard.press('Enter');
  await page.evaluate(() => document.querySelector('.home-widgets').scrollIntoView());
  await shot(page, 'home-widgets');
  await page.close();

  const { utimes } = await import('node:fs/promises');
  const stamp = now - 7200;
  for (const [i, title] of ['Aurora Quest', 'Neon Harbor'].entries()) {
    const folder = join(server.dataDir, 'screenshots', title);
    await mkdir(folder, { recursive: true });
    for (let k = 0; k < 3; k += 1) {
      const file = join(folder, '20240101-10000' + k + '-00' + k + '.png');
      await writeFile(file, await coverPng(browser, title + ' ' + (k + 1), ART[(i * 3 + k) % ART.length]));
      await utimes(file, stamp - i * 3600 - k * 60, stamp - i * 3600 - k * 60);
    }
  }
  page = await openApp(browser, server);
  await page.click('#sidebar [data-route="media"]');
  await page.waitForSelector('.media-item');
  await page.focus('.media-item');
  await shot(page, 'media');
  await page.close();

  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(server.url + '/');
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('#sidebar [data-route="library:snes"]');
  await shot(page, 'library-1080p');
  await page.close();
} finally {
  await browser.close();
  await server.stop();
  await buildbot.close();
  await art.close();
}

// RetroAchievements: progress on tiles and details, a game's list, the account settings.
{
  const ra = await fakeRetroAchievements();
  const raServer = await startLumetra({
    root: await tempDir(),
    config: { onboarded: true, scan_steam: false, retroachievements: { enabled: true, username: 'ann', api_key: 'KEY' },
      discord: { enabled: true, client_id: '1180000000000000042', friends: [{ name: 'Kim', status: 'online', playing: 'Super Metroid' }, { name: 'Lee' }] } },
    library: raLibrary(),
    env: ra.env,
  });
  const raBrowser = await openBrowser();
  try {
    const shot = async (page, name) => {
      await page.waitForTimeout(700);
      await page.screenshot({ path: join(out, name + '.png') });
      console.log('wrote ' + join(out, name + '.png'));
    };
    const page = await openApp(raBrowser, raServer);
    await page.click('#sidebar [data-route="library:nes"]');
    await page.waitForSelector('.tile[data-id="nes-2"] .ra-tile');
    await page.focus('.tile[data-id="nes-2"]');
    await shot(page, 'library-achievements');
    await page.keyboard.press('i');
    await page.waitForSelector('.details-ra .ra-count');
    await shot(page, 'details-achievements');
    await page.click('[data-action="achievements"]');
    await page.waitForSelector('.ach-row:focus');
    await shot(page, 'achievements');
    await page.keyboard.press('s');
    await page.click('.settings-tab[data-section="accounts"]');
    await page.click('[data-action="ra-test"]');
    await page.waitForSelector('.ra-diagnosis .ok-text');
    await page.focus('[data-action="ra-test"]');
    await shot(page, 'settings-accounts');
    await page.close();
  } finally {
    await raBrowser.close();
    await raServer.stop();
    await ra.close();
  }
}

// Netplay against a real master server: hosting from a game's page (the code, waiting for the
// friend, the session bar) and a friend's session offered on Play online.
{
  const { spawn } = await import('node:child_process');
  const { freePort } = await import('../support/lumetra.mjs');
  const masterRoot = await tempDir('lumetra-master-shots-');
  const http = await freePort();
  const master = spawn(process.env.LUMETRA_MASTER_BINARY || join(REPO, 'build', 'lumetra-master'),
    ['--data', join(masterRoot, 'data'), '--bind', '127.0.0.1', '--http-port', String(http), '--udp-port', String(await freePort()),
      '--limit', 'pbkdf2_iterations=1000', '--open-signup'], { stdio: 'ignore' });
  const masterUrl = 'http://127.0.0.1:' + http;
  for (let i = 0; i < 100; i += 1) {
    try {
      if ((await fetch(masterUrl + '/api/health')).ok) break;
    } catch (err) {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const call = (path, token, body) => fetch(masterUrl + path, { method: body === undefined ? 'GET' : 'POST',
    headers: token ? { Authorization: 'Bearer ' + token } : {}, body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
  const robin = await call('/api/account/signup', '', { username: 'robin', password: 'password1' });
  const kim = await call('/api/account/signup', '', { username: 'kim', password: 'password1' });
  await call('/api/friends/add', robin.token, { username: 'kim' });
  await call('/api/friends/add', kim.token, { username: 'robin' });
  const npRoot = await tempDir();
  await mkdir(join(npRoot, 'roms', 'SNES'), { recursive: true });
  for (const f of LIBRARY.SNES.slice(0, 6)) await writeFile(join(npRoot, 'roms', 'SNES', f), Buffer.alloc(4096, 1));
  await mkdir(join(npRoot, 'cores'), { recursive: true });
  await writeFile(join(npRoot, 'cores', 'snes9x_libretro.so'), '');
  const ra = await netplayEmulator(npRoot, 'retroarch');
  const npServer = await startLumetra({
    root: npRoot,
    config: { onboarded: true, scan_steam: false, rom_folders: [join(npRoot, 'roms')], emulator_paths: { retroarch: ra.path },
      account: { token: robin.token, user: robin.user } },
    env: { LUMETRA_MASTER_URL: masterUrl, LUMETRA_SYSTEM_CORE_DIR: join(npRoot, 'cores'), LUMETRA_RETROARCH_SKELETON: join(npRoot, 'no-skeleton.cfg'), XDG_CONFIG_HOME: join(npRoot, 'xdg') },
  });
  const npBrowser = await openBrowser();
  const npPost = (path, body) => fetch(npServer.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}) }).then((r) => r.json());
  try {
    const shot = async (page, name) => {
      await page.waitForTimeout(700);
      await page.screenshot({ path: join(out, name + '.png') });
      console.log('wrote ' + join(out, name + '.png'));
    };
    const games = (await npPost('/api/scan')).games;
    const aurora = games.find((g) => g.title === 'Aurora Quest').id;
    await call('/api/netplay/host', kim.token, { code: '5EA5ED', game: 'Neon Harbor (USA)', system: 'snes', core: 'snes9x' });
    let page = await openApp(npBrowser, npServer);
    await page.click('#sidebar [data-route="netplay"]');
    await page.waitForSelector('.netplay-session:focus');
    await shot(page, 'netplay-join');
    await page.close();
    await call('/api/netplay/stop', kim.token, {});

    page = await openApp(npBrowser, npServer);
    await page.evaluate((id) => import('/js/router.js').then((m) => m.go('details', { id })), aurora);
    await page.waitForSelector('.details-netplay:not([hidden])');
    await page.click('[data-action="netplay-host"]');
    await page.waitForSelector('.netplay-code:not([hidden])');
    await page.focus('[data-action="netplay-stop-here"]');
    await shot(page, 'netplay-host');
    await call('/api/presence', kim.token, { playing: 'Aurora Quest' });
    await page.waitForSelector('#netplay-bar >> text=Playing with kim', { timeout: 10000 });
    await page.waitForSelector('.toast', { state: 'detached', timeout: 15000 }).catch(() => {});
    await page.focus('[data-action="netplay-stop"]');
    await shot(page, 'netplay-bar');
    await npPost('/api/netplay/stop');
    await npPost('/api/quit_game');
    await page.close();
  } finally {
    await npBrowser.close();
    await npServer.stop();
    master.kill('SIGTERM');
  }
}
