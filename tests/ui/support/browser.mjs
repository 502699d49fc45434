// Debian's Chromium through playwright-core, headless, with a fresh profile per browser. Pages
// collect console errors so every test can assert there were none.
import { chromium } from 'playwright-core';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { tempDir } from './lumetra.mjs';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

export async function openBrowser(opts = {}) {
  const profile = await tempDir('lumetra-chromium-');
  const context = await chromium.launchPersistentContext(join(profile, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: opts.viewport || { width: 1280, height: 720 },
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Opens the interface and waits until it has rendered. page.errors lists console errors and
// uncaught exceptions seen so far.
export async function openApp(browser, server, opts = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(String(err && err.stack ? err.stack : err)));
  page.errors = errors;
  if (opts.gamepad) await page.addInitScript(FAKE_PAD);
  await page.goto(server.url + '/');
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

// A standard-mapping pad whose buttons the test sets through window.__pad.
const FAKE_PAD = `(() => {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
  const pad = { id: 'Test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
    timestamp: 0, axes: [0, 0, 0, 0], buttons };
  window.__pad = pad;
  navigator.getGamepads = () => [pad, null, null, null];
})();`;

// Presses one pad button for a few frames and releases it.
export async function padPress(page, index) {
  await page.evaluate((i) => {
    window.__pad.buttons[i] = { pressed: true, touched: true, value: 1 };
  }, index);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate((i) => {
    window.__pad.buttons[i] = { pressed: false, touched: false, value: 0 };
  }, index);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

export const PAD = { A: 0, B: 1, X: 2, Y: 3, LB: 4, RB: 5, START: 9, UP: 12, DOWN: 13, LEFT: 14, RIGHT: 15 };

export async function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el) return null;
    const title = el.querySelector('.tile-title');
    return { tag: el.tagName, id: el.dataset.id || '', text: (title || el).textContent.trim(), cls: el.className };
  });
}
