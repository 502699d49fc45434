// One game: its cover, statistics, file and what IGDB knows, with Play and Favorites.
import { h, svg } from '../ui/dom.js';
import { ICONS, iconFor } from '../ui/icons.js';
import { store, statsOf, systemOf, titleOf, isPinned, on, emit } from '../store.js';
import { cover } from '../ui/tile.js';
import { duration, relativeDate, bytes } from '../format.js';
import { api, post } from '../api.js';
import { play } from '../launch.js';
import { back, go, reload } from '../router.js';
import { raConfigured, achievementsLoaded, progressOf, progressBar } from '../achievements.js';
import { openGameEditor } from './edit_game.js';
import { toast, toastError } from '../ui/toast.js';
import { focusEl } from '../input/focus.js';
import { cloudSection } from '../cloudsave.js';
import { netplaySection } from '../netplay.js';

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
  const pinBtn = h('button', { class: 'btn', type: 'button', 'data-action': 'favorite', onclick: togglePin }, svg(ICONS.star), pinLabel);
  const playBtn = h('button', { class: 'btn btn-primary btn-xl', type: 'button', 'data-action': 'play', onclick: () => play(game) }, svg(ICONS.play), h('span', null, 'Play'));

  function renderStats() {
    const s = statsOf(game.id);
    statsEl.replaceChildren(
      stat('Play time', duration(s.playtime), 'playtime'),
      stat('Launches', String(s.count), 'count'),
      stat('Last played', relativeDate(s.last), 'last'));
    pinLabel.textContent = isPinned(game.id) ? 'Remove from Favorites' : 'Add to Favorites';
    pinBtn.classList.toggle('active', isPinned(game.id));
  }

  async function togglePin() {
    try {
      const res = await post('/api/shortcut', { game_id: game.id, action: 'toggle' });
      store.config.home_shortcuts = res.home_shortcuts || [];
      renderStats();
      emit('config', { home_shortcuts: true });
      toast(res.pinned ? 'Added to Favorites' : 'Removed from Favorites', 'ok');
    } catch (err) {
      toastError(err);
    }
  }

  // RetroAchievements progress, with the way to the game's achievement list.
  const raEl = h('section', { class: 'details-ra', 'data-section': 'achievements' });
  function renderRa() {
    const entry = progressOf(game.id);
    if (!raConfigured()) {
      raEl.replaceChildren();
    } else if (entry) {
      raEl.replaceChildren(h('h2', { class: 'details-ra-title' }, 'Achievements'), progressBar(entry, 'ra-large'),
        h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'achievements',
          onclick: () => go('achievements', { id: String(entry.id), game: game.id }) }, svg(ICONS.star), h('span', null, 'See achievements')));
    } else {
      raEl.replaceChildren(h('p', { class: 'meta-none' }, achievementsLoaded()
        ? 'No RetroAchievements found for this game.' : 'Loading achievements…'));
    }
  }

  // What IGDB knows about the game, loaded after the page shows.
  const metaEl = h('section', { class: 'details-meta', 'aria-busy': 'true' },
    h('div', { class: 'meta-loading' }, h('span', { class: 'task-spinner', 'aria-hidden': 'true' }), 'Loading details…'));
  let alive = true;
  api('/api/game_meta?game_id=' + encodeURIComponent(game.id)).then((meta) => {
    if (alive) showMeta(meta);
  }).catch(() => {
    if (alive) showMeta(null);
  });

  function showMeta(meta) {
    metaEl.removeAttribute('aria-busy');
    if (!meta || meta.source === 'none' || !meta.source) {
      metaEl.replaceChildren(h('p', { class: 'meta-none read-stop', tabindex: '0' }, meta && meta.igdb_configured === false
        ? 'No details yet: add IGDB keys in Settings → Accounts to see release dates, genres and summaries.'
        : 'No details found for this game.'));
      return;
    }
    const facts = [];
    if (meta.date) facts.push(['Released', meta.date, 'date']);
    const players = Array.isArray(meta.players) ? meta.players.join(', ') : meta.players ? String(meta.players) : '';
    if (players) facts.push(['Players', players, 'players']);
    if (Array.isArray(meta.genres) && meta.genres.length) facts.push(['Genres', meta.genres.join(', '), 'genres']);
    const shots = Array.isArray(meta.screenshots) ? meta.screenshots.slice(0, 4) : [];
    const video = meta.video && meta.video.url ? meta.video.url : '';
    metaEl.replaceChildren(
      facts.length ? h('dl', { class: 'meta-facts read-stop', tabindex: '0' }, facts.map(([label, value, key]) => [
        h('dt', null, label), h('dd', { 'data-meta': key }, value)])) : null,
      meta.summary ? h('p', { class: 'meta-summary read-stop', tabindex: '0' }, meta.summary) : null,
      shots.length ? h('div', { class: 'meta-shots' }, shots.map((src) => h('img', { class: 'meta-shot', src, alt: '', loading: 'lazy' }))) : null,
      video ? h('a', { class: 'btn btn-small meta-trailer', href: video, target: '_blank', rel: 'noopener' }, svg(ICONS.play), h('span', null, 'Watch the trailer')) : null);
  }

  const cloud = cloudSection(game);
  const netplay = netplaySection(game);

  const fileText = game.launcher === 'steam' ? 'Steam app ' + (game.appid || '') : game.file || '';
  const el = h('div', { class: 'screen details', style: { '--sys': sys.color } },
    h('div', { class: 'details-bg' }),
    h('div', { class: 'details-art' }, cover(game, 'details-cover')),
    h('div', { class: 'details-info' },
      h('span', { class: 'chip', style: { '--sys': sys.color } }, svg(iconFor(sys.icon)), sys.name),
      h('h1', { class: 'details-title' }, titleOf(game)),
      statsEl,
      raEl,
      h('div', { class: 'details-actions' }, playBtn, pinBtn,
        h('button', { class: 'btn', type: 'button', 'data-action': 'edit', onclick: () => openGameEditor(game.id, () => reload()) }, svg(ICONS.settings || ICONS.info), h('span', null, 'Edit')),
        h('button', { class: 'btn', type: 'button', onclick: () => back() }, svg(ICONS.back), h('span', null, 'Back'))),
      cloud ? cloud.el : null,
      netplay,
      h('dl', { class: 'details-file read-stop', tabindex: '0' },
        h('dt', null, game.launcher === 'steam' ? 'Source' : 'File'), h('dd', { title: fileText }, fileText || '—'),
        game.size ? [h('dt', null, 'Size'), h('dd', null, bytes(game.size))] : null),
      metaEl));
  // The cloud text says why its buttons are off: the pad can stop on it too.
  const cloudState = cloud && cloud.el.querySelector('.cloud-state');
  if (cloudState) {
    cloudState.classList.add('read-stop');
    cloudState.tabIndex = 0;
  }
  renderStats();
  renderRa();
  const off = on('config', renderStats);
  const offRa = on('achievements', renderRa);
  return {
    el,
    title: titleOf(game),
    focus: () => focusEl(playBtn, { instant: true }),
    handle(action) {
      if (action === 'details') return true;
      return false;
    },
    destroy() {
      alive = false;
      off();
      offRa();
    },
  };
}
