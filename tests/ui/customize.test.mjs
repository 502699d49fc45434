// Making the library one's own with the pad: renaming a game and changing and framing its
// cover on its page, picture widgets on Home (add, move, resize, remove) and the media gallery
// (listing newest first, viewer, delete with a confirmation).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, writeFile, utimes, access } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir, readConfig } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD } from './support/browser.mjs';
import { makeRoms, waitFor, png } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

const post = (server, path, body) => fetch(server.url + path, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}),
}).then((r) => r.json());

// Pictures the interface fetches by address.
function pictureServer() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end(png(60, 80, req.url.includes('wide') ? [20, 160, 90] : [200, 60, 40]));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: 'http://127.0.0.1:' + server.address().port,
    close: () => new Promise((r) => server.close(r)),
  })));
}

const exists = (path) => access(path).then(() => true, () => false);

describe('customize', { skip }, () => {
  let server;
  let browser;
  let pictures;
  const ids = {};

  before(async () => {
    const root = await tempDir();
    const roms = await makeRoms(root);
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false, rom_folders: [roms] } });
    await requireRoutes(server, [['POST', '/api/rename'], ['POST', '/api/set_art'], ['POST', '/api/widget_add'],
      ['POST', '/api/widget_update'], ['POST', '/api/widget_delete'], ['GET', '/api/media'], ['POST', '/api/media/delete']]);
    await post(server, '/api/scan');
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    for (const g of state.games) ids[g.title] = g.id;
    pictures = await pictureServer();
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (pictures) await pictures.close();
    if (server) await server.stop();
  });

  const focusAndPress = async (page, selector, button = PAD.A) => {
    await page.focus(selector);
    await padPress(page, button);
  };

  it('renames a game and changes and frames its cover from its page', async () => {
    const id = ids['Alpha Quest'];
    const page = await openApp(browser, server, { gamepad: true });
    await page.evaluate((gid) => import('/js/router.js').then((m) => m.go('details', { id: gid })), id);
    await page.waitForSelector('.details [data-action="play"]:focus');
    // Play → Favorites → Edit
    await padPress(page, PAD.RIGHT);
    await padPress(page, PAD.RIGHT);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'edit');
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-edit-game');

    await page.fill('.dialog-edit-game input[name="game-name"]', 'My Alpha');
    await focusAndPress(page, '.dialog-edit-game [data-action="save-name"]');
    await waitFor(async () => (await readConfig(server)).game_custom[id]?.name === 'My Alpha', 'the custom name');
    await page.waitForFunction(() => document.querySelector('.edit-preview .tile-title').textContent === 'My Alpha');

    await page.fill('.dialog-edit-game input[name="cover-url"]', pictures.url + '/cover.png');
    await focusAndPress(page, '.dialog-edit-game [data-action="cover-url"]');
    await page.waitForFunction((gid) => {
      const img = document.querySelector('.edit-preview img.cover-img');
      return img && img.getAttribute('src') === '/custom/' + gid + '.png?v=1';
    }, id);

    // framing with the pad: A takes hold of the cover, then the D-pad pans, RB zooms in
    await page.focus('.dialog-edit-game .edit-frame');
    await padPress(page, PAD.A);
    await page.waitForSelector('.edit-frame.moving >> text=/A or B: done/');
    await padPress(page, PAD.RIGHT);
    await padPress(page, PAD.RIGHT);
    await padPress(page, PAD.RB);
    const frame = await page.$eval('.edit-frame', (el) => ({ x: el.dataset.x, y: el.dataset.y, scale: el.dataset.scale }));
    assert.deepEqual(frame, { x: '60', y: '50', scale: '110' });
    assert.equal(await page.$eval('.edit-preview img.cover-img', (img) => img.style.objectPosition), '60% 50%');
    await padPress(page, PAD.B);  // lets go of the cover
    await page.waitForSelector('.edit-frame:not(.moving)');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('edit-frame')), true);
    await padPress(page, PAD.B);  // closes the editor, the framing is saved
    await waitFor(async () => {
      const art = (await readConfig(server)).game_custom[id]?.art;
      return art && art.x === 60 && art.scale === 110 && art.v === 1;
    }, 'the framing');
    await page.waitForFunction(() => document.querySelector('.details-title').textContent === 'My Alpha');
    const state = await fetch(server.url + '/api/state').then((r) => r.json());
    const game = state.games.find((g) => g.id === id);
    assert.equal(game.title, 'My Alpha');
    assert.deepEqual(game.custom_art, { x: 60, y: 50, scale: 110, v: 1 });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('adds, moves, resizes and removes a Home picture with the pad', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await focusAndPress(page, '.home [data-action="edit-home"]');
    await focusAndPress(page, '.home [data-action="add-widget"]');
    await page.waitForSelector('.dialog input[name="widget-url"]');
    await page.fill('.dialog input[name="widget-url"]', pictures.url + '/wide.png');
    await focusAndPress(page, '.dialog [data-action="widget-url"]');
    await page.waitForSelector('.home .widget:focus');
    let widgets = (await readConfig(server)).home_widgets;
    assert.equal(widgets.length, 1);
    const wid = widgets[0].id;
    assert.deepEqual({ col: widgets[0].col, row: widgets[0].row, spanC: widgets[0].spanC }, { col: 0, row: 0, spanC: 1 });

    await padPress(page, PAD.A);  // pick up
    await page.waitForSelector('.home .widget.grabbed');
    await page.focus('.home .widget');
    await padPress(page, PAD.RIGHT);
    await padPress(page, PAD.DOWN);
    await padPress(page, PAD.RB);
    await waitFor(async () => {
      const w = (await readConfig(server)).home_widgets[0];
      return w && w.col === 1 && w.row === 1 && w.spanC === 2;
    }, 'the moved and widened widget');
    assert.equal(await page.$eval('.home .widget', (el) => el.style.gridColumn), '2 / span 2');

    await padPress(page, PAD.X);  // remove, after a confirmation
    await page.waitForSelector('.dialog-danger [data-action="cancel"]:focus');
    await padPress(page, PAD.LEFT);
    await padPress(page, PAD.A);
    await waitFor(async () => (await readConfig(server)).home_widgets.length === 0, 'the widget removed');
    await page.waitForFunction(() => !document.querySelector('.home .widget'));
    widgets = (await fetch(server.url + '/widget/' + wid + '.png')).status;
    assert.equal(widgets, 404);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('lists screenshots and clips newest first, shows one and deletes one', async () => {
    const shot = join(server.dataDir, 'screenshots', 'Alpha Quest', '20240101-100000-001.png');
    const clip = join(server.dataDir, 'media', 'clips', 'Beta Racer', '20240102-100000.webm');
    await mkdir(join(server.dataDir, 'screenshots', 'Alpha Quest'), { recursive: true });
    await mkdir(join(server.dataDir, 'media', 'clips', 'Beta Racer'), { recursive: true });
    await writeFile(shot, png(32, 18));
    await writeFile(clip, Buffer.from('not really a clip'));
    await utimes(shot, 1700000000, 1700000000);
    await utimes(clip, 1700000500, 1700000500);

    const page = await openApp(browser, server, { gamepad: true });
    await page.evaluate(() => import('/js/router.js').then((m) => m.root('media')));
    await page.waitForSelector('.media-item');
    const order = await page.$$eval('.media-item', (items) => items.map((i) => i.dataset.url));
    assert.deepEqual(order, ['/media/clips/Beta Racer/20240102-100000.webm', '/screenshots/Alpha Quest/20240101-100000-001.png']);
    assert.deepEqual(await page.$$eval('.media-game h2', (hs) => hs.map((x) => x.textContent)), ['Beta Racer', 'Alpha Quest']);

    // A opens the screenshot full screen; B closes it
    await focusAndPress(page, '.media-item[data-type="shot"]');
    await page.waitForSelector('.dialog-media-viewer img.media-full');
    await padPress(page, PAD.B);
    await page.waitForSelector('.dialog-media-viewer', { state: 'detached' });

    // X deletes after a confirmation
    await focusAndPress(page, '.media-item[data-type="shot"]', PAD.X);
    await page.waitForSelector('.dialog-danger [data-action="cancel"]:focus');
    await padPress(page, PAD.LEFT);
    await padPress(page, PAD.A);
    await page.waitForFunction(() => document.querySelectorAll('.media-item').length === 1);
    assert.equal(await exists(shot), false);
    assert.equal(await exists(clip), true);
    const listed = await fetch(server.url + '/api/media').then((r) => r.json());
    assert.deepEqual(listed.media.map((m) => m.name), ['20240102-100000.webm']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('sets a background picture and a Home track in settings; the music mute is remembered', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await page.evaluate(() => import('/js/router.js').then((m) => m.go('settings', { section: 'appearance' })));
    await page.waitForSelector('[data-action="bg-pick"]');
    let chooser = page.waitForEvent('filechooser');
    await page.click('[data-action="bg-pick"]');
    await (await chooser).setFiles({ name: 'bg.png', mimeType: 'image/png', buffer: png(64, 36, [20, 60, 120]) });
    await waitFor(async () => String((await readConfig(server)).theme.bgImage).startsWith('/api/bg_image?v='), 'the background address');
    const config = await readConfig(server);
    assert.equal(config.bg_image_file, 'bg_image.png');
    const picture = await fetch(server.url + config.theme.bgImage);
    assert.equal(picture.headers.get('cache-control'), 'max-age=31536000');

    await page.waitForSelector('[data-action="music-pick"]');
    chooser = page.waitForEvent('filechooser');
    await page.click('[data-action="music-pick"]');
    await (await chooser).setFiles({ name: 'theme.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('ID3 not really music') });
    await waitFor(async () => (await readConfig(server)).home_music === 'home_music.mp3', 'the home track');
    await page.waitForSelector('[data-music="set"]');

    await page.evaluate(() => import('/js/router.js').then((m) => m.root('home')));
    await page.waitForSelector('.screen.home.has-bg-image .music-bar');
    await focusAndPress(page, '[data-action="music-mute"]');
    await waitFor(async () => (await readConfig(server)).home_music_muted === true, 'the mute');
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.textContent('[data-action="music-mute"]'), 'Unmute music');
    await focusAndPress(page, '[data-action="music-up"]');
    await waitFor(async () => (await readConfig(server)).volume.music === 0.8, 'the louder music');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
