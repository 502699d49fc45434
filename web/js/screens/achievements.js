// A game's RetroAchievements: its progress, then every achievement with its badge, points and
// unlock date, the earned ones first.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { api } from '../api.js';
import { back } from '../router.js';
import { store, titleOf } from '../store.js';
import { focusEl, firstFocusable } from '../input/focus.js';
import { progressBar } from '../achievements.js';

function dateText(value) {
  if (!value) return '';
  const d = new Date(String(value).replace(' ', 'T') + 'Z');
  return Number.isNaN(d.getTime()) ? String(value) : d.toLocaleDateString([], { year: 'numeric', month: 'short', day: 'numeric' });
}

function row(a) {
  return h('button', {
    class: 'ach-row' + (a.unlocked ? ' unlocked' : ' locked'), type: 'button', 'data-achievement': String(a.id),
    'aria-label': (a.title || '') + (a.unlocked ? ', unlocked' : ', locked'),
  },
  h('img', { class: 'ach-badge', src: a.icon, alt: '', loading: 'lazy' }),
  h('span', { class: 'ach-text' },
    h('strong', { class: 'ach-title' }, a.title || ''),
    h('small', { class: 'ach-desc' }, a.desc || '')),
  h('span', { class: 'ach-side' },
    h('span', { class: 'ach-points' }, (Number(a.points) || 0) + ' pts'),
    a.unlocked ? h('span', { class: 'ach-date' }, (a.hardcore ? 'Hardcore · ' : '') + dateText(a.date)) : h('span', { class: 'ach-date' }, 'Locked')));
}

export function achievementsScreen(params) {
  const game = params.game ? store.byId.get(params.game) : null;
  const backBtn = h('button', { class: 'btn', type: 'button', onclick: () => back() }, svg(ICONS.back), h('span', null, 'Back'));
  const body = h('div', { class: 'ach-body', 'aria-busy': 'true' },
    h('p', { class: 'meta-loading' }, h('span', { class: 'task-spinner', 'aria-hidden': 'true' }), 'Loading achievements…'), backBtn);
  const el = h('div', { class: 'screen achievements' }, body);
  let alive = true;
  api('/api/ra/game?id=' + encodeURIComponent(params.id || '')).then((detail) => {
    if (alive) show(detail);
  }).catch(() => {
    if (alive) show(null);
  });

  function show(detail) {
    body.removeAttribute('aria-busy');
    const list = detail && Array.isArray(detail.achievements) ? detail.achievements : [];
    if (!detail || !detail.title) {
      body.replaceChildren(h('p', { class: 'meta-none' }, 'Achievements could not be loaded right now.'), backBtn);
      focusEl(backBtn, { instant: true });
      return;
    }
    const unlocked = list.filter((a) => a.unlocked).length;
    body.replaceChildren(
      h('header', { class: 'ach-head' },
        detail.icon ? h('img', { class: 'ach-icon', src: detail.icon, alt: '' }) : null,
        h('div', { class: 'ach-head-text' },
          h('h1', { class: 'details-title' }, detail.title),
          h('div', { class: 'ach-console' }, detail.console || ''),
          progressBar({ earned: detail.earned || unlocked, total: detail.total, hardcore: list.filter((a) => a.hardcore).length }, 'ra-large')),
        backBtn),
      list.length ? h('div', { class: 'ach-list', role: 'list' }, list.map(row))
        : h('p', { class: 'meta-none' }, 'This game has no achievements yet.'));
    const refocus = !document.activeElement || document.activeElement === document.body || el.contains(document.activeElement);
    if (refocus) focusEl(firstFocusable(body.querySelector('.ach-list') || body), { instant: true });
  }

  return {
    el,
    title: game ? titleOf(game) + ' · Achievements' : 'Achievements',
    focus: () => focusEl(firstFocusable(el) || backBtn, { instant: true }),
    destroy() {
      alive = false;
    },
  };
}
