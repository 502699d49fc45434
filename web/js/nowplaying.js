// The game that runs now: a bar above the hints (and Home's hero) shows it with its play time,
// a way back to it and a way to quit it, which asks first. The server's in-game state is
// polled; when the game ends the bar goes and the focus returns to where the user was when it
// started.
import { api, post } from './api.js';
import { h, svg } from './ui/dom.js';
import { ICONS } from './ui/icons.js';
import { store, emit, on, titleOf } from './store.js';
import { cover } from './ui/tile.js';
import { focusEl } from './input/focus.js';
import { toast, toastError } from './ui/toast.js';
import { confirmDialog } from './ui/dialog.js';

const POLL_MS = 2000;
let bar = null;
let timeEl = null;
let returnFocus = null;
let startedLocal = 0;
let timer = 0;

export function clockText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return hh ? hh + ':' + String(mm).padStart(2, '0') + ':' + ss : mm + ':' + ss;
}

export function playSeconds() {
  return startedLocal ? (Date.now() - startedLocal) / 1000 : 0;
}

function runningTitle() {
  const now = store.nowPlaying;
  const game = now && store.byId.get(now.game_id);
  return game ? titleOf(game) : (now && now.title) || 'the game';
}

// Back to the running game: the desktop program brings its window to the front; elsewhere the
// user is told where it is.
export async function resumeGame() {
  try {
    const answer = await post('/api/resume_game');
    if (!answer.resumed) toast(runningTitle() + ' runs in its own window: switch to it to play on.', 'info');
  } catch (err) {
    toastError(err);
  }
}

// Quitting ends the game without saving, so it asks first; Cancel has the focus.
export async function quitGame() {
  const sure = await confirmDialog('Quit ' + runningTitle() + '?',
    'The game ends now. Progress it has not saved is lost.', 'Quit game', true);
  if (!sure) return;
  try {
    await post('/api/quit_game');
    for (let i = 0; i < 25 && store.nowPlaying; i += 1) {
      await new Promise((r) => setTimeout(r, 200));
      await refresh();
    }
  } catch (err) {
    toastError(err);
  }
}

function draw() {
  const now = store.nowPlaying;
  bar.hidden = !now;
  document.body.classList.toggle('playing', Boolean(now));
  if (!now) return;
  const game = store.byId.get(now.game_id);
  bar.replaceChildren(
    game ? cover(game, 'np-cover') : svg(ICONS.gamepad, 'np-cover'),
    h('div', { class: 'np-text' },
      h('div', { class: 'np-eyebrow' }, 'Now playing'),
      h('div', { class: 'np-title' }, game ? titleOf(game) : now.title)),
    timeEl = h('div', { class: 'np-time', 'aria-label': 'Play time' }, clockText(playSeconds())),
    h('button', { class: 'btn btn-small np-resume', type: 'button', 'data-action': 'resume-game', onclick: () => resumeGame() },
      svg(ICONS.play), h('span', null, 'Resume')),
    h('button', { class: 'btn btn-small np-quit', type: 'button', 'data-action': 'quit-game', onclick: () => quitGame() },
      svg(ICONS.close), h('span', null, 'Quit game')));
}

async function refresh() {
  let state;
  try {
    state = await api('/api/now_playing');
  } catch (err) {
    return;
  }
  const was = store.nowPlaying;
  const running = state && state.in_game ? state : null;
  if (running && (!was || was.game_id !== running.game_id || was.since !== running.since)) {
    startedLocal = Date.now() - Math.max(0, (running.now || 0) - (running.since || running.now || 0)) * 1000;
    const active = document.activeElement;
    returnFocus = active && active !== document.body ? active : null;
  }
  store.nowPlaying = running;
  if (Boolean(was) !== Boolean(running) || (was && running && was.game_id !== running.game_id)) {
    draw();
    emit('ingame');
    if (!running) {
      startedLocal = 0;
      const back = returnFocus;
      returnFocus = null;
      // back to the item the user left; a redrawn screen has it under the same key
      if (back && back.isConnected) focusEl(back, { instant: true });
      else if (back && back.dataset && back.dataset.id) {
        const same = document.querySelector('#screen [data-id="' + CSS.escape(back.dataset.id) + '"]');
        if (same) focusEl(same, { instant: true });
      }
    }
  }
}

// The pad reaches the bar from the bottom of a screen: Resume first, Quit beside it.
export function focusNowPlayingBar() {
  const first = bar && !bar.hidden ? bar.querySelector('[data-action="resume-game"]') : null;
  return first ? focusEl(first) : false;
}

// The clocks of the running game: the bar's and the one on Home's hero.
function tick() {
  if (!store.nowPlaying) return;
  const text = clockText(playSeconds());
  if (timeEl) timeEl.textContent = text;
  for (const el of document.querySelectorAll('[data-play-clock]')) el.textContent = text;
}

export function startNowPlaying(el) {
  bar = el;
  draw();
  refresh();
  on('launched', refresh);
  setInterval(tick, 1000);
  const poll = () => {
    refresh().finally(() => {
      timer = setTimeout(poll, POLL_MS);
    });
  };
  clearTimeout(timer);
  timer = setTimeout(poll, POLL_MS);
}
