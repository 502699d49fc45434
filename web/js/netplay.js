// Netplay in the interface: a game's "Play online" section on its details page (host it, see
// the session code while waiting for a friend), the bar that shows a running session with the
// partner's name and a Stop button, and the texts for every way a session can fail to start.
import { h, svg } from './ui/dom.js';
import { ICONS } from './ui/icons.js';
import { store, emit, on } from './store.js';
import { api, post } from './api.js';
import { toast, toastError } from './ui/toast.js';
import { focusEl } from './input/focus.js';

const POLL_MS = 3000;
let bar = null;
let timer = 0;

export const signedIn = () => Boolean(store.config.account && store.config.account.token);
export const NOT_SIGNED_IN = 'Sign in under Account to play online with friends.';

// What a refused host or join means to the player.
export function failureText(res) {
  if (!res) return 'Netplay did not start.';
  if (res.needs_setup) {
    if (res.need_dolphin) return 'Dolphin\u2019s netplay build isn\u2019t installed yet: set it up under Settings first.';
    if (res.need_flycast) return 'Flycast Dojo isn\u2019t installed yet: set it up under Settings first.';
    if (res.need_retroarch) return 'RetroArch isn\u2019t installed yet: set it up under Settings first.';
    if (res.need_core) return 'The emulator core for this game (' + res.need_core + ') isn\u2019t installed yet: set it up under Settings first.';
    return 'The emulator for this game isn\u2019t ready yet.';
  }
  const error = String(res.error || 'Netplay did not start.');
  if (error.startsWith('couldn\u2019t reach the master server') || error.startsWith('couldn\'t reach the master server'))
    return 'The master server can\u2019t be reached right now (' + error.replace(/^couldn.t reach the master server: /, '') + ').';
  return error.charAt(0).toUpperCase() + error.slice(1);
}

// The master server's friends list, for the partner's name; null when it cannot be had.
async function friends() {
  if (!signedIn()) return null;
  try {
    const base = (await api('/api/master')).url;
    const response = await fetch(base + '/api/friends', { headers: { Authorization: 'Bearer ' + store.config.account.token } });
    if (!response.ok) return null;
    const data = await response.json();
    return Array.isArray(data.friends) ? data.friends : null;
  } catch (err) {
    return null;
  }
}

// Who plays with us: the joiner remembers the host; the host looks for the friend who plays
// the same game.
async function partnerOf(status) {
  if (status.role === 'join') return store.netplayHost || '';
  const list = await friends();
  const mate = list && list.find((f) => f.playing && f.playing === status.game);
  return mate ? mate.username : '';
}

export async function stopNetplay() {
  try {
    await post('/api/netplay/stop');
    toast('Online session ended.', 'ok');
  } catch (err) {
    toastError(err);
  }
  await refresh();
}

function draw() {
  const s = store.netplay;
  bar.hidden = !s;
  document.body.classList.toggle('netplay-on', Boolean(s));
  if (!s) {
    bar.replaceChildren();
    return;
  }
  const who = s.partner
    ? (s.role === 'host' ? 'Playing with ' : 'Playing with host ') + s.partner
    : (s.role === 'host' ? 'Waiting for your friend' : 'Connected to your friend\u2019s game');
  bar.replaceChildren(
    svg(ICONS.online, 'nb-icon'),
    h('div', { class: 'nb-text' },
      h('div', { class: 'nb-eyebrow' }, s.role === 'host' ? 'Hosting online' : 'Playing online'),
      h('div', { class: 'nb-title' }, s.game || ''),
      h('div', { class: 'nb-partner', 'data-netplay-partner': '' }, who)),
    s.code ? h('div', { class: 'nb-code', 'aria-label': 'Session code' }, s.code) : null,
    h('button', { class: 'btn btn-small nb-stop', type: 'button', 'data-action': 'netplay-stop', onclick: () => stopNetplay() },
      svg(ICONS.close), h('span', null, 'Stop')));
}

export async function refresh() {
  let status;
  try {
    status = await api('/api/netplay/status');
  } catch (err) {
    return;
  }
  const was = store.netplay;
  let next = null;
  if (status && status.active) {
    next = { role: status.role, game: status.game, game_id: status.game_id, code: status.code, mode: status.mode };
    next.partner = await partnerOf(next);
  }
  store.netplay = next;
  if (JSON.stringify(was) !== JSON.stringify(next)) {
    draw();
    emit('netplay');
  }
}

// The bar's Stop button for the pad: reached by going down past the screen's last row.
export function focusNetplayBar() {
  const stop = bar && !bar.hidden ? bar.querySelector('[data-action="netplay-stop"]') : null;
  return stop ? focusEl(stop) : false;
}

export function startNetplayBar(el) {
  bar = el;
  if (!bar) return;
  store.netplay = null;
  draw();
  refresh();
  on('launched', refresh);
  const poll = () => {
    refresh().finally(() => {
      timer = setTimeout(poll, POLL_MS);
    });
  };
  clearTimeout(timer);
  timer = setTimeout(poll, POLL_MS);
}

// The details page's section, or null for games that never play online (Steam, programs).
export function netplaySection(game) {
  if (game.launcher) return null;
  const stateEl = h('p', { class: 'netplay-state', 'data-netplay-state': '', 'aria-live': 'polite' });
  const codeEl = h('div', { class: 'netplay-code', 'data-netplay-code': '', hidden: true });
  const hostBtn = h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'netplay-host', onclick: host },
    svg(ICONS.online), h('span', null, 'Host online'));
  const stopBtn = h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'netplay-stop-here', onclick: () => stopNetplay() },
    svg(ICONS.close), h('span', null, 'Stop'));
  const el = h('section', { class: 'details-netplay', 'data-section': 'netplay', hidden: true },
    h('h2', { class: 'details-netplay-title' }, 'Play online'), stateEl, codeEl, h('div', { class: 'netplay-actions' }, hostBtn, stopBtn));
  let busy = false;
  // what the back end says before any try: why this game cannot play online, or which other
  // installed core plays it online
  let refusal = '';
  let otherCore = '';

  function show() {
    const s = store.netplay;
    const mine = s && s.game_id === game.id;
    stopBtn.hidden = !mine;
    hostBtn.hidden = Boolean(mine);
    hostBtn.disabled = busy || !signedIn() || Boolean(refusal);
    codeEl.hidden = !(mine && s.code && s.role === 'host');
    if (!signedIn()) {
      stateEl.textContent = NOT_SIGNED_IN;
      stateEl.className = 'netplay-state';
    } else if (mine && s.role === 'host') {
      codeEl.textContent = s.code || '';
      stateEl.textContent = s.partner ? 'Playing with ' + s.partner + '.' : 'Waiting for your friend\u2026 They join from Play online on their Lumetra.';
      stateEl.className = 'netplay-state';
    } else if (mine) {
      stateEl.textContent = 'Playing online with your friend.';
      stateEl.className = 'netplay-state';
    } else if (refusal) {
      stateEl.textContent = failureText({ error: refusal }) + '.';
      stateEl.className = 'netplay-state error-text';
    } else if (!stateEl.classList.contains('error-text')) {
      stateEl.textContent = 'Host this game and a friend can join you \u2014 no router set-up needed.' +
        (otherCore ? ' Online play uses ' + otherCore + ', as this console\u2019s usual core can\u2019t play online.' : '');
    }
  }

  async function host() {
    if (busy) return;
    busy = true;
    el.setAttribute('aria-busy', 'true');
    stateEl.textContent = 'Starting an online session\u2026';
    stateEl.className = 'netplay-state';
    let res = null;
    try {
      res = await post('/api/netplay/host', { game_id: game.id });
    } catch (err) {
      res = { ok: false, error: err.message };
    }
    busy = false;
    el.setAttribute('aria-busy', 'false');
    if (res && res.ok) {
      toast('Hosting ' + (res.title || 'the game') + ' online \u2014 code ' + (res.code || ''), 'ok');
      emit('launched');
      await refresh();
      show();
      if (document.activeElement === hostBtn || document.activeElement === document.body) focusEl(stopBtn, { instant: true });
    } else {
      stateEl.textContent = failureText(res);
      stateEl.className = 'netplay-state error-text';
    }
    show();
  }

  api('/api/netplay/supports?game_id=' + encodeURIComponent(game.id)).then((answer) => {
    el.hidden = !(answer && answer.supported);
    refusal = (answer && answer.error) || '';
    otherCore = (answer && (answer.online_core_name || answer.online_core)) || '';
    show();
  }).catch(() => {});
  const off = on('netplay', () => {
    if (!el.isConnected) return off && off();
    show();
  });
  show();
  return el;
}
