// An idle interface does no work per frame: without a pad nothing polls, a pad that connects
// is polled and one that goes away is not.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, requireRoutes } from './support/lumetra.mjs';
import { openBrowser, openApp, padPress, PAD, focused } from './support/browser.mjs';
import { libraryOf, waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Counts the animation-frame callbacks the page runs.
const COUNT_FRAMES = `(() => {
  window.__callbacks = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => {
    window.__callbacks += 1;
    fn(t);
  });
})();`;

// Callbacks run during one second, after a moment for start-up work to settle.
async function callbacksInASecond(page) {
  await sleep(500);
  const before = await page.evaluate(() => window.__callbacks);
  await sleep(1000);
  return (await page.evaluate(() => window.__callbacks)) - before;
}

const pollsInASecond = async (page) => {
  const before = await page.evaluate(() => window.__polls());
  await sleep(1000);
  return (await page.evaluate(() => window.__polls())) - before;
};

describe('an idle interface', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    const library = libraryOf(['Alpha', 'Beta', 'Gamma']);
    server = await startLumetra({ config: { onboarded: true, scan_steam: false }, library });
    await requireRoutes(server, [['GET', '/api/state']]);
    browser = await openBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('runs no frame loop on Home without a pad', async () => {
    const page = await openApp(browser, server, { init: COUNT_FRAMES });
    assert.equal(await page.textContent('#screen-title'), 'Home');
    const n = await callbacksInASecond(page);
    assert.ok(n <= 2, n + ' animation-frame callbacks in a second of idling');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('polls a pad only while one is connected', async () => {
    const page = await openApp(browser, server, { gamepad: true, init: COUNT_FRAMES });
    // a pad that was there from the start is read every frame
    assert.ok(await pollsInASecond(page) >= 5, 'the connected pad is polled');
    await page.evaluate(() => window.__unplug());
    const idle = await callbacksInASecond(page);
    assert.ok(idle <= 2, idle + ' animation-frame callbacks in a second after the pad went away');
    // plugged in again, it drives the interface once more
    await page.evaluate(() => window.__plug());
    assert.ok(await pollsInASecond(page) >= 5, 'the pad is polled again once it connects');
    await page.click('#sidebar [data-route="library"]');
    await page.waitForSelector('.vgrid-tile:focus');
    await padPress(page, PAD.RIGHT);
    await waitFor(async () => (await focused(page)).text === 'Beta', 'the pad to move the focus');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
