// What the interface knows: the configuration document, the library and lookups over it.
// Screens read from here and listen for 'config' and 'library' changes.
import { post } from './api.js';
import { displayTitle, searchText, sortKey } from './format.js';

const listeners = new Map();

export const store = {
  version: '',
  config: {},
  systems: [],
  games: [],
  byId: new Map(),
  systemById: new Map(),
  catalog: null,
  recentlyAdded: [],
  nowPlaying: null,
  retroachievements: {},
  social: {},
};

export function on(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => listeners.get(event).delete(fn);
}

export function emit(event, detail) {
  for (const fn of listeners.get(event) || []) fn(detail);
}

export function loadState(state) {
  store.version = state.version || '';
  store.config = state.config || {};
  store.recentlyAdded = Array.isArray(state.recently_added) ? state.recently_added : [];
  store.retroachievements = state.retroachievements || {};
  store.social = state.social || {};
  setLibrary({ systems: state.systems || [], games: state.games || [] });
}

// Keeps a lower-case sort key, the title as shown and a search text per game, so sorting and
// filtering 20,000 titles stays cheap. The search text holds the stored and the shown title.
export function setLibrary(index) {
  store.systems = index.systems || [];
  store.games = index.games || [];
  store.byId = new Map();
  for (const game of store.games) {
    game._key = String(game.title || '').toLowerCase();
    game._sort = sortKey(game.title || '');
    game._title = displayTitle(game.title || game.rom_name || game.id);
    game._search = searchText(game.title) + (game._title !== game.title ? ' | ' + searchText(game._title) : '');
    store.byId.set(game.id, game);
  }
  store.systemById = new Map(store.systems.map((s) => [s.id, s]));
  emit('library');
}

export async function saveConfig(patch) {
  const merged = await post('/api/config', patch);
  if (merged && typeof merged === 'object') store.config = merged;
  emit('config', patch);
  return store.config;
}

export const titleOf = (game) => game._title || game.title || game.id;

export function systemOf(game) {
  return store.systemById.get(game.system) || { id: game.system, name: game.system, color: '#00b3ff', icon: 'cartridge' };
}

const mapOf = (key) => (store.config[key] && typeof store.config[key] === 'object' ? store.config[key] : {});

export function statsOf(id) {
  return {
    playtime: Number(mapOf('playtime')[id] || 0),
    count: Number(mapOf('play_count')[id] || 0),
    last: Number(mapOf('last_played')[id] || 0),
  };
}

export function pinned() {
  const list = Array.isArray(store.config.home_shortcuts) ? store.config.home_shortcuts : [];
  return list.map((id) => store.byId.get(id)).filter(Boolean);
}

export function isPinned(id) {
  return Array.isArray(store.config.home_shortcuts) && store.config.home_shortcuts.includes(id);
}

// Favourites are the games pinned to Home (home_shortcuts), under the name people use.
export const favorites = pinned;
export const isFavorite = isPinned;

// The games the last scans brought in, newest first.
export function recentlyAdded(limit) {
  return store.recentlyAdded.map((id) => store.byId.get(id)).filter(Boolean).slice(0, limit);
}

export function recent(limit) {
  const last = mapOf('last_played');
  return Object.keys(last)
    .filter((id) => store.byId.has(id) && Number(last[id]) > 0)
    .sort((a, b) => Number(last[b]) - Number(last[a]))
    .slice(0, limit)
    .map((id) => store.byId.get(id));
}

// Counts a launch locally so home and details show it without reloading the whole state.
export function noteLaunch(id) {
  const now = Math.floor(Date.now() / 1000);
  store.config.play_count = Object.assign({}, mapOf('play_count'), { [id]: (Number(mapOf('play_count')[id]) || 0) + 1 });
  store.config.last_played = Object.assign({}, mapOf('last_played'), { [id]: now });
  emit('config', { last_played: true });
}

export async function loadCatalog() {
  if (!store.catalog) {
    const res = await fetch('/api/systems').then((r) => r.json());
    store.catalog = Array.isArray(res.catalog) ? res.catalog : [];
  }
  return store.catalog;
}
