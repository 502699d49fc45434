// The in-game overlay page against the real server: the panel opens and closes by script,
// keyboard and pad, takes the keyboard with a ringed button while open, reports its state to
// the server, lists achievements or says they are not there, shows a screenshot as a thumbnail or why there is none, and offers quit and back.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLumetra, binaryMissing, tempDir } from './support/lumetra.mjs';
import { openBrowser, FAKE_PAD } from './support/browser.mjs';
import { waitFor } from './support/fixtures.mjs';

const skip = binaryMissing() || false;

describe('overlay page', { skip }, () => {
  let server;
  let browser;

  before(async () => {
    server = await startLumetra({ root: await tempDir(), config: { onboarded: true } });
    browser = await openBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  // The page with its console errors and the bodies it posted, by path.
  async function openOverlay() {
    const page = await browser.context.newPage();
    page.errors = [];
    page.posts = [];
    page.on('console', (msg) => {
      // a route this build does not serve answers 404 or 405, which the page handles
      if (msg.type() === 'error' && !/Failed to load resource/.test(msg.text())) page.errors.push(msg.text());
    });
    page.on('pageerror', (err) => page.errors.push(String(err)));
    page.on('request', (req) => {
      if (req.method() === 'POST') page.posts.push([new URL(req.url()).pathname, req.postData() || '']);
    });
    await page.addInitScript(FAKE_PAD);  // window.__tap(16) is the guide button
    await page.goto(server.url + '/overlay.html');
    await page.waitForFunction(() => typeof window.toggleOverlay === 'function');
    return page;
  }
  const isOpen = (page) => page.evaluate(() => document.body.classList.contains('open'));
  const tap = async (page, i) => {
    const n = await page.evaluate((b) => { window.__tap(b); return window.__polls(); }, i);
    await page.waitForFunction((m) => window.__polls() >= m + 2, n);
  };

  it('opens by script and tells the server; the forced close leaves quietly', async () => {
    const page = await openOverlay();
    assert.equal(await isOpen(page), false);
    await page.evaluate(() => window.toggleOverlay());
    assert.equal(await isOpen(page), true);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'btn-shot');
    assert.deepEqual(page.posts.find((p) => p[0] === '/api/overlay_set_panel'), ['/api/overlay_set_panel', '{"open":true}']);
    // with no game the server's answer says so (or, without achievements, the page does)
    await page.waitForSelector('#achievements >> text=/not available|No achievements|No game running/');
    await page.waitForSelector('#game >> text=No game running');
    const before = page.posts.length;
    await page.evaluate(() => window.overlayForceClose());
    assert.equal(await isOpen(page), false);
    assert.equal(page.posts.length, before, 'the controller already closed the panel on the server');
    await page.evaluate(() => window.toggleOverlay());
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page), false);
    assert.deepEqual(page.posts.at(-1), ['/api/overlay_set_panel', '{"open":false}']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('takes the keyboard when it opens: a ringed button, arrows move the ring, Enter presses', async () => {
    const page = await openOverlay();
    const ringed = () => page.evaluate(() => Array.from(document.querySelectorAll('#panel button.current')).map((b) => b.id));
    const ring = () => page.evaluate(() => getComputedStyle(document.querySelector('#panel button.current')).boxShadow);
    const plain = () => page.evaluate(() => getComputedStyle(document.querySelector('#btn-quit')).boxShadow);
    await page.evaluate(() => window.toggleOverlay());
    // the panel asks the desktop program for the keyboard once the server knows it is open
    await waitFor(() => page.posts.some((p) => p[0] === '/api/overlay_grab'), 'the keyboard to be asked for');
    const opened = page.posts.findIndex((p) => p[0] === '/api/overlay_set_panel');
    const grabbed = page.posts.findIndex((p) => p[0] === '/api/overlay_grab');
    assert.deepEqual(page.posts[grabbed], ['/api/overlay_grab', '{"on":true}']);
    assert.ok(opened >= 0 && opened < grabbed, 'opened before the grab');
    assert.deepEqual(await ringed(), ['btn-shot']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-shot');
    assert.notEqual(await ring(), 'none', 'the first button shows a ring');
    assert.equal(await plain(), 'none', 'the others do not');

    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await ringed(), ['btn-clip']);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await ringed(), ['btn-back']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-back');
    // a mouse click moves the ring as well
    await page.click('#btn-shot');
    assert.deepEqual(await ringed(), ['btn-shot']);
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await ringed(), ['btn-back']);
    await page.keyboard.press('Enter');  // Back to Lumetra
    await page.waitForFunction(() => !document.body.classList.contains('open'));
    await waitFor(() => page.posts.some((p) => p[0] === '/api/overlay_focus_main'), 'the main window to be asked for');
    assert.deepEqual(page.posts.filter((p) => p[0] === '/api/overlay_set_panel').at(-1), ['/api/overlay_set_panel', '{"open":false}']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('is driven by the pad: guide opens, the d-pad moves, A presses, B closes', async () => {
    const page = await openOverlay();
    await tap(page, 16);
    assert.equal(await isOpen(page), true);
    await page.waitForFunction(() => document.activeElement.id === 'btn-shot');
    await tap(page, 15);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-clip');
    await tap(page, 13);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-back');
    await tap(page, 0);  // Back to Lumetra
    await page.waitForFunction(() => !document.body.classList.contains('open'));
    await page.waitForFunction(() => true);
    assert.ok(page.posts.some((p) => p[0] === '/api/overlay_focus_main'));
    await tap(page, 16);
    assert.equal(await isOpen(page), true);
    await tap(page, 1);
    assert.equal(await isOpen(page), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('takes a screenshot, or says why not; clips say when the screen cannot be captured', async () => {
    const page = await openOverlay();
    await page.evaluate(() => window.toggleOverlay());
    await page.click('#btn-shot');
    // without a desktop the server has no screenshot hook
    await page.waitForSelector('#note >> text=/not available|unavailable|failed/i');
    assert.equal(await page.isVisible('#shot'), false);
    await page.click('#btn-clip');
    await page.waitForSelector('#note >> text=/Recording|not available/', { timeout: 10000 });
    if (await page.evaluate(() => document.body.classList.contains('recording'))) await page.click('#btn-clip');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('shows the picture and the achievements the server gives', async () => {
    const page = await openOverlay();
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC';
    await page.route('**/api/overlay_screenshot', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, image: png, title: 'Game', saved: true }) }));
    await page.route('**/api/overlay_achievements', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ achievements: [
      { title: 'First Steps', description: 'Finish the first level', unlocked: true },
      { title: 'Speedrunner', description: 'Finish in ten minutes', unlocked: false }] }) }));
    await page.evaluate(() => window.toggleOverlay());
    await page.waitForSelector('.ach >> text=First Steps');
    assert.equal(await page.locator('.ach.locked').count(), 1);
    await page.click('#btn-shot');
    await page.waitForSelector('#note >> text=Screenshot saved.');
    assert.equal(await page.getAttribute('#shot', 'src'), png);
    assert.equal(await page.isVisible('#shot'), true);
    await page.click('#btn-quit');
    await page.waitForFunction(() => !document.body.classList.contains('open'));
    assert.ok(page.posts.some((p) => p[0] === '/api/quit_game'));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
