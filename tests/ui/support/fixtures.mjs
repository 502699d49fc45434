// Test material: a small ROM folder, a fake emulator that records how it was started, a fake
// libretro buildbot serving core archives, and large library indexes written directly.
import { mkdir, writeFile, readFile, chmod } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

// folder → file names; folder names tell the scanner the console.
export const ROMS = {
  NES: ['Alpha Quest (USA).nes', 'Beta Racer (Europe).nes'],
  SNES: ['Chrono Test (USA).sfc'],
  GBA: ['Delta Run.gba'],
};

export async function makeRoms(root) {
  const folder = join(root, 'roms');
  for (const [system, files] of Object.entries(ROMS)) {
    await mkdir(join(folder, system), { recursive: true });
    for (const name of files) await writeFile(join(folder, system, name), Buffer.alloc(16 * 1024, 1));
  }
  return folder;
}

// A program that writes its arguments, one a line, to <its folder>/launched.txt.
export async function fakeEmulator(root, name) {
  const folder = join(root, 'emu-' + (name || 'fake'));
  await mkdir(folder, { recursive: true });
  const path = join(folder, name || 'fake-emulator');
  await writeFile(path, '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$(dirname "$0")/launched.txt.tmp"\nmv "$(dirname "$0")/launched.txt.tmp" "$(dirname "$0")/launched.txt"\n');
  await chmod(path, 0o755);
  return {
    path,
    record: join(folder, 'launched.txt'),
    async args() {
      return existsSync(join(folder, 'launched.txt')) ? (await readFile(join(folder, 'launched.txt'), 'utf8')).split('\n').filter(Boolean) : null;
    },
  };
}

// An emulator made of a shell script body: for runs that last, fail or print.
export async function scriptEmulator(root, name, body) {
  const folder = join(root, 'emu-' + name);
  await mkdir(folder, { recursive: true });
  const path = join(folder, name);
  await writeFile(path, '#!/bin/sh\n' + body + '\n');
  await chmod(path, 0o755);
  return { path, folder };
}

// A RetroArch stand-in for netplay: it notes its arguments in <its folder>/starts.txt and then
// does what the back end waits for before it reports a start: hosting listens on --port,
// joining connects to --connect and --port. It ends after a minute.
export async function netplayEmulator(root, name) {
  const emu = await scriptEmulator(root, name,
    'echo "$@" >> "$(dirname "$0")/starts.txt"\nexec "' + process.execPath + '" "$(dirname "$0")/netplay-game.mjs" "$@"');
  await writeFile(join(emu.folder, 'netplay-game.mjs'), [
    "import { createServer, connect } from 'node:net';",
    'const args = process.argv.slice(2);',
    'const after = (flag) => args[args.indexOf(flag) + 1];',
    "if (args.includes('--host')) createServer((s) => s.on('error', () => {})).listen(Number(after('--port')), '127.0.0.1');",
    "else if (args.includes('--connect')) connect(Number(after('--port')), after('--connect')).on('error', () => {});",
    'setTimeout(() => process.exit(0), 60000);',
    '',
  ].join('\n'));
  return emu;
}

export async function waitFor(check, what, tries = 200) {
  for (let i = 0; i < tries; i += 1) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('gave up waiting for ' + what);
}

// ---- ZIP (stored members) ----------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of Object.entries(entries)) {
    const data = Buffer.from(content);
    const nameBuf = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += local.length + nameBuf.length + data.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

// ---- fake buildbot -----------------------------------------------------------------------

// Serves "<stem>_libretro.so.zip" (and .dll.zip) for any core but "missingcore". Each archive is sent in two
// halves: the second waits until the test calls release(), so the test can see the setup
// mid-download.
export async function fakeBuildbot() {
  const requests = [];
  let release;
  const released = new Promise((r) => { release = r; });
  const server = createServer(async (req, res) => {
    requests.push(req.url);
    const core = /\/([a-z0-9_]+)_libretro\.(so|dll)\.zip$/.exec(req.url);
    if (!core || core[1] === 'missingcore') {
      res.writeHead(404);
      res.end();
      return;
    }
    const elf = Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1]), Buffer.alloc(1024)]);
    const body = zip({
      [core[1] + '_libretro.' + core[2]]: elf,
      [core[1] + '_libretro.info']: Buffer.alloc(700 * 1024, 0x20),
    });
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': String(body.length) });
    const half = Math.floor(body.length / 2);
    res.write(body.subarray(0, half));
    await released;
    res.end(body.subarray(half));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: 'http://127.0.0.1:' + server.address().port,
    requests,
    release: () => release(),
    close: () => new Promise((r) => {
      release();
      server.closeAllConnections();
      server.close(r);
    }),
  };
}

// ---- big libraries -----------------------------------------------------------------------

const SYSTEMS = [
  ['nes', 'Nintendo Entertainment System', 'Nintendo', 'nes', '#e60012'],
  ['snes', 'Super Nintendo', 'Nintendo', 'cartridge', '#7c5cff'],
  ['gba', 'Game Boy Advance', 'Nintendo', 'handheld', '#5b2d8e'],
  ['psx', 'PlayStation', 'Sony', 'disc', '#8a8f98'],
];
const WORDS = ['Aqua', 'Blaze', 'Comet', 'Drift', 'Echo', 'Flare', 'Grove', 'Halo', 'Iris', 'Jolt', 'Kite', 'Lumen', 'Mirage', 'Nova', 'Orbit', 'Pulse', 'Quartz', 'Rally', 'Solar', 'Tide', 'Umbra', 'Vivid', 'Warp', 'Xeno', 'Yonder', 'Zephyr'];

// A library index of n games spread over four systems, in the scanner's order.
export function bigLibrary(n) {
  const games = [];
  for (let i = 0; i < n; i += 1) {
    const [system] = SYSTEMS[i % SYSTEMS.length];
    const title = WORDS[i % 26] + ' ' + WORDS[Math.floor(i / 26) % 26] + ' ' + (i + 1);
    games.push({
      id: system + '-' + i.toString(16).padStart(12, '0'), system, title, rom_name: title,
      file: '/nowhere/' + system + '/' + title + '.rom', size: 1024, boxart: null,
    });
  }
  games.sort((a, b) => (a.system < b.system ? -1 : a.system > b.system ? 1 : a.title.toLowerCase() < b.title.toLowerCase() ? -1 : 1));
  const systems = SYSTEMS.map(([id, name, manufacturer, icon, color]) => ({
    id, name, manufacturer, extensions: [], libretro_name: '', default_core: '', icon, year: 0, color,
    count: games.filter((g) => g.system === id).length,
  }));
  return { systems, games };
}

// A library index of the given titles on one system, written as is (no scan).
export function libraryOf(titles, extra = {}) {
  const games = titles.map((title, i) => Object.assign({
    id: 'snes-' + String(i).padStart(12, '0'), system: 'snes', title, rom_name: title,
    file: '/nowhere/' + i + '.sfc', size: 1024, boxart: null,
  }, extra[title] || {}));
  const systems = [{
    id: 'snes', name: 'Super Nintendo', manufacturer: 'Nintendo', extensions: [], libretro_name: '',
    default_core: '', icon: 'cartridge', year: 1990, color: '#7c5cff', count: games.length,
  }];
  return { systems, games };
}

// ---- pictures -----------------------------------------------------------------------------

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A PNG of one colour with a lighter left half, so that cropping shows.
export function png(width, height, rgb = [200, 60, 40]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x += 1) {
    const light = x < width / 2 ? 60 : 0;
    row[1 + x * 3] = Math.min(255, rgb[0] + light);
    row[2 + x * 3] = Math.min(255, rgb[1] + light);
    row[3 + x * 3] = Math.min(255, rgb[2] + light);
  }
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(raw)), pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- fake art services --------------------------------------------------------------------

// One server in place of GitHub's raw files (box art), GitHub's API (listings: none), Twitch's
// token service and IGDB (one game for every search, its images). Box art waits until
// release() while held; metaDelay slows IGDB's answers so a loading state can be seen.
export async function fakeArtServices(opts = {}) {
  const requests = [];
  let release;
  let released = new Promise((r) => { release = r; });
  if (!opts.hold) release();
  const server = createServer(async (req, res) => {
    requests.push(req.method + ' ' + req.url);
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Content-Length': String(Buffer.byteLength(body)) });
      res.end(body);
    };
    if (req.url.startsWith('/oauth2/token')) return send(200, 'application/json', JSON.stringify({ access_token: 'token', expires_in: 3600, token_type: 'bearer' }));
    if (req.url.startsWith('/v4/games')) {
      await new Promise((r) => setTimeout(r, opts.metaDelay || 0));
      return send(200, 'application/json', JSON.stringify([opts.game || {}]));
    }
    if (req.url.startsWith('/repos/')) return send(404, 'application/json', '{"message":"Not Found"}');
    if (/\.(png|jpg)$/.test(req.url)) {
      if (req.url.includes('/igdb/')) return send(200, 'image/png', png(320, 180, [30, 160, 90]));
      await released;
      return send(200, 'image/png', png(300, 400));
    }
    return send(404, 'text/plain', 'no');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = 'http://127.0.0.1:' + server.address().port;
  return {
    url,
    requests,
    release: () => release(),
    hold: () => { released = new Promise((r) => { release = r; }); },
    env: {
      LUMETRA_GITHUB_RAW_URL: url, LUMETRA_GITHUB_API_URL: url, LUMETRA_TWITCH_URL: url,
      LUMETRA_IGDB_API_URL: url, LUMETRA_IGDB_IMAGES_URL: url, LUMETRA_YOUTUBE_URL: url + '/youtube',
      LUMETRA_IGDB_CLIENT_ID: 'client', LUMETRA_IGDB_CLIENT_SECRET: 'secret',
    },
    close: () => new Promise((r) => {
      release();
      server.closeAllConnections();
      server.close(r);
    }),
  };
}
