// Screenshots and clips, per game and newest first: A opens one full screen (clips play there),
// X (or the Delete button in the viewer) deletes after a confirmation.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { root } from '../router.js';
import { api, post } from '../api.js';
import { openDialog, confirmDialog } from '../ui/dialog.js';
import { focusEl, firstFocusable, redrawKeepingFocus } from '../input/focus.js';
import { relativeDate, bytes } from '../format.js';
import { toast, toastError } from '../ui/toast.js';

function groups(items) {
  const byGame = new Map();
  for (const item of items) {
    if (!byGame.has(item.game)) byGame.set(item.game, []);
    byGame.get(item.game).push(item);
  }
  return Array.from(byGame.entries());  // games ordered by their newest item
}

export function mediaScreen() {
  const el = h('div', { class: 'screen media' });
  let items = [];

  async function remove(item, viewer) {
    const ok = await confirmDialog('Delete this ' + (item.type === 'clip' ? 'clip' : 'screenshot') + '?',
      item.game + ' · ' + item.name + ' will be gone for good.', 'Delete', true);
    if (!ok) return;
    try {
      await post('/api/media/delete', { url: item.url });
      if (viewer) viewer.close();
      toast('Deleted', 'ok');
      await load();
    } catch (err) {
      toastError(err);
    }
  }

  function view(item) {
    const shown = item.type === 'clip'
      ? h('video', { class: 'media-full', src: item.url, controls: true, autoplay: true, 'data-url': item.url })
      : h('img', { class: 'media-full', src: item.url, alt: item.name, 'data-url': item.url });
    const viewer = openDialog({
      title: item.game,
      cls: 'dialog-media-viewer',
      body: h('div', { class: 'media-viewer' }, shown, h('p', { class: 'media-caption' }, relativeDate(item.ts) + ' · ' + bytes(item.size))),
      actions: [
        { label: 'Close', primary: true, id: 'close' },
        { label: 'Delete', danger: true, id: 'delete', onClick: (dlg) => remove(item, dlg) },
      ],
    });
    return viewer;
  }

  function card(item) {
    const thumb = item.type === 'clip'
      ? h('video', { class: 'media-thumb', src: item.url + '#t=0.1', muted: true, preload: 'metadata' })
      : h('img', { class: 'media-thumb', src: item.url, alt: '', loading: 'lazy' });
    const button = h('button', {
      class: 'media-item', type: 'button', 'data-url': item.url, 'data-type': item.type,
      'aria-label': (item.type === 'clip' ? 'Clip' : 'Screenshot') + ' of ' + item.game, onclick: () => view(item),
    }, thumb, item.type === 'clip' ? svg(ICONS.play, 'media-play') : null,
    h('span', { class: 'media-when' }, relativeDate(item.ts)));
    button.navHandler = (action) => {
      if (action !== 'details') return false;
      remove(item);
      return true;
    };
    button.addEventListener('keydown', (e) => {
      if (e.key === 'Delete') remove(item);
    });
    return button;
  }

  function draw() {
    el.replaceChildren();
    if (!items.length) {
      const home = h('button', { class: 'btn btn-primary', type: 'button', onclick: () => root('home') }, svg(ICONS.home), h('span', null, 'Back to Home'));
      el.classList.add('placeholder-screen');
      el.append(svg(ICONS.media, 'placeholder-icon'), h('h1', null, 'Media'),
        h('p', null, 'Screenshots and clips you take in game will appear here.'), home);
      return;
    }
    el.classList.remove('placeholder-screen');
    el.append(h('h1', { class: 'media-heading' }, 'Media'));
    for (const [game, list] of groups(items)) {
      el.append(h('section', { class: 'media-game', 'data-game': game },
        h('h2', { class: 'row-title' }, game),
        h('div', { class: 'media-grid' }, list.map(card))));
    }
  }

  async function load() {
    try {
      const res = await api('/api/media');
      items = Array.isArray(res && res.media) ? res.media : [];
    } catch (err) {
      items = [];
      toastError(err);
    }
    redrawKeepingFocus(el, draw);
    if (!el.contains(document.activeElement) && el.isConnected) focusEl(firstFocusable(el), { instant: true });
  }
  draw();
  load();
  return { el, title: 'Media', focus: () => focusEl(firstFocusable(el), { instant: true }) };
}
