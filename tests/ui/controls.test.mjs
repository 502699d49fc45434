// The controller layout and graphics screens, reached and used with a game pad alone: an input
// rebound by pressing the new button, a clash shown before it is saved, a key bound from the
// keyboard, the reset asked for first, each console's graphics with their description, and the
// controller feeder's switch with the driver install offered for a pad that is not an Xbox pad.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir, readConfig } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD } from './support/browser.mjs';
import { fakeEmulator, waitFor, libraryOf } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('controls and graphics', { skip }, () => {
  let server;
  let browser;
  let root;

  before(async () => {
    root = await tempDir();
    const retroarch = await fakeEmulator(root, 'retroarch');
    server = await startLumetra({
      root,
      config: { onboarded: true, scan_steam: false, emulator_paths: { retroarch: retroarch.path, duckstation: '/opt/ds/duckstation-qt' } },
    });
    await requireRoutes(server, [['GET', '/api/controls'], ['POST', '/api/controls'], ['POST', '/api/controls/reset'], ['GET', '/api/graphics']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const active = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return el ? { input: el.dataset.input || '', action: el.dataset.action || '', text: el.textContent.trim() } : null;
  });

  // Y opens the settings, the right bumper walks to Emulators, right reaches its buttons.
  async function padToSettingsButton(page, action) {
    await padPress(page, PAD.Y);
    await page.waitForSelector('.settings-tab:focus');
    await padPress(page, PAD.RB);
    await padPress(page, PAD.RB);
    await page.waitForSelector('.settings-tab[data-section="emulators"]:focus');
    await padPress(page, PAD.RIGHT);
    for (let i = 0; i < 4 && (await active(page)).action !== action; i += 1) await padPress(page, PAD.RIGHT);
    assert.equal((await active(page)).action, action);
    await padPress(page, PAD.A);
  }

  it('rebinds A to a pressed button after showing the clash, and writes RetroArch', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await padToSettingsButton(page, 'open-controls');
    await page.waitForSelector('.pad-input[data-input="a"]:focus');
    assert.equal(await page.textContent('.pad-input[data-input="a"] .pad-input-value'), 'B / Circle');
    assert.equal(await page.locator('.pad-input').count(), 24);

    await padPress(page, PAD.A);  // opens the capture
    await page.waitForSelector('.capture:not([hidden]) >> text=Press the button you want');
    await padPress(page, PAD.RB);  // the right bumper, R1's button
    await page.waitForSelector('.dialog >> text=Already in use');
    assert.match(await page.textContent('.dialog'), /RB is bound to R \/ R1 too/);
    await padPress(page, PAD.A);  // Bind anyway
    await page.waitForSelector('.pad-input[data-input="a"] .pad-input-value >> text=RB');
    await page.waitForSelector('.controls-status >> text=retroarch: written');
    assert.equal((await readConfig(server)).controls.gamepad.a, 5);
    const cfg = await readFile(join(root, 'home', '.config', 'retroarch', 'retroarch.cfg'), 'utf8');
    assert.match(cfg, /input_player1_a_btn = "10"\r\n/);

    // X clears the focused input
    await page.waitForSelector('.pad-input[data-input="a"]:focus');
    await padPress(page, PAD.X);
    await page.waitForSelector('.pad-input[data-input="a"] .pad-input-value >> text=—');
    assert.equal((await readConfig(server)).controls.gamepad.a, '');
    await page.close();
  });

  it('binds a key, keeps a console of its own and resets only after asking', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await padToSettingsButton(page, 'open-controls');
    await page.waitForSelector('.pad-input[data-input="a"]:focus');
    await page.click('[data-action="mode"]');
    await page.waitForSelector('.pad-input[data-input="b"] .pad-input-value >> text=Z');
    await page.focus('.pad-input[data-input="b"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.capture:not([hidden]) >> text=Press the key you want');
    await page.keyboard.press('KeyK');
    await page.waitForSelector('.pad-input[data-input="b"] .pad-input-value >> text=K');
    assert.equal((await readConfig(server)).controls.keyboard.b, 'k');

    // a layout for one console only: the SNES gets its own key for Y
    const scope = page.locator('[data-action="scope"]');
    for (let i = 0; i < 60 && (await scope.getAttribute('data-value')) !== 'snes'; i += 1) await scope.click();
    await page.focus('.pad-input[data-input="y"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.capture:not([hidden])');
    await page.keyboard.press('KeyJ');
    await page.waitForSelector('.pad-input.overridden[data-input="y"] .pad-input-value >> text=J');
    const stored = (await readConfig(server)).controls;
    assert.deepEqual(stored.per_system.snes, { keyboard: { y: 'j' }, gamepad: {} });
    assert.equal(stored.keyboard.y, 'a');

    await page.click('[data-action="reset"]');
    await page.waitForSelector('.dialog >> text=Reset the layout?');
    await padPress(page, PAD.A);  // Cancel has the first focus
    await waitFor(async () => !(await page.$('.dialog')), 'the dialog closes');
    assert.equal((await readConfig(server)).controls.keyboard.b, 'k');
    await page.click('[data-action="reset"]');
    await page.click('.dialog button:has-text("Reset")');
    await page.waitForSelector('.toast >> text=Layout reset to the defaults.');
    const reset = (await readConfig(server)).controls;
    assert.equal(reset.keyboard.b, 'z');
    assert.equal(reset.gamepad.a, 1);
    assert.deepEqual(reset.per_system.snes, { keyboard: { y: 'j' }, gamepad: {} });
    await page.close();
  });

  it('sets a console\'s look with a live description and shows where others are set', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    await padToSettingsButton(page, 'open-graphics');
    await page.waitForSelector('[data-action="console"]:focus');
    assert.match(await page.textContent('.preset-desc'), /Raw pixels/);
    const consoleChoice = page.locator('[data-action="console"]');
    // right steps the console choice with the pad
    await padPress(page, PAD.RIGHT);
    const second = await consoleChoice.getAttribute('data-value');
    assert.notEqual(second, 'nes');
    for (let i = 0; i < 40 && (await consoleChoice.getAttribute('data-value')) !== 'psx'; i += 1) await padPress(page, PAD.RIGHT);
    await page.waitForSelector('.set-in >> text=Set in DuckStation');
    for (let i = 0; i < 40 && (await consoleChoice.getAttribute('data-value')) !== 'snes'; i += 1) await padPress(page, PAD.LEFT);
    await padPress(page, PAD.DOWN);  // shader
    await padPress(page, PAD.DOWN);  // smooth
    await padPress(page, PAD.DOWN);  // integer scaling
    await padPress(page, PAD.A);
    await page.waitForSelector('.preset-desc >> text=Scaled by whole steps only.');
    await waitFor(async () => (await readConfig(server)).graphics?.snes?.integer === true, 'the setting is saved');
    assert.equal((await readConfig(server)).graphics.snes.aspect, 'core');
    await page.close();
  });

  it('opens the graphics on a console that is in the library', async () => {
    // a library of Super Nintendo games only: NES, first in the catalog, is not what the user has
    const other = await startLumetra({ config: { onboarded: true, scan_steam: false }, library: libraryOf(['Chrono Trigger', 'Super Metroid']) });
    try {
      const page = await openApp(browser, other, { gamepad: true });
      await padToSettingsButton(page, 'open-graphics');
      await page.waitForSelector('[data-action="console"]:focus');
      assert.equal(await page.getAttribute('[data-action="console"]', 'data-value'), 'snes');
      assert.deepEqual(page.errors, []);
      await page.close();
    } finally {
      await other.stop();
    }
  });

  it('offers the driver for a pad that is not an Xbox pad, explains the prompt and shows the install', async () => {
    const page = await openApp(browser, server, { gamepad: true });
    // the install job itself is covered against a fake elevation; here its record is scripted
    // so no real system prompt can appear
    const job = (over) => Object.assign({ running: true, stage: 'vigembus', message: '', pct: 0, done: false, error: null, installed: [] }, over);
    const steps = [
      job({ message: 'Installing — approve the system\'s authentication prompt…', pct: 100 }),
      job({ running: false, done: true, stage: 'done', pct: 100, message: 'Controller driver installed ✓ — any controller now works as Xbox.', installed: ['vigembus'] }),
    ];
    let installed = false;
    await page.route('**/api/controls/vigembus', (route) => route.fulfill({
      contentType: 'application/json', body: JSON.stringify({ ok: true, started: true, status: job({ message: 'Preparing controller driver…' }) }) }));
    await page.route('**/api/setup_status', (route) => {
      const next = steps.shift() || job({ running: false, done: true, stage: 'done', pct: 100 });
      if (next.done) installed = true;
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(next) });
    });
    await page.route('**/api/controls', async (route) => {
      const answer = await (await route.fetch()).json();
      if (installed && route.request().method() === 'GET') {
        answer.vigembus = true;
        answer.feeder = { running: true, virtual: 1, controllers: ['Test pad'], error: '' };
      }
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
    });

    await padToSettingsButton(page, 'open-controls');
    await page.waitForSelector('.feeder-status >> text=Waiting for the controller driver.');
    assert.equal(await page.getAttribute('[data-action="feeder"]', 'aria-checked'), 'true');
    await page.waitForSelector('.feeder-offer >> text=Test pad is not an Xbox pad');

    // the switch stores the choice; switched off, nothing is offered
    await page.click('[data-action="feeder"]');
    await page.waitForSelector('.feeder-status >> text=Off.');
    assert.equal((await readConfig(server)).controller_feeder, false);
    assert.equal(await page.$('[data-action="feeder-offer"]'), null);
    await page.click('[data-action="feeder"]');
    await page.waitForSelector('[data-action="feeder-offer"]');
    assert.equal((await readConfig(server)).controller_feeder, true);

    await page.focus('[data-action="feeder-offer"]');
    await padPress(page, PAD.A);
    await page.waitForSelector('.feeder-explain >> text=Your system will ask you to approve it');
    await page.waitForSelector('[data-action="feeder-install"]:focus');
    // the status keeps refreshing (every 2 s) without taking the explanation away
    await page.waitForTimeout(2500);
    assert.equal(await page.$eval('[data-action="feeder-install"]', (el) => el === document.activeElement), true);
    await padPress(page, PAD.A);
    await page.waitForSelector('.feeder-offer .setup-message >> text=approve the system\'s authentication prompt');
    await page.waitForSelector('.feeder-result >> text=Controller driver installed ✓');
    await page.waitForSelector('.feeder-status >> text=1 controller works as an Xbox pad: Test pad');
    assert.equal(await page.$('[data-action="feeder-offer"]'), null);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
