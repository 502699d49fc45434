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
// uncaught exceptions seen so far. opts: gamepad (a fake pad), init (a script run before the
// page's own), timeout (for the first render of a big library).
export async function openApp(browser, server, opts = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(String(err && err.stack ? err.stack : err)));
  page.errors = errors;
  if (opts.gamepad) await page.addInitScript(FAKE_PAD);
  if (opts.init) await page.addInitScript(opts.init);
  await page.goto(server.url + '/');
  await page.waitForSelector('body[data-ready="true"]', opts.timeout ? { timeout: opts.timeout } : undefined);
  return page;
}

// A standard-mapping pad. window.__tap(i) presses button i for exactly one poll of
// navigator.getGamepads, so a press is one press however slowly frames come; window.__hold(i,
// down) keeps it pressed until released. window.__unplug() and window.__plug() take the pad
// away and bring it back with the browser's events.
export const FAKE_PAD = `(() => {
  const released = () => ({ pressed: false, touched: false, value: 0 });
  const pad = { id: 'Test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
    timestamp: 0, axes: [0, 0, 0, 0], buttons: Array.from({ length: 17 }, released) };
  const taps = [];
  const holds = new Set();
  let polls = 0;
  window.__tap = (i) => taps.push(i);
  window.__hold = (i, down) => (down ? holds.add(i) : holds.delete(i));
  window.__polls = () => polls;
  const plug = (connected) => {
    pad.connected = connected;
    const event = new Event(connected ? 'gamepadconnected' : 'gamepaddisconnected');
    Object.defineProperty(event, 'gamepad', { value: pad });
    window.dispatchEvent(event);
  };
  window.__plug = () => plug(true);
  window.__unplug = () => plug(false);
  navigator.getGamepads = () => {
    polls += 1;
    if (!pad.connected) return [null, null, null, null];
    pad.buttons = Array.from({ length: 17 }, released);
    for (const i of holds) pad.buttons[i] = { pressed: true, touched: true, value: 1 };
    if (taps.length) pad.buttons[taps.shift()] = { pressed: true, touched: true, value: 1 };
    pad.timestamp = polls;
    return [pad, null, null, null];
  };
})();`;

// One press of a pad button; returns once the interface has polled the press and the release.
export async function padPress(page, index) {
  const before = await page.evaluate((i) => {
    window.__tap(i);
    return window.__polls();
  }, index);
  await page.waitForFunction((n) => window.__polls() >= n + 2, before);
}

export const PAD = { A: 0, B: 1, X: 2, Y: 3, LB: 4, RB: 5, LT: 6, RT: 7, START: 9, UP: 12, DOWN: 13, LEFT: 14, RIGHT: 15 };

export async function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el) return null;
    const title = el.querySelector('.tile-title');
    return { tag: el.tagName, id: el.dataset.id || '', text: (title || el).textContent.trim(), cls: el.className };
  });
}
