// The account screen against a real lumetra-master: create an account (typed with the pad's
// on-screen keyboard), sign out, sign in again, and a refused password; the account is kept
// through the configuration route. Signed in: the account's devices, a new password, the
// export of its data and its deletion, all with the keyboard's arrows, Enter and Escape.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { startLumetra, requireRoutes, readConfig } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD, focused } from './support/browser.mjs';
import { startMaster, masterMissing } from './support/master.mjs';
import { prepareWalk, walk } from './support/reach.mjs';
import { waitFor } from './support/fixtures.mjs';

const skip = masterMissing();


describe('account', { skip }, () => {
  let master;
  let server;
  let browser;

  before(async () => {
    master = await startMaster();
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, env: { LUMETRA_MASTER_URL: master.url } });
    await requireRoutes(server, [['GET', '/api/master'], ['POST', '/api/config']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (master) await master.stop();
  });

  async function openAccount(opts) {
    const page = await openApp(browser, server, opts);
    await page.click('#sidebar [data-route="account"]');
    await page.waitForSelector('.account-screen .account-pane');
    return page;
  }

  it('leaves the focus where the pad took it when the master\'s address arrives late', async () => {
    const page = await openApp(browser, server);
    let answer;
    const late = new Promise((resolve) => { answer = resolve; });
    await page.route('**/api/master', async (route) => {
      await late;
      await route.continue();
    });
    await page.click('#sidebar [data-route="account"]');
    await page.waitForSelector('.account-screen .account-pane');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#sidebar [data-route="account"]:focus');
    answer();
    await page.waitForFunction((url) => document.querySelector('input[name="master-url"]')?.value === url, master.url);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.route), 'account');
    await page.close();
  });

  it('signs up with the pad, signs out and signs in again', async () => {
    const page = await openAccount({ gamepad: true });
    assert.equal(await page.inputValue('input[name="master-url"]'), master.url);
    // the user name comes from the on-screen keyboard, opened with A and closed with Start
    await page.focus('input[name="account-username"]');
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-osk');
    for (const key of ['r', 'o', 'b', 'i', 'n']) await page.click('.dialog-osk .osk-key[data-key="' + key + '"]');
    await padPress(page, PAD.START);
    await page.waitForSelector('.dialog-osk', { state: 'detached' });
    assert.equal(await page.inputValue('input[name="account-username"]'), 'robin');
    // the password typed on the on-screen keyboard shows as dots there too
    await page.focus('input[name="account-password"]');
    await padPress(page, PAD.A);
    await page.waitForSelector('.dialog-osk');
    for (const key of ['p', 'a', 'd']) await page.click('.dialog-osk .osk-key[data-key="' + key + '"]');
    assert.equal(await page.textContent('.osk-text'), '\u2022\u2022\u2022');
    // (Done would sign in at once; cancelled, the field keeps what it had)
    await page.click('.dialog-osk [data-action="osk-cancel"]');
    await page.waitForSelector('.dialog-osk', { state: 'detached' });
    assert.equal(await page.inputValue('input[name="account-password"]'), '');
    await page.fill('input[name="account-password"]', 'pad-password');
    await page.focus('[data-action="signup"]');
    await padPress(page, PAD.A);
    await page.waitForSelector('.account-user >> text=robin');

    // on disk the token is protected; the back end hands the usable one to the page
    const stored = await readConfig(server);
    assert.equal(stored.account.user.username, 'robin');
    assert.ok(stored.account.token && !stored.account.token.includes('lmt_'), 'token protected at rest');
    const { token } = (await (await fetch(server.url + '/api/state')).json()).config.account;
    assert.match(token, /^lmt_[0-9a-f]{64}$/);
    // the token works at the master server
    const me = await fetch(master.url + '/api/account/me', { headers: { Authorization: 'Bearer ' + token } });
    assert.equal((await me.json()).user.username, 'robin');

    await page.click('[data-action="signout"]');
    await page.waitForSelector('input[name="account-username"]');
    assert.deepEqual((await readConfig(server)).account, { token: '', user: {} });
    // signing out revoked the token at the master server
    assert.equal((await fetch(master.url + '/api/account/me', { headers: { Authorization: 'Bearer ' + token } })).status, 401);

    await page.fill('input[name="account-username"]', 'robin');
    await page.fill('input[name="account-password"]', 'pad-password');
    await page.click('[data-action="signin"]');
    await page.waitForSelector('.account-user >> text=robin');
    assert.equal((await readConfig(server)).account.user.username, 'robin');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('shows the master server\'s refusal', async () => {
    await fetch(master.url + '/api/account/signup', { method: 'POST', body: JSON.stringify({ username: 'taken', password: 'password1' }) });
    const page = await openAccount();
    // the signed-in screen draws again once its device list arrives: the button is looked up
    // afresh at the click
    if (await page.$('[data-action="signout"]')) {
      await page.click('[data-action="signout"]');
      await page.waitForSelector('input[name="account-username"]');
    }
    await page.fill('input[name="account-username"]', 'taken');
    await page.fill('input[name="account-password"]', 'not-the-password');
    await page.click('[data-action="signin"]');
    await page.waitForSelector('.account-status.error-text >> text=wrong user name or password');
    await page.fill('input[name="account-password"]', 'password1');
    await page.click('[data-action="signup"]');
    await page.waitForSelector('.account-status.error-text >> text=that user name is taken');
    assert.equal((await readConfig(server)).account.token, '');
    // the browser's requests were cross-origin ones from the loopback page, and logged
    assert.match(master.log, /OPTIONS \/api\/account\/signin 204/);
    await page.close();
  });
});

describe('account on a server with closed sign-up', { skip }, () => {
  let master;
  let server;
  let browser;

  before(async () => {
    master = await startMaster({ invitations: true });
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, env: { LUMETRA_MASTER_URL: master.url } });
    await requireRoutes(server, [['GET', '/api/master'], ['POST', '/api/config']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (master) await master.stop();
  });

  it('asks for the invitation code the server wants, and signs up with it', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="account"]');
    await page.waitForSelector('.account-screen .account-pane');
    // no invitation field until the server asks for one
    assert.equal(await page.isVisible('input[name="account-invitation"]'), false);
    await page.fill('input[name="account-username"]', 'invited');
    await page.fill('input[name="account-password"]', 'password1');
    await page.click('[data-action="signup"]');
    await page.waitForSelector('.account-status.error-text >> text=needs an invitation code');
    await page.waitForSelector('input[name="account-invitation"]', { state: 'visible' });
    // what was typed stays
    assert.equal(await page.inputValue('input[name="account-username"]'), 'invited');
    await page.fill('input[name="account-invitation"]', 'dead-beef-dead-beef');
    await page.click('[data-action="signup"]');
    await page.waitForSelector('.account-status.error-text >> text=unknown, used or expired');
    await page.fill('input[name="account-invitation"]', await master.invite());
    await page.click('[data-action="signup"]');
    await page.waitForSelector('.account-user >> text=invited');
    assert.equal((await readConfig(server)).account.user.username, 'invited');
    // (the refusals show in the console as failed loads, and nothing else)
    assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e)), []);
    await page.close();
  });
});

describe('account, signed in', { skip }, () => {
  let master;
  let server;
  let browser;

  before(async () => {
    master = await startMaster();
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, env: { LUMETRA_MASTER_URL: master.url } });
    await requireRoutes(server, [['GET', '/api/master'], ['POST', '/api/config'], ['POST', '/api/account/export']]);
    browser = await openBrowser({ viewport: { width: 1280, height: 720 } });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (master) await master.stop();
  });

  const masterPost = (path, body) => fetch(master.url + path, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
  const me = (token) => fetch(master.url + '/api/account/me', { headers: { Authorization: 'Bearer ' + token } }).then((r) => r.status);

  // The account page signed in as username on this computer (after other devices signed in).
  async function signedInPage(username) {
    const page = await openApp(browser, server);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.click('#sidebar [data-route="account"]');
    await page.waitForSelector('.account-screen .account-pane');
    const before = await page.$('[data-action="signout"]');  // the previous case's account
    if (before) {
      await before.click();
      await page.waitForSelector('input[name="account-username"]');
    }
    await page.fill('input[name="account-username"]', username);
    await page.fill('input[name="account-password"]', 'password1');
    await page.click('[data-action="signin"]');
    await page.waitForSelector('.account-user >> text=' + username);
    await page.waitForSelector('.account-device.current');
    return page;
  }

  // Moves the focus with the arrow keys until it is on selector (at most 40 presses).
  async function arrowTo(page, key, selector) {
    for (let i = 0; i < 40; i += 1) {
      if (await page.evaluate((s) => document.activeElement && document.activeElement.matches(s), selector)) return;
      await page.keyboard.press(key);
    }
    assert.fail(key + ' never reached ' + selector + '; the focus is on ' + JSON.stringify(await focused(page)));
  }

  it('lists the devices, signs one out, changes the password and exports the data', async () => {
    const laptop = await masterPost('/api/account/signup', { username: 'casey', password: 'password1', device: 'Old laptop' });
    const phone = await masterPost('/api/account/signin', { username: 'casey', password: 'password1', device: 'Phone' });
    const page = await signedInPage('casey');
    const rows = () => page.$$eval('.account-device', (els) => els.map((e) => e.querySelector('.account-device-name').textContent));
    const here = await page.textContent('.account-device.current .account-device-name');
    assert.match(here, /^Lumetra on \S/);
    assert.deepEqual((await rows()).sort(), [here, 'Old laptop', 'Phone'].sort());
    assert.equal(await page.$('.account-device.current button'), null);  // this device signs out above

    // every control is reached with the arrow keys at 1280x720, and stays in view
    await prepareWalk(page);
    const reach = await walk(page, '#screen');
    assert.deepEqual(reach.missing, [], 'controls the arrows never reach');
    assert.deepEqual(reach.outOfView, [], 'moves that left the focus out of view');
    assert.deepEqual(reach.unseen, [], 'text that never came into view');

    // the phone is signed out with Down and Enter from the top
    await page.focus('[data-action="signout"]');
    await arrowTo(page, 'ArrowDown', '[data-action="revoke-device"][aria-label="Sign out Phone"]');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await rows()).length === 2, 'the phone to leave the list');
    assert.equal(await me(phone.token), 401);
    assert.equal(await me(laptop.token), 200);

    // a new password needs the right current one; then the other devices must sign in again
    await page.fill('input[name="account-current-password"]', 'not-it-at-all');
    await page.fill('input[name="account-new-password"]', 'a-new-password');
    await page.focus('[data-action="change-password"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.account-status.error-text >> text=wrong password');
    await page.fill('input[name="account-current-password"]', 'password1');
    await page.focus('input[name="account-new-password"]');
    await page.keyboard.press('Enter');  // Enter in the last field changes it
    await page.waitForSelector('.account-status >> text=Your password is changed');
    assert.equal(await me(laptop.token), 401);
    await waitFor(async () => (await rows()).length === 1, 'the laptop to leave the list');
    assert.equal((await masterPost('/api/account/signin', { username: 'casey', password: 'a-new-password' })).ok, true);
    assert.equal(await page.inputValue('input[name="account-current-password"]'), '');

    // the export is a file in the data folder with what the master keeps
    await page.focus('[data-action="export-data"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.account-status >> text=Saved as');
    const path = (await page.textContent('.account-status >> text=Saved as')).replace('Saved as ', '');
    assert.ok(path.startsWith(server.dataDir), path);
    const exported = JSON.parse(await readFile(path, 'utf8'));
    assert.equal(exported.user.username, 'casey');
    assert.ok(Array.isArray(exported.devices) && Array.isArray(exported.cloud_saves) && Array.isArray(exported.friends));
    assert.equal(exported.ok, undefined);
    assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e)), []);
    await page.close();
  });

  it('deletes the account only after the confirmation', async () => {
    await masterPost('/api/account/signup', { username: 'drew', password: 'password1' });
    const page = await signedInPage('drew');
    const { token } = (await (await fetch(server.url + '/api/state')).json()).config.account;
    await page.fill('input[name="account-delete-password"]', 'password1');
    await page.focus('[data-action="delete-account"]');
    await page.keyboard.press('Enter');
    // Cancel has the first focus; Escape closes the question and nothing happens
    await page.waitForSelector('.dialog-danger [data-action="cancel"]:focus');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog-danger', { state: 'detached' });
    assert.equal(await me(token), 200);
    // again, across to the red button, and Enter
    await page.focus('[data-action="delete-account"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-danger [data-action="cancel"]:focus');
    await arrowTo(page, 'ArrowLeft', '.dialog-danger [data-action="ok"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('input[name="account-username"]');
    assert.equal(await me(token), 401);
    assert.equal((await masterPost('/api/account/signin', { username: 'drew', password: 'password1' })).ok, false);
    assert.deepEqual((await readConfig(server)).account, { token: '', user: {} });
    await page.close();
  });

  it('signs out on every device at once', async () => {
    const tablet = await masterPost('/api/account/signup', { username: 'ella', password: 'password1', device: 'Tablet' });
    const page = await signedInPage('ella');
    const { token } = (await (await fetch(server.url + '/api/state')).json()).config.account;
    await page.focus('[data-action="signout"]');
    await arrowTo(page, 'ArrowRight', '[data-action="signout-everywhere"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('input[name="account-username"]');
    assert.equal(await me(token), 401);
    assert.equal(await me(tablet.token), 401);
    assert.deepEqual((await readConfig(server)).account, { token: '', user: {} });
    await page.close();
  });
});
