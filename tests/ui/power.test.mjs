// The way out with the pad: Power, at the top of the sidebar, opens a menu of what the machine allows (asked
// of logind through busctl, here a stand-in that answers like logind and notes each call),
// every item asks first, a refusal is told, and Exit Lumetra ends the program.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

// Sleep is allowed, restarting would ask for a password (and is then refused), shutting down
// is not allowed at all.
const BUSCTL = `#!/bin/sh
echo "$@" >> "$(dirname "$0")/calls.txt"
case "$*" in
  *CanSuspend*) echo 's "yes"' ;;
  *CanReboot*) echo 's "challenge"' ;;
  *CanPowerOff*) echo 's "no"' ;;
  *Suspend*) exit 0 ;;
  *Reboot*) echo 'Call failed: Interactive authentication required.' >&2; exit 1 ;;
  *) exit 1 ;;
esac
`;

describe('the power menu', { skip }, () => {
  let browser;
  let folder;
  const stops = [];

  before(async () => {
    folder = await tempDir();
    await writeFile(join(folder, 'busctl'), BUSCTL);
    await chmod(join(folder, 'busctl'), 0o755);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    for (const stop of stops.reverse()) await stop();
  });

  const calls = async () => (existsSync(join(folder, 'calls.txt')) ? (await readFile(join(folder, 'calls.txt'), 'utf8')).split('\n').filter(Boolean) : []);
  const focusedAction = (page) => page.evaluate(() => (document.activeElement ? document.activeElement.dataset.action || document.activeElement.dataset.route || '' : ''));

  async function openMenu(page) {
    // after a choice the focus is back on Power; from elsewhere the menu key opens the sidebar
    if (!(await page.$('#sidebar .nav-item:focus'))) await page.keyboard.press('m');
    await page.waitForSelector('#sidebar .nav-item:focus');
    for (let i = 0; i < 20 && (await focusedAction(page)) !== 'power'; i += 1) await page.keyboard.press('ArrowUp');
    assert.equal(await focusedAction(page), 'power', 'Up through the sidebar reaches Power');
    await waitFor(() => page.$eval('.nav-power', (el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && Number(getComputedStyle(el).opacity) > 0.9;
    }), 'Power in sight');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-power .power-item:focus');
    return page.$$eval('.dialog-power .power-item', (els) => els.map((e) => e.dataset.action));
  }

  async function choose(page, action) {
    for (let i = 0; i < 5 && (await focusedAction(page)) !== action; i += 1) await page.keyboard.press('ArrowDown');
    assert.equal(await focusedAction(page), action);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-danger [data-action="cancel"]:focus');
  }

  it('offers what logind allows, asks first, and tells a refusal', async () => {
    const server = await startLumetra({ config: { onboarded: true, scan_steam: false }, env: { LUMETRA_BUSCTL: join(folder, 'busctl') } });
    stops.push(() => server.stop());
    await requireRoutes(server, [['GET', '/api/power'], ['POST', '/api/power']]);
    const page = await openApp(browser, server);
    assert.deepEqual(await openMenu(page), ['power-exit', 'power-sleep', 'power-restart']);

    // Cancel (the first focus) keeps the machine awake
    await choose(page, 'power-sleep');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog', { state: 'detached' });
    assert.ok(!(await calls()).some((c) => / Suspend /.test(c)), 'nothing was asked of logind');

    await openMenu(page);
    await choose(page, 'power-sleep');
    await page.click('.dialog-danger [data-action="ok"]');
    await waitFor(async () => (await calls()).some((c) => / Suspend b true$/.test(c)), 'the sleep request');
    assert.ok((await calls()).every((c) => c.startsWith('--system --timeout=5 call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager ')));

    await openMenu(page);
    await choose(page, 'power-restart');
    await page.click('.dialog-danger [data-action="ok"]');
    await page.waitForSelector('.toast-error >> text=Interactive authentication required');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('offers only Exit where logind cannot be asked, and Exit ends the program', async () => {
    const server = await startLumetra({ config: { onboarded: true, scan_steam: false }, env: { LUMETRA_BUSCTL: join(folder, 'no-such-busctl') } });
    stops.push(() => server.stop());
    const page = await openApp(browser, server);
    assert.deepEqual(await openMenu(page), ['power-exit']);
    await choose(page, 'power-exit');
    await page.click('.dialog-danger [data-action="ok"]');
    await waitFor(async () => fetch(server.url + '/api/health').then(() => false, () => true), 'the program to end');
    await page.close();
  });
});
