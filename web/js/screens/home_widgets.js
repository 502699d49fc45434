// The user's own Home: picture widgets on a grid (an edit mode moves, resizes, adds and removes
// them with the pad), the background picture and the music track with volume and mute.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { post } from '../api.js';
import { store, saveConfig } from '../store.js';
import { openDialog, confirmDialog } from '../ui/dialog.js';
import { field } from '../ui/controls.js';
import { focusEl } from '../input/focus.js';
import { toast, toastError } from '../ui/toast.js';
import { pickFile } from '../customize.js';

const COLS = 6;
const ROWS = 3;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const widgets = () => (Array.isArray(store.config.home_widgets) ? store.config.home_widgets : []);

// ---- background and music --------------------------------------------------------------------

export function applyBackground(target) {
  const theme = store.config.theme && typeof store.config.theme === 'object' ? store.config.theme : {};
  const url = typeof theme.bgImage === 'string' && theme.bgImage.startsWith('/api/bg_image') ? theme.bgImage : '';
  target.classList.toggle('has-bg-image', Boolean(url));
  target.style.setProperty('--home-bg', url ? 'url("' + url + '")' : 'none');
}

let audio = null;
function musicVolume() {
  const v = store.config.volume && typeof store.config.volume.music === 'number' ? store.config.volume.music : 0.7;
  return clamp(v, 0, 1);
}

// Plays the home track while Home shows; returns the small player bar (or null without a track).
export function homeMusic() {
  const name = store.config.home_music;
  if (!name) {
    stopMusic();
    return null;
  }
  const src = '/api/home_music?v=' + encodeURIComponent(store.config.home_music_v || 0);
  if (!audio || audio.dataset.src !== src) {
    stopMusic();
    audio = new Audio(src);
    audio.dataset.src = src;
    audio.loop = true;
  }
  audio.volume = musicVolume();
  audio.muted = store.config.home_music_muted === true;
  audio.play().catch(() => {});
  const label = h('span', { class: 'music-volume', 'data-volume': String(Math.round(musicVolume() * 100)) }, Math.round(musicVolume() * 100) + '%');
  const mute = h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'music-mute', 'aria-pressed': String(audio.muted) },
    audio.muted ? 'Unmute music' : 'Mute music');
  const setVolume = async (delta) => {
    const level = clamp(Math.round((musicVolume() + delta) * 100) / 100, 0, 1);
    audio.volume = level;
    label.textContent = Math.round(level * 100) + '%';
    label.dataset.volume = String(Math.round(level * 100));
    await saveConfig({ volume: Object.assign({}, store.config.volume || {}, { music: level }) }).catch(toastError);
  };
  mute.addEventListener('click', async () => {
    const muted = !(store.config.home_music_muted === true);
    audio.muted = muted;
    mute.textContent = muted ? 'Unmute music' : 'Mute music';
    mute.setAttribute('aria-pressed', String(muted));
    await saveConfig({ home_music_muted: muted }).catch(toastError);
  });
  return h('div', { class: 'music-bar', 'data-row': 'music' },
    svg(ICONS.media, 'music-icon'), h('span', { class: 'music-name' }, 'Home music'),
    h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'music-down', 'aria-label': 'Music quieter', onclick: () => setVolume(-0.1) }, '−'),
    label,
    h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'music-up', 'aria-label': 'Music louder', onclick: () => setVolume(0.1) }, '+'),
    mute);
}

export function stopMusic() {
  if (audio) {
    audio.pause();
    audio = null;
  }
}

// ---- widgets ---------------------------------------------------------------------------------

function place(el, w) {
  const spanC = clamp(Number(w.spanC) || 1, 1, COLS);
  const spanR = clamp(Number(w.spanR) || 1, 1, ROWS);
  el.style.gridColumn = (clamp(Number(w.col) || 0, 0, COLS - 1) + 1) + ' / span ' + spanC;
  el.style.gridRow = (clamp(Number(w.row) || 0, 0, ROWS - 1) + 1) + ' / span ' + spanR;
}

function firstFreeCol() {
  const used = new Set(widgets().filter((w) => (Number(w.page) || 0) === 0 && (Number(w.row) || 0) === 0).map((w) => Number(w.col) || 0));
  for (let c = 0; c < COLS; c += 1) if (!used.has(c)) return c;
  return 0;
}

// state: { editing, grabbed } kept by Home across redraws; redraw() draws Home again.
export function widgetsSection(state, redraw) {
  const list = widgets();
  if (!list.length && !state.editing) {
    return h('section', { class: 'home-widgets empty', 'data-row': 'widgets' },
      h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'edit-home', onclick: () => { state.editing = true; redraw('add-widget'); } },
        svg(ICONS.settings), h('span', null, 'Customize Home')));
  }

  async function update(w, patch) {
    Object.assign(w, patch);
    try {
      await post('/api/widget_update', Object.assign({ id: w.id }, patch));
    } catch (err) {
      toastError(err);
    }
  }

  function tile(w) {
    const el = h('button', {
      class: 'widget' + (w.border === false ? ' no-border' : '') + (state.grabbed === w.id ? ' grabbed' : ''),
      type: 'button', 'data-widget': w.id, 'aria-label': 'Picture widget',
    }, h('img', { src: '/widget/' + encodeURIComponent(w.id) + '.png?v=' + (w._v || 0), alt: '', draggable: 'false' }));
    place(el, w);
    el.dataset.col = String(w.col);
    el.dataset.row = String(w.row);
    el.dataset.spanC = String(w.spanC);
    if (!state.editing) return el;
    el.addEventListener('click', () => {
      state.grabbed = state.grabbed === w.id ? '' : w.id;
      redraw('widget:' + w.id);
    });
    el.navHandler = (action) => {
      if (action === 'details') {
        remove(w);
        return true;
      }
      if (state.grabbed !== w.id) return false;
      const moves = { left: [-1, 0], right: [1, 0], up: [0, -1], down: [0, 1] };
      if (moves[action]) {
        const [dc, dr] = moves[action];
        const spanC = Number(w.spanC) || 1;
        update(w, { col: clamp((Number(w.col) || 0) + dc, 0, COLS - spanC), row: clamp((Number(w.row) || 0) + dr, 0, ROWS - 1) });
      } else if (action === 'prev' || action === 'next') {
        const spanC = clamp((Number(w.spanC) || 1) + (action === 'next' ? 1 : -1), 1, COLS - (Number(w.col) || 0));
        update(w, { spanC });
      } else if (action === 'settings') {
        update(w, { spanR: ((Number(w.spanR) || 1) % ROWS) + 1 });
      } else {
        return false;
      }
      place(el, w);
      el.dataset.col = String(w.col);
      el.dataset.row = String(w.row);
      el.dataset.spanC = String(w.spanC);
      return true;
    };
    return el;
  }

  async function remove(w) {
    if (!(await confirmDialog('Remove this picture?', 'It leaves Home for good.', 'Remove', true))) return;
    try {
      await post('/api/widget_delete', { id: w.id });
      store.config.home_widgets = widgets().filter((x) => x.id !== w.id);
      state.grabbed = '';
      redraw('add-widget');
    } catch (err) {
      toastError(err);
    }
  }

  function addDialog() {
    const url = field({ label: 'Picture address', placeholder: 'https://…', name: 'widget-url', onEnter: () => add({ url: url.value.trim() }) });
    const add = async (source, dlg) => {
      try {
        const res = await post('/api/widget_add', Object.assign({ page: 0, col: firstFreeCol(), row: 0 }, source));
        store.config.home_widgets = widgets().concat([res.widget]);
        toast('Picture added', 'ok');
        dialog.close();
        redraw('widget:' + res.widget.id);
      } catch (err) {
        toastError(err);
      }
      return dlg;
    };
    const dialog = openDialog({
      title: 'Add a picture',
      body: h('div', { class: 'widget-add' },
        h('button', { class: 'btn', type: 'button', 'data-action': 'widget-file', onclick: async () => {
          try {
            const data = await pickFile('image/png,image/jpeg,image/gif,image/webp');
            if (data) await add({ data });
          } catch (err) {
            toastError(err);
          }
        } }, svg(ICONS.folder), h('span', null, 'From a file')),
        h('div', { class: 'edit-line' }, url, h('button', { class: 'btn', type: 'button', 'data-action': 'widget-url', onclick: () => add({ url: url.value.trim() }) }, 'Use address'))),
      actions: [{ label: 'Cancel', id: 'cancel' }],
    });
  }

  const grid = h('div', { class: 'widget-grid' + (state.editing ? ' editing' : '') }, list.map(tile));
  const tools = state.editing
    ? h('div', { class: 'widget-tools' },
      h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'add-widget', onclick: addDialog }, svg(ICONS.plus), h('span', null, 'Add picture')),
      h('button', { class: 'btn btn-small btn-primary', type: 'button', 'data-action': 'edit-done', onclick: () => { state.editing = false; state.grabbed = ''; redraw('edit-home'); } }, 'Done'),
      h('span', { class: 'widget-help' }, 'A: pick up or put down · D-pad: move · LB/RB: width · Y: height · X: remove'))
    : h('div', { class: 'widget-tools' },
      h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'edit-home', onclick: () => { state.editing = true; redraw('add-widget'); } }, svg(ICONS.settings), h('span', null, 'Customize Home')));
  return h('section', { class: 'home-widgets', 'data-row': 'widgets' }, tools, grid);
}

export function focusKeyTarget(el, key) {
  if (!key) return null;
  if (key.startsWith('widget:')) return el.querySelector('[data-widget="' + CSS.escape(key.slice(7)) + '"]');
  return el.querySelector('[data-action="' + CSS.escape(key) + '"]');
}

export { focusEl };
