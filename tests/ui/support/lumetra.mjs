// Starts the real `lumetra --serve` on a free loopback port with its own data directory, and
// checks that the API routes a test needs are there.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const BINARY = process.env.LUMETRA_BINARY || join(REPO, 'build', 'lumetra');

export function binaryMissing() {
  return existsSync(BINARY) ? '' : 'no lumetra binary at ' + BINARY + ' (build it first)';
}

export async function tempDir(prefix) {
  return mkdtemp(join(tmpdir(), prefix || 'lumetra-ui-'));
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// opts: config (object written as config.json), library (object written as library.json),
// env (extra environment), root (temporary folder to use).
export async function startLumetra(opts = {}) {
  const root = opts.root || (await tempDir());
  const appdata = join(root, 'appdata');
  const dataDir = join(appdata, 'Lumetra');
  await mkdir(join(dataDir, 'cache', 'boxart'), { recursive: true });
  if (opts.config) await writeFile(join(dataDir, 'config.json'), JSON.stringify(opts.config, null, 2));
  if (opts.library) await writeFile(join(dataDir, 'library.json'), JSON.stringify(opts.library));
  const port = await freePort();
  const home = join(root, 'home');
  await mkdir(home, { recursive: true });
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    APPDATA: appdata,
    LUMETRA_PORT: String(port),
    // the interface files of this checkout, whatever folder the binary was built from
    LUMETRA_WEB_DIR: process.env.LUMETRA_WEB_DIR || join(REPO, 'web'),
    // Outside services point at a closed port unless a test brings its own fake.
    LUMETRA_BUILDBOT_URL: 'http://127.0.0.1:9',
    LUMETRA_MASTER_URL: 'http://127.0.0.1:9',
    LUMETRA_EMOJI_URL: 'http://127.0.0.1:9/',
    ...opts.env,
  };
  const child = spawn(BINARY, ['--serve'], { cwd: REPO, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((r) => child.once('exit', (code) => r(code)));
  const url = 'http://127.0.0.1:' + port;
  let ready = false;
  for (let i = 0; i < 200 && child.exitCode === null; i += 1) {
    try {
      const res = await fetch(url + '/api/health');
      if (res.ok) {
        ready = true;
        break;
      }
    } catch (err) {
      // not listening yet
    }
    await sleep(50);
  }
  if (!ready) {
    child.kill('SIGKILL');
    throw new Error('lumetra --serve did not answer /api/health:\n' + output);
  }
  return {
    url,
    port,
    root,
    dataDir,
    get output() { return output; },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
      }
      if (!opts.keep) await rm(root, { recursive: true, force: true });
    },
  };
}

// A GET path that is no route falls to the file route (404); a POST path without a route
// answers 405. Anything else means the route is there. POST probes carry a malformed JSON
// body, refused before any route runs, so probing never starts a scan or a setup.
export async function routeMissing(server, method, path) {
  const res = await fetch(server.url + path, method === 'GET'
    ? {}
    : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{' });
  await res.arrayBuffer();
  return method === 'GET' ? res.status === 404 : res.status === 405;
}

// Throws when a route the tests rely on is gone, so a route that disappears fails the suite
// instead of quietly skipping the tests that use it.
export async function requireRoutes(server, routes) {
  const missing = [];
  for (const [method, path] of routes) {
    if (await routeMissing(server, method, path)) missing.push(method + ' ' + path);
  }
  if (missing.length) throw new Error('the server does not answer ' + missing.join(', '));
}

export async function readConfig(server) {
  const { readFile } = await import('node:fs/promises');
  return JSON.parse(await readFile(join(server.dataDir, 'config.json'), 'utf8'));
}
