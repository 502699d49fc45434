// The on-screen keyboard with the pad: every printable character can be typed, the cursor
// moves with LB/RB so a word can be mended in the middle, the shortcuts are written on it,
// and a path field opens with the parts of a path ready, so a ROM folder under the home
// folder takes a few presses.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startLumetra, binaryMissing, tempDir, readConfig } from './support/lumetra.mjs';
import { waitFor } from './support/fixtures.mjs';
import { openBrowser, openApp, padPress, PAD } from './support/browser.mjs';

const skip = binaryMissing() || false;

describe('the on-screen keyboard', { skip }, () => {
  let server;
  let browser;
  let home;

  before(async () => {
    const root = await tempDir();
    home = join(root, 'home');
    server = await startLumetra({ root, config: { onboarded: true, scan_steam: false } });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const typed = (page) => page.evaluate(() => {
    const box = document.querySelector('.osk-text');
    const caret = box.querySelector('.osk-caret');
    let before = '';
    for (const node of box.childNodes) {
      if (node === caret) break;
      before += node.textContent;
    }
    return { text: box.textContent, before };
  });

  it('types every printable character, mends in the middle and shows its shortcuts', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await page.evaluate(() => import('/js/router.js').then((m) => m.go('settings', { section: 'accounts' })));
    const field = await page.waitForSelector('.settings-pane input[type="text"]');
    await field.focus();
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-osk .osk-key[data-key="q"]:focus');
    assert.equal(await page.$('.dialog-osk .osk-path'), null, 'no path parts in a field that takes no path');
    const hint = await page.textContent('.dialog-osk .osk-hint');
    for (const part of ['X: delete', 'Y: capitals', 'LB/RB: cursor', 'Start: done']) assert.ok(hint.includes(part), hint);

    // every printable ASCII character is a key (capitals through Shift, space through Space)
    const keys = await page.$$eval('.dialog-osk [data-key], .dialog-osk [data-symbol]', (els) => els.map((e) => e.dataset.key || e.dataset.symbol));
    const have = new Set(keys.concat(keys.map((k) => k.toUpperCase())).concat([' ']));
    const missing = [];
    for (let c = 32; c < 127; c += 1) if (!have.has(String.fromCharCode(c))) missing.push(String.fromCharCode(c));
    assert.deepEqual(missing, []);

    for (const k of ['a', 'c']) await page.click('.dialog-osk .osk-key[data-key="' + k + '"]');
    await padPress(page, PAD.LB);
    assert.deepEqual(await typed(page), { text: 'ac', before: 'a' });
    await page.click('.dialog-osk .osk-key[data-key="b"]');
    await page.click('.dialog-osk [data-key-action="symbols"]');
    await page.waitForSelector('.dialog-osk .osk-symbols:not([hidden]) .osk-key:focus');
    for (const s of ['@', '"', '?']) await page.click('.dialog-osk [data-symbol=' + JSON.stringify(s) + ']');
    assert.deepEqual(await typed(page), { text: 'ab@"?c', before: 'ab@"?' });
    await padPress(page, PAD.X);
    await padPress(page, PAD.RB);
    await padPress(page, PAD.X);
    assert.deepEqual(await typed(page), { text: 'ab@"', before: 'ab@"' });
    await padPress(page, PAD.START);
    await page.waitForSelector('.dialog-osk', { state: 'detached' });
    assert.equal(await field.inputValue(), 'ab@"');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('types a ROM folder under the home folder in a few presses', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await page.evaluate(() => import('/js/router.js').then((m) => m.go('settings', { section: 'library' })));
    await page.focus('input[name="add-folder"]');
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-osk .osk-path [data-path-part="home-folder"]');
    let presses = 0;
    const pressOn = async (part) => {
      for (let i = 0; i < 16; i += 1) {
        const at = await page.evaluate(() => document.activeElement.dataset.pathPart || '');
        if (at === part) break;
        // the d-pad towards the part: down or up to its row, then along it
        const way = await page.evaluate((p) => {
          const from = document.activeElement.getBoundingClientRect();
          const to = document.querySelector('.osk-path [data-path-part="' + p + '"]').getBoundingClientRect();
          if (to.top >= from.bottom) return 'down';
          if (to.bottom <= from.top) return 'up';
          return to.left > from.left ? 'right' : 'left';
        }, part);
        await padPress(page, { down: PAD.DOWN, up: PAD.UP, right: PAD.RIGHT, left: PAD.LEFT }[way]);
        presses += 1;
      }
      await padPress(page, PAD.A);
      presses += 1;
    };
    await page.focus('.osk-path .osk-key');
    await pressOn('home-folder');
    await pressOn('Games/');
    await pressOn('ROMs/');
    assert.equal((await typed(page)).text, home + '/Games/ROMs/');
    assert.ok(presses <= 16, presses + ' presses');
    await padPress(page, PAD.START);
    await page.waitForSelector('.dialog-osk', { state: 'detached' });
    // Start is Done, and Done in this field adds the folder
    await waitFor(async () => (await readConfig(server)).rom_folders.includes(home + '/Games/ROMs/'), 'the folder added');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
