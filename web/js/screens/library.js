// A system's games (or all of them) in a virtual grid, with sorting, a search filter and a
// letter bar that jumps to the first title with that letter.
import { h, svg } from '../ui/dom.js';
import { ICONS, iconFor } from '../ui/icons.js';
import { store, statsOf, on, searchOf, sortKeyOf } from '../store.js';
import { gameTile } from '../ui/tile.js';
import { createGrid } from '../ui/grid.js';
import { choice, field } from '../ui/controls.js';
import { plural, searchText, matchesWords } from '../format.js';
import { go } from '../router.js';
import { play } from '../launch.js';
import { focusEl } from '../input/focus.js';
import { groupDiscs, pickDisc } from '../discs.js';

const LETTERS = ['#'].concat('ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split(''));

const SORTS = [
  { value: 'title', label: 'Title A–Z' },
  { value: 'title-desc', label: 'Title Z–A' },
  { value: 'recent', label: 'Last played' },
  { value: 'most', label: 'Most played' },
  { value: 'time', label: 'Play time' },
];

function byTitle(a, b) {
  const x = sortKeyOf(a);
  const y = sortKeyOf(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

function sortGames(list, sort) {
  const out = list.slice();
  if (sort === 'title') return out.sort(byTitle);
  if (sort === 'title-desc') return out.sort((a, b) => byTitle(b, a));
  const key = sort === 'recent' ? 'last' : sort === 'most' ? 'count' : 'playtime';
  const value = new Map(out.map((g) => [g.id, statsOf(g.id)[key]]));
  return out.sort((a, b) => value.get(b.id) - value.get(a.id) || byTitle(a, b));
}

function letterOf(game) {
  const c = game._key.charAt(0).toUpperCase();
  return c >= 'A' && c <= 'Z' ? c : '#';
}

// A system's games (or all), discs grouped and sorted, kept from one opening to the next:
// grouping and sorting 100,000 games takes most of a second. A view is made anew only when
// what it is made of changes: the library, or for the play sorts the statistic it sorts by
// (both are replaced, never changed in place, when they change).
const STAT_KEY = { recent: 'last_played', most: 'play_count', time: 'playtime' };
const views = new Map();

function kept(key, inputs, make) {
  const entry = views.get(key);
  if (entry && entry.inputs.length === inputs.length && entry.inputs.every((x, i) => x === inputs[i])) return entry.value;
  const value = make();
  views.set(key, { inputs, value });
  return value;
}

function grouped(systemId) {
  return kept('games|' + systemId, [store.games], () =>
    groupDiscs(systemId ? store.games.filter((g) => g.system === systemId) : store.games));
}

function sortedView(systemId, sort) {
  const stat = STAT_KEY[sort] ? store.config[STAT_KEY[sort]] : null;
  return kept('sorted|' + systemId + '|' + sort, [store.games, stat], () => {
    const list = sortGames(grouped(systemId), sort);
    return { list, letters: new Set(list.map(letterOf)) };
  });
}

// A new library drops the views of the old one (they would hold all its games). The first
// opening of "All games" then finds its view made: it is made while the interface waits for
// input.
on('library', () => {
  views.clear();
  const idle = window.requestIdleCallback || ((fn) => setTimeout(fn, 200));
  idle(() => sortedView('', 'title'), { timeout: 2000 });
});

export function libraryScreen(params, memory) {
  const systemId = params.system || '';
  const sys = systemId ? store.systemById.get(systemId) : null;
  const state = {
    sort: memory.sort || 'title',
    query: memory.query || '',
    favorites: memory.favorites !== undefined ? memory.favorites : Boolean(params.favorites),
  };
  const name = () => (state.favorites ? (sys ? sys.name + ' · Favorites' : 'Favorites') : sys ? sys.name : 'All games');
  let shown = [];

  const countEl = h('span', { class: 'lib-count' });
  const emptyEl = h('div', { class: 'lib-empty', hidden: true });
  const grid = createGrid({
    label: name(),
    index: memory.index || 0,
    renderTile: (game) => {
      const tile = gameTile(game);
      if (game._discs) tile.appendChild(h('span', { class: 'tile-badge' }, game._discs.length + ' discs'));
      return tile;
    },
    onActivate: (game) => (game._discs ? pickDisc(game, play) : play(game)),
    onDetails: (game) => go('details', { id: game.id }),
    onFocus: (game, i) => {
      memory.index = i;
      markLetter(letterOf(game));
    },
  });

  const search = field({
    label: 'Search',
    placeholder: 'Search titles',
    value: state.query,
    name: 'search',
    onInput: (value) => {
      clearTimeout(search.timer);
      search.timer = setTimeout(() => setQuery(value), 120);
    },
    onEnter: (value) => {
      clearTimeout(search.timer);
      setQuery(value);
      grid.focus();
    },
  });
  const sortChoice = choice('Sort', SORTS, state.sort, (value) => {
    state.sort = value;
    memory.sort = value;
    refresh(0);
  });
  sortChoice.classList.add('compact');

  const letters = h('div', { class: 'letter-bar', role: 'toolbar', 'aria-label': 'Jump to letter' },
    LETTERS.map((l) => h('button', { class: 'letter', type: 'button', 'data-letter': l, onclick: () => jump(l) }, l)));

  function markLetter(letter) {
    for (const b of letters.children) b.classList.toggle('current', b.dataset.letter === letter);
  }

  // The games shown before the search: favourites only, or everything.
  function source() {
    const view = sortedView(systemId, state.sort);
    if (!state.favorites) return view;
    const pins = new Set(Array.isArray(store.config.home_shortcuts) ? store.config.home_shortcuts : []);
    const list = view.list.filter((g) => pins.has(g.id));
    return { list, letters: new Set(list.map(letterOf)) };
  }

  // Favourites only, or everything.
  const favBtn = h('button', {
    class: 'pill-toggle', type: 'button', 'data-action': 'filter-favorites', 'aria-pressed': String(state.favorites),
    onclick: () => {
      state.favorites = !state.favorites;
      memory.favorites = state.favorites;
      favBtn.setAttribute('aria-pressed', String(state.favorites));
      titleEl.textContent = name();
      refresh(0);
    },
  }, svg(ICONS.star), h('span', null, 'Favorites'));

  function refresh(index) {
    const q = state.query.trim();
    const words = searchText(q).split(' ').filter(Boolean);
    const view = source();
    shown = words.length ? view.list.filter((g) => matchesWords(words, searchOf(g))) : view.list;
    grid.setItems(shown, index);
    countEl.textContent = plural(shown.length, 'game', 'games') + (q ? ' matching “' + state.query.trim() + '”' : '');
    const present = words.length ? new Set(shown.map(letterOf)) : view.letters;
    for (const b of letters.children) b.disabled = !present.has(b.dataset.letter);
    emptyEl.hidden = shown.length > 0;
    grid.el.hidden = shown.length === 0;
    if (!shown.length) {
      emptyEl.replaceChildren(
        h('p', null, q ? 'No games match “' + state.query.trim() + '”.' : state.favorites ? 'No favourites here yet: add games from their details.' : 'No games here yet.'),
        q ? h('button', { class: 'btn', type: 'button', onclick: () => { search.value = ''; setQuery(''); focusEl(search); } }, 'Clear search')
          : h('button', { class: 'btn', type: 'button', onclick: () => go('settings', { section: 'library' }) }, 'Add a ROM folder'));
    }
  }

  function setQuery(value) {
    if (value === state.query) return;
    state.query = value;
    memory.query = value;
    refresh(0);
  }

  function jump(letter) {
    if (state.sort !== 'title') {
      state.sort = 'title';
      memory.sort = 'title';
      sortChoice.setValue('title');
      refresh(0);
    }
    const i = shown.findIndex((g) => letterOf(g) === letter);
    if (i >= 0) grid.focusIndex(i);
  }

  const titleEl = h('h1', null, name());
  const header = h('div', { class: 'lib-header', style: sys ? { '--sys': sys.color } : undefined },
    h('div', { class: 'lib-title' },
      svg(sys ? iconFor(sys.icon) : ICONS.library, 'lib-icon'),
      h('div', null, titleEl,
        h('div', { class: 'lib-sub' }, sys && sys.manufacturer ? sys.manufacturer + ' · ' : '', countEl))),
    h('div', { class: 'lib-tools' }, favBtn, h('label', { class: 'search' }, svg(ICONS.search), search), sortChoice));

  const el = h('div', { class: 'screen library' }, header, letters, grid.el, emptyEl);
  const off = on('library', () => refresh(grid.index));

  return {
    el,
    title: name(),
    start() {
      refresh(memory.index || 0);
      grid.start();
    },
    focus() {
      if (shown.length) return grid.focus();
      return focusEl(emptyEl.querySelector('button') || search, { instant: true });
    },
    handle(action) {
      const active = document.activeElement;
      const tile = active && active.closest && active.closest('.vgrid-tile');
      if (action === 'details' && tile) {
        go('details', { id: tile.dataset.id });
        return true;
      }
      // Back in a filtered grid clears the filter first, keeping the focused game in view.
      if (action === 'back' && tile && state.query) {
        const game = grid.item();
        clearTimeout(search.timer);
        search.value = '';
        state.query = '';
        memory.query = '';
        refresh(0);
        const i = game ? shown.indexOf(game) : -1;
        grid.focusIndex(Math.max(0, i));
        return true;
      }
      if (action === 'back' && active && (active === search || letters.contains(active) || active === sortChoice) && shown.length) {
        return grid.focus();
      }
      if (action === 'down' && active && letters.contains(active) && shown.length) return grid.focus();
      return false;
    },
    destroy() {
      off();
      grid.destroy();
    },
  };
}
