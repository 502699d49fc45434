// What the interface knows: the configuration document, the library and lookups over it.
// Screens read from here and listen for 'config' and 'library' changes.
import { api, post } from './api.js';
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
  // false while only Home's games are known (the session came, the library not yet)
  libraryLoaded: false,
  gameCount: 0,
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

// The session (/api/session): the whole state but the library, with the records of the games
// Home shows, so the first screen is drawn while the library is still on its way.
export function loadSession(session) {
  store.version = session.version || '';
  store.config = session.config || {};
  store.recentlyAdded = Array.isArray(session.recently_added) ? session.recently_added : [];
  store.retroachievements = session.retroachievements || {};
  store.social = session.social || {};
  setLibrary({ systems: session.systems || [], games: session.home_games || [] }, Number(session.game_count) || 0);
}

// The whole library (/api/library). The browser keeps it and asks with its version, so an
// unchanged library costs one short answer.
export async function loadLibrary() {
  const library = await api('/api/library');
  store.recentlyAdded = Array.isArray(library.recently_added) ? library.recently_added : [];
  setLibrary({ systems: library.systems || [], games: library.games || [] });
}

// Keeps a lower-case sort key per game, so sorting 100,000 titles stays cheap. The title as
// shown and the search text (the stored and the shown title) are made when first asked for:
// making them for every game would hold up the first screen of a large library.
// total: how many games the whole library has, when index holds only some of them.
export function setLibrary(index, total) {
  store.systems = index.systems || [];
  store.games = index.games || [];
  store.libraryLoaded = total === undefined;
  store.gameCount = total === undefined ? store.games.length : total;
  store.byId = new Map();
  for (const game of store.games) {
    game._key = String(game.title || '').toLowerCase();
    store.byId.set(game.id, game);
  }
  store.systemById = new Map(store.systems.map((s) => [s.id, s]));
  emit('library');
}

// The answer holds only the keys sent, as stored (the whole document is megabytes on a large
// library); the rest of the document is unchanged. An empty patch fetches the whole document,
// for changes the server made itself.
export async function saveConfig(patch) {
  const whole = !patch || !Object.keys(patch).length;
  const answer = await post(whole ? '/api/config' : '/api/config?answer=changed', patch);
  if (answer && typeof answer === 'object') store.config = whole ? answer : Object.assign({}, store.config, answer);
  emit('config', patch);
  return store.config;
}

export function titleOf(game) {
  if (game._title === undefined) game._title = displayTitle(game.title || game.rom_name || game.id);
  return game._title || game.title || game.id;
}

// natural order (numbers and Roman numerals by value), made when a sort first needs it
export function sortKeyOf(game) {
  if (game._sort === undefined) game._sort = sortKey(game.title || '');
  return game._sort;
}

export function searchOf(game) {
  if (game._search === undefined) {
    const shown = titleOf(game);
    game._search = searchText(game.title) + (shown !== game.title ? ' | ' + searchText(shown) : '');
  }
  return game._search;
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

// Favourites are the games pinned to Home (home_shortcuts), under the name people use.
export const favorites = pinned;
export const isFavorite = isPinned;

// The games the last scans brought in, newest first.
export function recentlyAdded(limit) {
  return store.recentlyAdded.map((id) => store.byId.get(id)).filter(Boolean).slice(0, limit);
}

// The last played games, newest first: the newest few picked in one pass over the played
// games without sorting them all, and kept until the library or the record changes.
let recentKept = null;

export function recent(limit) {
  const last = mapOf('last_played');
  const k = recentKept;
  if (k && k.last === last && k.games === store.games && k.limit === limit) return k.list.slice();
  const top = [];
  const ids = Object.keys(last);
  for (let n = 0; n < ids.length; n += 1) {
    const id = ids[n];
    const when = Number(last[id]);
    if (!(when > 0) || (top.length === limit && when <= top[limit - 1][0])) continue;
    if (!store.byId.has(id)) continue;
    let i = top.length;
    while (i > 0 && top[i - 1][0] < when) i -= 1;
    top.splice(i, 0, [when, id]);
    if (top.length > limit) top.pop();
  }
  const list = top.map(([, id]) => store.byId.get(id));
  recentKept = { last, games: store.games, limit, list };
  return list.slice();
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
