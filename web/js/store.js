// What the interface knows: the configuration document, the library and lookups over it.
// Screens read from here and listen for 'config' and 'library' changes.
import { post } from './api.js';

const listeners = new Map();

export const store = {
  version: '',
  config: {},
  systems: [],
  games: [],
  byId: new Map(),
  systemById: new Map(),
  catalog: null,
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
  setLibrary({ systems: state.systems || [], games: state.games || [] });
}

// Keeps a lower-case sort key per game so sorting and filtering 20,000 titles stays cheap.
export function setLibrary(index) {
  store.systems = index.systems || [];
  store.games = index.games || [];
  store.byId = new Map();
  for (const game of store.games) {
    game._key = String(game.title || '').toLowerCase();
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
