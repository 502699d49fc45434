#!/usr/bin/env node
// The interface at a large library, in headless Chromium: page open until the interface is
// ready, "All games" until the grid has focus, frame times while Down is held in the grid, the
// JS heap, and animation-frame callbacks and main-thread time while Home idles.
//
//   node bench/ui_bench.mjs APPDATA [RUNS]
//
// APPDATA is a folder made by bench/make_state_data.py. The script starts LUMETRA_BINARY
// (default build-rel/lumetra) with --serve on a free loopback port and the interface files of
// LUMETRA_WEB_DIR (default this checkout's web/), or measures LUMETRA_URL when that is set.
// Figures, not pass/fail: each run in a fresh browser, then the median of RUNS runs (5 by
// default). The server's start and its first /api/session and /api/library are timed once,
// before the runs. The first screen (Home drawn from the session) and the interface ready
// (the whole library in) are timed apart.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const HOLD_MS = 2000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const [appdata, runsArg] = process.argv.slice(2);
if (!appdata && !process.env.LUMETRA_URL) {
  console.error('usage: node bench/ui_bench.mjs APPDATA [RUNS]');
  process.exit(2);
}
const RUNS = Number(runsArg) || 5;

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function startServer() {
  if (process.env.LUMETRA_URL) return { url: process.env.LUMETRA_URL, stop: async () => {} };
  const binary = process.env.LUMETRA_BINARY || join(REPO, 'build-rel', 'lumetra');
  if (!existsSync(binary)) throw new Error('no lumetra binary at ' + binary);
  const port = await freePort();
  const home = await mkdtemp(join(tmpdir(), 'lumetra-bench-home-'));
  const child = spawn(binary, ['--serve'], {
    env: {
      PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: home, APPDATA: resolve(appdata),
      LUMETRA_PORT: String(port), LUMETRA_WEB_DIR: process.env.LUMETRA_WEB_DIR || join(REPO, 'web'),
      LUMETRA_BUILDBOT_URL: 'http://127.0.0.1:9', LUMETRA_MASTER_URL: 'http://127.0.0.1:9', LUMETRA_EMOJI_URL: 'http://127.0.0.1:9/',
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: 'ignore',
  });
  const url = 'http://127.0.0.1:' + port;
  const started = Date.now();
  for (let i = 0; i < 1200 && child.exitCode === null; i += 1) {
    try {
      if ((await fetch(url + '/api/health')).ok) break;
    } catch (err) {
      // not listening yet
    }
    await sleep(25);
  }
  console.log('server: /api/health after %d ms', Date.now() - started);
  let before = Date.now();
  await (await fetch(url + '/api/session')).arrayBuffer();
  console.log('server: first /api/session %d ms', Date.now() - before);
  before = Date.now();
  await (await fetch(url + '/api/library')).arrayBuffer();
  console.log('server: then /api/library %d ms', Date.now() - before);
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      await rm(home, { recursive: true, force: true });
    },
  };
}

// Notes when the page says it is ready and counts animation-frame callbacks.
const PROBE = `(() => {
  window.__callbacks = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => { window.__callbacks += 1; fn(t); });
  new MutationObserver(() => {
    if (document.body && document.body.dataset.firstScreen === 'true' && !window.__firstAt) window.__firstAt = performance.now();
    if (document.body && document.body.dataset.ready === 'true' && !window.__readyAt) window.__readyAt = performance.now();
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-ready', 'data-first-screen'] });
})();`;

async function heapMB(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize / 1048576;
}

async function metric(cdp, name) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === name).value;
}

const taskSeconds = (cdp) => metric(cdp, 'TaskDuration');
// processor time of the page's main thread, in ms: on a machine busy with other work it grows far
// less than the wall-clock times do
const threadMs = async (cdp) => (await metric(cdp, 'ThreadTime')) * 1000;

// "All games" from Home until a grid tile has the focus and the frame showing it is drawn.
async function openAllGames(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    document.querySelector('#sidebar [data-route="home"]').click();
    await frame();
    await frame();
    const start = performance.now();
    document.querySelector('#sidebar [data-route="library"]').click();
    while (!(document.activeElement && document.activeElement.classList.contains('vgrid-tile'))) await frame();
    await frame();
    return performance.now() - start;
  });
}

// Down held, repeating as a keyboard does, with the browser's trace running:
// frame times from animation-frame timestamps, and the page's main-thread CPU time per move
// (which, unlike frame times, holds still on a machine busy with other work).
async function holdDown(browser, page) {
  await page.evaluate(() => {
    const times = [];
    window.__frameTimes = times;
    let last = 0;
    const tick = (t) => {
      if (window.__stopFrames) return;
      if (last) times.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    window.__stopFrames = false;
    requestAnimationFrame(tick);
  });
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  // a key's repeats as a keyboard sends them, thirty a second for two seconds; on a busy machine
  // they take longer to go through, but every run makes the same moves
  const moves = Math.round(HOLD_MS / 33);
  for (let i = 0; i < moves; i += 1) {
    await page.keyboard.down('ArrowDown');
    await sleep(33);
  }
  await page.keyboard.up('ArrowDown');
  const trace = JSON.parse(String(await browser.stopTracing()));
  const times = await page.evaluate(() => {
    window.__stopFrames = true;
    return window.__frameTimes;
  });
  const index = await page.evaluate(() => Number(document.activeElement.dataset.index));
  return { p95: percentile(times, 0.95), max: Math.max(...times), frames: times.length, index, cpuPerMove: mainThreadMs(trace) / moves };
}

// CPU time of the page's renderer main thread (the one that handled the key presses).
function mainThreadMs(trace) {
  const events = trace.traceEvents || trace;
  const names = new Map();
  for (const e of events) if (e.name === 'thread_name') names.set(e.pid + ':' + e.tid, e.args.name);
  const key = events.find((e) => e.name === 'EventDispatch' && e.args && e.args.data && e.args.data.type === 'keydown');
  if (!key) return NaN;
  let us = 0;
  for (const e of events) {
    if (e.name === 'RunTask' && e.pid === key.pid && e.tid === key.tid && e.tdur) us += e.tdur;
  }
  return us / 1000;
}

function percentile(values, p) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

const median = (values) => percentile(values, 0.5);

async function run(url) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    await page.addInitScript(PROBE);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(url + '/');
    await page.waitForFunction(() => window.__readyAt, null, { timeout: 120000, polling: 50 });
    // the page's own share: from the last byte of the library until the interface is ready
    const [first, ready, stateEnd] = await page.evaluate(() => {
      const library = performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/api/library');
      return [window.__firstAt || window.__readyAt, window.__readyAt, library ? library.responseEnd : NaN];
    });
    await sleep(1000);
    const readyCpu = await threadMs(cdp);
    const heapHome = await heapMB(cdp);
    // idling on Home
    const calls0 = await page.evaluate(() => window.__callbacks);
    const task0 = await taskSeconds(cdp);
    await sleep(2000);
    const idleCallbacks = ((await page.evaluate(() => window.__callbacks)) - calls0) / 2;
    const idleCpu = ((await taskSeconds(cdp)) - task0) / 2;
    const allGames = [];
    const allGamesCpu = [];
    for (let i = 0; i < 3; i += 1) {
      const cpu0 = await threadMs(cdp);
      allGames.push(await openAllGames(page));
      allGamesCpu.push((await threadMs(cdp)) - cpu0);
    }
    await sleep(500);
    const hold = await holdDown(browser, page);
    const heapGrid = await heapMB(cdp);
    return { first, ready, readyCpu, afterState: ready - stateEnd, allGames: median(allGames), allGamesCpu: median(allGamesCpu), allGamesFirst: allGames[0], ...hold, heapHome, heapGrid, idleCallbacks, idleCpu };
  } finally {
    await browser.close();
  }
}

const server = await startServer();
try {
  const results = [];
  for (let i = 0; i < RUNS; i += 1) {
    const r = await run(server.url);
    results.push(r);
    console.log('run %d: first screen %d ms, ready %d ms (%d after the library arrived; main thread %d ms CPU), All games %d ms (first %d; %d ms CPU), hold Down p95 %d ms (max %d, %d frames, reached tile %d, %s ms main-thread CPU a move), heap %s / %s MB, idle %s callbacks/s, %s%% of a core',
      i + 1, Math.round(r.first), Math.round(r.ready), Math.round(r.afterState), Math.round(r.readyCpu), Math.round(r.allGames), Math.round(r.allGamesFirst), Math.round(r.allGamesCpu), Math.round(r.p95), Math.round(r.max), r.frames, r.index, r.cpuPerMove.toFixed(1),
      r.heapHome.toFixed(1), r.heapGrid.toFixed(1), r.idleCallbacks, (r.idleCpu * 100).toFixed(1));
  }
  const m = (key) => median(results.map((r) => r[key]));
  console.log('median of %d: first screen %d ms, page ready %d ms (%d ms after the library arrived; main thread %d ms CPU); "All games" → focus %d ms (first open %d ms; %d ms CPU); holding Down frames p95 %d ms, %s ms main-thread CPU a move; JS heap %s MB on Home, %s MB in the grid; idle Home %s rAF callbacks/s, %s%% of a core',
    RUNS, Math.round(m('first')), Math.round(m('ready')), Math.round(m('afterState')), Math.round(m('readyCpu')), Math.round(m('allGames')), Math.round(m('allGamesFirst')), Math.round(m('allGamesCpu')), Math.round(m('p95')), m('cpuPerMove').toFixed(1),
    m('heapHome').toFixed(1), m('heapGrid').toFixed(1), m('idleCallbacks'), (m('idleCpu') * 100).toFixed(1));
} finally {
  await server.stop();
}
