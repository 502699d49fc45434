// Covers without a network: when the cover source cannot be reached (the port refuses, or
// the connection is swallowed and nothing answers) the scrape gives up after a few games
// instead of trying every game of the library, and the user is told why no covers came.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startLumetra, binaryMissing, requireRoutes, tempDir } from './support/lumetra.mjs';
import { openBrowser, openApp } from './support/browser.mjs';
import { waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;
const GAMES = 40;
const MESSAGE = "Couldn't reach the cover source (no internet?)";

// A folder of NES games, enough that trying each one against a dead source would take long.
async function manyRoms(root) {
  const folder = join(root, 'roms', 'NES');
  await mkdir(folder, { recursive: true });
  for (let i = 0; i < GAMES; i += 1) await writeFile(join(folder, 'Game Number ' + (i + 1) + ' (USA).nes'), Buffer.alloc(1024, 1));
  return join(root, 'roms');
}

// Accepts connections and never answers: what a captive or dead network looks like.
async function blackhole() {
  const sockets = new Set();
  let connections = 0;
  const server = createServer((s) => {
    connections += 1;
    sockets.add(s);
    s.on('error', () => {});
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: 'http://127.0.0.1:' + server.address().port,
    get connections() { return connections; },
    close: () => new Promise((r) => {
      for (const s of sockets) s.destroy();
      server.close(r);
    }),
  };
}

const SOURCES = [
  // port 9 on loopback has no listener: every connection is refused at once
  { name: 'refuses', open: async () => ({ url: 'http://127.0.0.1:9', close: async () => {} }) },
  { name: 'swallows connections', open: blackhole },
];

describe('covers offline', { skip }, () => {
  let browser;

  before(async () => {
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
  });

  for (const source of SOURCES) {
    it('stops early and says so when the cover source ' + source.name, async () => {
      const dead = await source.open();
      const root = await tempDir();
      const roms = await manyRoms(root);
      const server = await startLumetra({
        root,
        config: { onboarded: true, scan_steam: false, rom_folders: [roms] },
        env: { LUMETRA_GITHUB_RAW_URL: dead.url, LUMETRA_GITHUB_API_URL: dead.url, LUMETRA_NET_TIMEOUT_S: '1' },
      });
      let page;
      try {
        await requireRoutes(server, [['POST', '/api/scan'], ['GET', '/api/scrape_status']]);
        page = await openApp(browser, server);
        await page.keyboard.press('s');
        await page.waitForSelector('.settings-tab:focus');
        await page.click('[data-action="rescan"]');
        const toast = await page.waitForSelector('.toast-error >> text=' + JSON.stringify(MESSAGE), { timeout: 30000 });
        assert.ok(toast);
        const status = await waitFor(async () => {
          const s = await fetch(server.url + '/api/scrape_status').then((r) => r.json());
          return s.running ? null : s;
        }, 'the scrape to end');
        assert.equal(status.total, GAMES);
        assert.ok(status.done < GAMES / 4, 'gave up after ' + status.done + ' of ' + GAMES + ' games');
        assert.equal(status.error, MESSAGE);
        if ('connections' in dead) assert.ok(dead.connections < GAMES / 2, dead.connections + ' connections');
        await page.waitForSelector('#tasks', { state: 'hidden' });
        assert.deepEqual(page.errors, []);
      } finally {
        if (page) await page.close();
        await server.stop();
        await dead.close();
      }
    });
  }
});
