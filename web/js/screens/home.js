// Home: a large "continue" card for the last game (or the one running), then favourites, recently played,
// recently added and the systems of the library.
import { h, svg, append } from '../ui/dom.js';
import { ICONS, iconFor } from '../ui/icons.js';
import { store, pinned, recent, recentlyAdded, statsOf, systemOf, titleOf, on } from '../store.js';
import { cover, gameTile, coverUrl } from '../ui/tile.js';
import { relativeDate, duration, plural } from '../format.js';
import { go, root } from '../router.js';
import { play } from '../launch.js';
import { quitGame, resumeGame, playSeconds, clockText } from '../nowplaying.js';
import { focusEl, firstFocusable, redrawKeepingFocus } from '../input/focus.js';
import { gameCounts } from '../discs.js';
import { widgetsSection, homeMusic, stopMusic, applyBackground, focusKeyTarget } from './home_widgets.js';

function row(title, items, key) {
  if (!items.length) return null;
  return h('section', { class: 'home-row', 'data-row': key },
    h('h2', { class: 'row-title' }, title),
    h('div', { class: 'row-scroller' }, items));
}

function tileFor(game) {
  const tile = gameTile(game);
  tile.addEventListener('click', () => play(game));
  tile.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    go('details', { id: game.id });
  });
  return tile;
}

function hero(game, playing) {
  const sys = systemOf(game);
  const stats = statsOf(game.id);
  const art = coverUrl(game);
  // while it runs, going back to it comes first; quitting is beside it and asks
  const playBtn = playing
    ? [h('button', { class: 'btn btn-primary btn-xl', type: 'button', 'data-autofocus': true, 'data-action': 'resume-game', 'data-id': game.id, onclick: () => resumeGame() },
      svg(ICONS.play), h('span', null, 'Resume')),
    h('button', { class: 'btn', type: 'button', 'data-action': 'quit-game', onclick: () => quitGame() },
      svg(ICONS.close), h('span', null, 'Quit game'))]
    : h('button', { class: 'btn btn-primary btn-xl', type: 'button', 'data-autofocus': true, 'data-hints': 'tile', 'data-id': game.id, onclick: () => play(game) },
      svg(ICONS.play), h('span', null, 'Continue'));
  return h('section', { class: 'hero', style: { '--sys': sys.color } },
    h('div', { class: 'hero-bg', style: art ? { backgroundImage: 'url("' + art + '")' } : undefined }),
    cover(game, 'hero-cover'),
    h('div', { class: 'hero-text' },
      h('div', { class: 'eyebrow' }, playing ? 'Now playing' : 'Continue playing'),
      h('h1', { class: 'hero-title' }, titleOf(game)),
      h('div', { class: 'hero-meta' },
        h('span', { class: 'chip', style: { '--sys': sys.color } }, svg(iconFor(sys.icon)), sys.name),
        playing
          ? h('span', { class: 'hero-playtime' }, 'Playing for ', h('span', { 'data-play-clock': '' }, clockText(playSeconds())))
          : h('span', null, 'Last played ' + relativeDate(stats.last).toLowerCase()),
        stats.playtime ? h('span', null, duration(stats.playtime)) : null),
      h('div', { class: 'hero-actions' }, playBtn,
        h('button', { class: 'btn', type: 'button', onclick: () => go('details', { id: game.id }) }, svg(ICONS.info), h('span', null, 'Details')))));
}

function welcome() {
  if (!store.games.length) {
    return h('section', { class: 'hero hero-empty' },
      h('div', { class: 'hero-text' },
        h('div', { class: 'eyebrow' }, 'Welcome to Lumetra'),
        h('h1', { class: 'hero-title' }, 'Your library is empty'),
        h('p', { class: 'hero-lead' }, 'Point Lumetra at the folder that holds your games and it sorts them by console.'),
        h('div', { class: 'hero-actions' },
          h('button', { class: 'btn btn-primary btn-xl', type: 'button', 'data-autofocus': true, onclick: () => go('settings', { section: 'library' }) },
            svg(ICONS.folder), h('span', null, 'Add a ROM folder')))));
  }
  return h('section', { class: 'hero hero-welcome' },
    h('div', { class: 'hero-text' },
      h('div', { class: 'eyebrow' }, 'Your library'),
      h('h1', { class: 'hero-title' }, plural(gameCounts(store.games).all, 'game', 'games') + ' on ' + plural(store.systems.length, 'system', 'systems')),
      h('p', { class: 'hero-lead' }, 'Pick a system below, or press the bumpers to flip through them.'),
      h('div', { class: 'hero-actions' },
        h('button', { class: 'btn btn-primary btn-xl', type: 'button', 'data-autofocus': true, onclick: () => root('library', { system: '' }) },
          svg(ICONS.library), h('span', null, 'Browse all games')))));
}

function systemCard(sys) {
  return h('button', { class: 'system-card', type: 'button', style: { '--sys': sys.color }, 'data-system': sys.id, onclick: () => root('library', { system: sys.id }) },
    svg(iconFor(sys.icon), 'system-card-icon'),
    h('span', { class: 'system-card-name' }, sys.name),
    h('span', { class: 'system-card-count' }, plural(gameCounts(store.games).bySystem.get(sys.id) || 0, 'game', 'games')));
}

export function homeScreen(params, memory) {
  const el = h('div', { class: 'screen home' });
  const custom = memory.custom || (memory.custom = { editing: false, grabbed: '' });
  const redrawTo = (key) => {
    draw();
    focusEl(focusKeyTarget(el, key) || firstFocusable(el), { instant: true });
  };
  function draw() {
    while (el.firstChild) el.removeChild(el.firstChild);
    const recents = recent(13);
    const running = store.nowPlaying && store.byId.get(store.nowPlaying.game_id);
    const last = running || recents[0];
    applyBackground(el);
    append(el, [
      last ? hero(last, Boolean(running)) : welcome(),
      homeMusic(),
      row('Favorites', pinned().map(tileFor), 'favorites'),
      row('Recently played', recents.filter((g) => g !== last).map(tileFor), 'recent'),
      row('Recently added', recentlyAdded(12).map(tileFor), 'added'),
      row('Systems', store.systems.map(systemCard), 'systems'),
      widgetsSection(custom, redrawTo)]);
  }
  const render = () => redrawKeepingFocus(el, draw);
  draw();
  const offs = [on('library', render), on('ingame', render), on('config', (patch) => {
    if (patch && (patch.home_shortcuts || patch.last_played || patch.home_music !== undefined || patch.theme)) render();
  })];
  el.addEventListener('focusin', (e) => {
    memory.focusKey = e.target.dataset.id ? 'id:' + e.target.dataset.id : e.target.dataset.system ? 'sys:' + e.target.dataset.system : '';
  });
  return {
    el,
    title: 'Home',
    focus() {
      let target = null;
      if (memory.focusKey && memory.focusKey.startsWith('id:')) target = el.querySelector('[data-id="' + CSS.escape(memory.focusKey.slice(3)) + '"]');
      if (memory.focusKey && memory.focusKey.startsWith('sys:')) target = el.querySelector('[data-system="' + CSS.escape(memory.focusKey.slice(4)) + '"]');
      return focusEl(target || firstFocusable(el), { instant: true });
    },
    handle(action) {
      const active = document.activeElement;
      if (action === 'details' && active && active.dataset.id) {
        go('details', { id: active.dataset.id });
        return true;
      }
      return false;
    },
    destroy() {
      stopMusic();
      offs.forEach((off) => off());
    },
  };
}
