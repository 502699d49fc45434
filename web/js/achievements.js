// RetroAchievements progress in the library: the overview is fetched once the account is set,
// and every tile and details page of a matched game shows earned / total with a bar.
import { api } from './api.js';
import { h } from './ui/dom.js';
import { store, on, emit } from './store.js';

// The service's console ids of the systems that have achievements (the server's table).
export const RA_CONSOLES = {
  genesis: 1, n64: 2, snes: 3, gb: 4, gba: 5, gbc: 6, nes: 7, psx: 12, ngp: 14, gg: 15,
  gamecube: 16, nds: 18, wii: 19, ps2: 21, arcade: 27, neogeo: 27, saturn: 39, dreamcast: 40,
};

const progress = new Map();  // library game id -> overview entry
let loaded = false;
let pending = null;

export function raConfigured() {
  const ra = store.config.retroachievements || {};
  return Boolean(ra.enabled && ra.username && ra.api_key);
}

export const achievementsLoaded = () => loaded;
export const progressOf = (gameId) => progress.get(gameId) || null;

// earned / total, a bar and the hardcore count when there is one.
export function progressBar(entry, cls) {
  const earned = Number(entry.earned) || 0;
  const total = Number(entry.total) || 0;
  const pct = total > 0 ? Math.min(100, Math.round((earned * 100) / total)) : 0;
  const hardcore = Number(entry.hardcore) || 0;
  return h('div', {
    class: 'ra-progress' + (cls ? ' ' + cls : '') + (total > 0 && earned >= total ? ' ra-complete' : ''),
    title: earned + ' of ' + total + ' achievements' + (hardcore ? ', ' + hardcore + ' in hardcore' : ''),
  },
  h('span', { class: 'ra-count' }, earned + '/' + total),
  h('span', { class: 'ra-bar' }, h('span', { class: 'ra-fill', style: { width: pct + '%' } })),
  hardcore ? h('span', { class: 'ra-hc', title: 'Hardcore' }, 'HC') : null);
}

// The badge on a tile, or null while the game has no progress to show.
export function tileBadge(game) {
  const entry = progressOf(game.id);
  return entry && Number(entry.total) > 0 ? progressBar(entry, 'ra-tile') : null;
}

function decorateTiles() {
  for (const tile of document.querySelectorAll('.tile[data-id]')) {
    const old = tile.querySelector('.ra-tile');
    const badge = tileBadge({ id: tile.dataset.id });
    if (old) old.remove();
    if (badge) tile.appendChild(badge);
  }
}

export function loadAchievements() {
  if (!raConfigured()) {
    progress.clear();
    loaded = false;
    decorateTiles();
    emit('achievements');
    return Promise.resolve();
  }
  if (pending) return pending;
  pending = api('/api/ra/overview').then((overview) => {
    progress.clear();
    for (const entry of Array.isArray(overview && overview.games) ? overview.games : []) {
      for (const id of Array.isArray(entry.game_ids) ? entry.game_ids : []) progress.set(id, entry);
    }
    loaded = true;
  }).catch(() => {
    loaded = true;
  }).finally(() => {
    pending = null;
    decorateTiles();
    emit('achievements');
  });
  return pending;
}

export function startAchievements() {
  loadAchievements();
  on('config', (patch) => {
    if (patch && patch.retroachievements) loadAchievements();
  });
}
