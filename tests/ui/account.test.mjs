// The account screen against a real lumetra-master: create an account (typed with the pad's
// on-screen keyboard), sign out, sign in again, and a refused password; the account is kept
// through the configuration route.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, requireRoutes, readConfig } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD } from './support/browser.mjs';
import { startMaster, masterMissing } from './support/master.mjs';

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
    const signedIn = await page.$('[data-action="signout"]');
    if (signedIn) {
      await signedIn.click();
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
