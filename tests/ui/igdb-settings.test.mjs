// The IGDB keys that the details page asks for live in Settings → Accounts: the client id and
// secret are saved (the secret protected on disk) and Test says whether Twitch and IGDB accept
// them. Twitch and IGDB are small fakes on 127.0.0.1 speaking their wire format.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir, readConfig } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { makeRoms } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

// Twitch's token endpoint and IGDB's games endpoint; only the id "good-id" with the secret
// "good-secret" gets a token.
function fakeIgdb() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/oauth2/token') {
      const ok = url.searchParams.get('client_id') === 'good-id' && url.searchParams.get('client_secret') === 'good-secret';
      res.writeHead(ok ? 200 : 400, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(ok ? { access_token: 'token-1', expires_in: 3600, token_type: 'bearer' } : { status: 400, message: 'invalid client secret' }));
      return;
    }
    if (url.pathname === '/v4/games') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify([{ id: 1, name: 'Super Mario World' }, { id: 2, name: 'Super Mario World 2' }]));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: 'http://127.0.0.1:' + server.address().port,
    close: () => new Promise((r) => server.close(r)),
  })));
}

describe('IGDB keys in settings', { skip }, () => {
  let server;
  let browser;
  let igdb;

  before(async () => {
    const root = await tempDir();
    const roms = await makeRoms(root);
    igdb = await fakeIgdb();
    server = await startLumetra({
      root,
      config: { onboarded: true, scan_steam: false, rom_folders: [roms] },
      env: { LUMETRA_TWITCH_URL: igdb.url, LUMETRA_IGDB_API_URL: igdb.url, LUMETRA_IGDB_IMAGES_URL: igdb.url },
    });
    await requireRoutes(server, [['GET', '/api/igdb_test'], ['POST', '/api/config'], ['POST', '/api/scan']]);
    await fetch(server.url + '/api/scan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
    if (igdb) await igdb.close();
  });

  it('points the details page at Settings → Accounts, where the keys are entered and tested', async () => {
    const page = await openApp(browser, server);
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await page.keyboard.press('i');
    await page.waitForSelector('.details .meta-none');
    assert.match(await page.textContent('.details .meta-none'), /Settings → Accounts/);

    await page.keyboard.press('s');
    await page.click('.settings-tab[data-section="accounts"]');
    await page.waitForSelector('input[name="igdb-id"]');
    assert.equal(await page.getAttribute('input[name="igdb-secret"]', 'type'), 'password');

    // wrong keys: Twitch refuses them, and the test says what to check
    await page.fill('input[name="igdb-id"]', 'good-id');
    await page.fill('input[name="igdb-secret"]', 'bad-secret');
    await page.click('[data-action="igdb-test"]');
    await page.waitForSelector('[data-result="igdb-test"] .error-text');
    assert.equal(await page.textContent('[data-result="igdb-test"]'), 'Twitch login failed — double-check the Client ID and Client Secret.');

    // the right ones: a sample search comes back
    await page.fill('input[name="igdb-secret"]', 'good-secret');
    await page.click('[data-action="igdb-test"]');
    await page.waitForSelector('[data-result="igdb-test"] .ok-text');
    assert.match(await page.textContent('[data-result="igdb-test"]'), /^Connected — sample search returned: Super Mario World, Super Mario World 2/);

    const config = await readConfig(server);
    assert.equal(config.igdb.client_id, 'good-id');
    const raw = await readFile(join(server.dataDir, 'config.json'), 'utf8');
    assert.ok(!raw.includes('good-secret'), 'the secret is not stored in plain text');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
