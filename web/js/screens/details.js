// One game: its cover, statistics and file, with Play and pin to Home.
import { h, svg } from '../ui/dom.js';
import { ICONS, iconFor } from '../ui/icons.js';
import { store, statsOf, systemOf, isPinned, on } from '../store.js';
import { cover } from '../ui/tile.js';
import { duration, relativeDate, bytes } from '../format.js';
import { post } from '../api.js';
import { play } from '../launch.js';
import { back } from '../router.js';
import { toast, toastError } from '../ui/toast.js';
import { focusEl } from '../input/focus.js';

function stat(label, value, key) {
  return h('div', { class: 'stat', 'data-stat': key }, h('div', { class: 'stat-value' }, value), h('div', { class: 'stat-label' }, label));
}

export function detailsScreen(params) {
  const game = store.byId.get(params.id);
  if (!game) {
    const el = h('div', { class: 'screen details missing' },
      h('p', null, 'This game is no longer in the library.'),
      h('button', { class: 'btn btn-primary', type: 'button', 'data-autofocus': true, onclick: () => back() }, 'Back'));
    return { el, title: 'Game', focus: () => focusEl(el.querySelector('button')) };
  }
  const sys = systemOf(game);
  const statsEl = h('div', { class: 'stats' });
  const pinLabel = h('span');
  const pinBtn = h('button', { class: 'btn', type: 'button', 'data-action': 'pin', onclick: togglePin }, svg(ICONS.pin), pinLabel);
  const playBtn = h('button', { class: 'btn btn-primary btn-xl', type: 'button', 'data-action': 'play', onclick: () => play(game) }, svg(ICONS.play), h('span', null, 'Play'));

  function renderStats() {
    const s = statsOf(game.id);
    statsEl.replaceChildren(
      stat('Play time', duration(s.playtime), 'playtime'),
      stat('Launches', String(s.count), 'count'),
      stat('Last played', relativeDate(s.last), 'last'));
    pinLabel.textContent = isPinned(game.id) ? 'Unpin from Home' : 'Pin to Home';
    pinBtn.classList.toggle('active', isPinned(game.id));
  }

  async function togglePin() {
    try {
      const res = await post('/api/shortcut', { game_id: game.id, action: 'toggle' });
      store.config.home_shortcuts = res.home_shortcuts || [];
      renderStats();
      toast(res.pinned ? 'Pinned to Home' : 'Removed from Home', 'ok');
    } catch (err) {
      toastError(err);
    }
  }

  const fileText = game.launcher === 'steam' ? 'Steam app ' + (game.appid || '') : game.file || '';
  const el = h('div', { class: 'screen details', style: { '--sys': sys.color } },
    h('div', { class: 'details-bg' }),
    h('div', { class: 'details-art' }, cover(game, 'details-cover')),
    h('div', { class: 'details-info' },
      h('span', { class: 'chip', style: { '--sys': sys.color } }, svg(iconFor(sys.icon)), sys.name),
      h('h1', { class: 'details-title' }, game.title),
      statsEl,
      h('div', { class: 'details-actions' }, playBtn, pinBtn,
        h('button', { class: 'btn', type: 'button', onclick: () => back() }, svg(ICONS.back), h('span', null, 'Back'))),
      h('dl', { class: 'details-file' },
        h('dt', null, game.launcher === 'steam' ? 'Source' : 'File'), h('dd', { title: fileText }, fileText || '—'),
        game.size ? [h('dt', null, 'Size'), h('dd', null, bytes(game.size))] : null)));
  renderStats();
  const off = on('config', renderStats);
  return {
    el,
    title: game.title,
    focus: () => focusEl(playBtn, { instant: true }),
    handle(action) {
      if (action === 'details') return true;
      return false;
    },
    destroy: off,
  };
}
