// A real lumetra-master on free loopback ports with its own data folder, for the screens that
// talk to the master server (accounts, cloud saves, netplay).
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { binaryMissing, tempDir, freePort, BINARY } from './lumetra.mjs';
import { waitFor } from './fixtures.mjs';

// the master server of the same build as the program under test
export const MASTER = process.env.LUMETRA_MASTER_BINARY || join(dirname(BINARY), 'lumetra-master');

// Why a master-server test cannot run here, or false.
export function masterMissing() {
  return binaryMissing() || (existsSync(MASTER) ? false : 'no lumetra-master at ' + MASTER);
}

// opts.invitations: sign-up closed, as the server is by default (invite() makes a code)
export async function startMaster(opts = {}) {
  const root = await tempDir('lumetra-master-ui-');
  const http = await freePort();
  const udp = await freePort();
  const args = ['--data', join(root, 'data'), '--bind', '127.0.0.1', '--http-port', String(http),
    '--udp-port', String(udp), '--limit', 'pbkdf2_iterations=1000'];
  if (!opts.invitations) args.push('--open-signup');
  const child = spawn(MASTER, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const url = 'http://127.0.0.1:' + http;
  await waitFor(async () => {
    try {
      return (await fetch(url + '/api/health')).ok;
    } catch (err) {
      return false;
    }
  }, 'lumetra-master to answer');
  // an API call as the user of token: GET without a body, POST with one; the JSON answer
  const call = async (path, token, body) => {
    const init = { method: body === undefined ? 'GET' : 'POST', headers: { Authorization: 'Bearer ' + token } };
    if (body !== undefined) init.body = JSON.stringify(body);
    return fetch(url + path, init).then((r) => r.json());
  };
  return {
    url,
    http,
    call,
    get log() { return log; },
    async signUp(username) {
      const answer = await fetch(url + '/api/account/signup', { method: 'POST', body: JSON.stringify({ username, password: 'password1' }) })
        .then((r) => r.json());
      return { token: answer.token, id: answer.user.id, username };
    },
    // a new invitation code, made by the operator's command
    async invite() {
      const { stdout } = await promisify(execFile)(MASTER, ['admin', '--data', join(root, 'data'), 'invite']);
      return stdout.trim();
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode === null ? child.once('exit', r) : r()));
      await rm(root, { recursive: true, force: true });
    },
  };
}
