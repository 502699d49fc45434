// "Edit" on a game's page: its name, and a cover from a file, an address or IGDB's
// alternatives, framed with the pad (left stick or D-pad pans, bumpers zoom, the right stick
// pans smoothly) or the mouse (drag pans, wheel zooms). The preview is the tile itself.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { openDialog } from '../ui/dialog.js';
import { field } from '../ui/controls.js';
import { focusEl } from '../input/focus.js';
import { latestPads } from '../input/gamepad.js';
import { api } from '../api.js';
import { store, titleOf } from '../store.js';
import { gameTile } from '../ui/tile.js';
import { toast, toastError } from '../ui/toast.js';
import { pickFile, refreshLibrary, renameGame, setArt } from '../customize.js';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function openGameEditor(gameId, onDone) {
  let game = store.byId.get(gameId);
  const framing = Object.assign({ x: 50, y: 50, scale: 100 }, game.custom_art || {});
  // the preview shows the tile; it is no control
  const preview = h('div', { class: 'edit-preview', inert: '' });
  const nameInput = field({ label: 'Name', value: titleOf(game), name: 'game-name', onEnter: () => saveName() });
  const urlInput = field({ label: 'Cover address', placeholder: 'https://…', name: 'cover-url', onEnter: () => fromUrl() });
  const alternatives = h('div', { class: 'edit-alternatives' });
  // The framing takes the d-pad only once A grabs it, so the arrows can pass over it to the
  // rest of the dialog; the stick pans and LB/RB zoom whenever it has the focus.
  const FRAME_HINT = 'A: move the cover · Stick: move · LB/RB: zoom';
  const MOVING_HINT = 'Arrows: move · LB/RB: zoom · A or B: done';
  const frameHint = h('span', { class: 'edit-frame-hint' }, FRAME_HINT);
  const frame = h('div', { class: 'edit-frame', tabindex: 0, role: 'slider', 'aria-label': 'Cover framing', 'data-focus': 'frame' }, frameHint);
  let moving = false;
  const setMoving = (on) => {
    moving = on;
    frame.classList.toggle('moving', on);
    frameHint.textContent = on ? MOVING_HINT : FRAME_HINT;
  };
  frame.addEventListener('blur', () => setMoving(false));
  let saveTimer = 0;
  let unsaved = false;

  function drawPreview() {
    game = store.byId.get(gameId) || game;
    const tile = gameTile(Object.assign({}, game, game.custom_art ? { custom_art: Object.assign({}, game.custom_art, framing) } : {}), { tabindex: -1 });
    tile.classList.add('edit-tile');
    preview.replaceChildren(tile);
    frame.setAttribute('aria-valuetext', 'x ' + Math.round(framing.x) + ', y ' + Math.round(framing.y) + ', zoom ' + Math.round(framing.scale) + '%');
    frame.dataset.x = String(Math.round(framing.x));
    frame.dataset.y = String(Math.round(framing.y));
    frame.dataset.scale = String(Math.round(framing.scale));
  }

  async function after(promise, message) {
    try {
      const res = await promise;
      if (res && res.ok === false) throw new Error(res.error || 'not saved');
      // a framing changed since this save went out is newer than the answer: keep it
      if (res && res.art && !unsaved) Object.assign(framing, res.art);
      await refreshLibrary();
      drawPreview();
      if (message) toast(message, 'ok');
      return res;
    } catch (err) {
      toastError(err);
      return null;
    }
  }

  const saveName = () => after(renameGame(gameId, nameInput.value), 'Name saved');
  const fromUrl = () => urlInput.value.trim() && after(setArt(gameId, { url: urlInput.value.trim() }), 'Cover saved');
  async function fromFile() {
    try {
      const data = await pickFile('image/png,image/jpeg,image/gif,image/webp');
      if (data) await after(setArt(gameId, { data }), 'Cover saved');
    } catch (err) {
      toastError(err);
    }
  }
  async function showAlternatives() {
    alternatives.replaceChildren(h('span', { class: 'task-spinner', 'aria-hidden': 'true' }));
    try {
      const res = await api('/api/image_search?game_id=' + encodeURIComponent(gameId) + '&q=' + encodeURIComponent(titleOf(game)));
      const urls = [].concat(res.curated || [], res.results || []).map((r) => (typeof r === 'string' ? r : r && (r.url || r.image))).filter(Boolean).slice(0, 12);
      if (!urls.length) {
        alternatives.replaceChildren(h('p', { class: 'edit-none' }, res.igdb_configured === false ? 'Add IGDB keys in Settings to see other covers.' : 'No other covers found.'));
        return;
      }
      alternatives.replaceChildren(...urls.map((url) => h('button', {
        class: 'edit-alt', type: 'button', 'data-url': url, onclick: () => after(setArt(gameId, { url }), 'Cover saved'),
      }, h('img', { src: url, alt: '', loading: 'lazy' }))));
      focusEl(alternatives.firstChild);
    } catch (err) {
      alternatives.replaceChildren();
      toastError(err);
    }
  }
  const reset = () => after(setArt(gameId, { reset: true }), 'Back to the original cover');

  function move(dx, dy, dz) {
    framing.x = clamp(framing.x + dx, 0, 100);
    framing.y = clamp(framing.y + dy, 0, 100);
    framing.scale = clamp(framing.scale + dz, 50, 300);
    drawPreview();
    clearTimeout(saveTimer);
    unsaved = true;
    saveTimer = setTimeout(saveFraming, 250);
  }
  function saveFraming() {
    unsaved = false;
    return after(setArt(gameId, { x: Math.round(framing.x), y: Math.round(framing.y), scale: Math.round(framing.scale) }));
  }
  frame.navHandler = (action) => {
    if (action === 'confirm' || (action === 'back' && moving)) {
      setMoving(action === 'confirm' ? !moving : false);
      return true;
    }
    const steps = { left: [-5, 0, 0], right: [5, 0, 0], up: [0, -5, 0], down: [0, 5, 0], prev: [0, 0, -10], next: [0, 0, 10] };
    if (!steps[action] || (!moving && action !== 'prev' && action !== 'next')) return false;
    move(...steps[action]);
    return true;
  };
  frame.addEventListener('click', () => setMoving(!moving));
  frame.addEventListener('keydown', (e) => {
    if (e.key === '+' || e.key === '=') move(0, 0, 10);
    if (e.key === '-') move(0, 0, -10);
  });
  let drag = null;
  frame.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, y: e.clientY };
    frame.setPointerCapture(e.pointerId);
  });
  frame.addEventListener('pointermove', (e) => {
    if (!drag) return;
    move((drag.x - e.clientX) / 3, (drag.y - e.clientY) / 3, 0);
    drag = { x: e.clientX, y: e.clientY };
  });
  frame.addEventListener('pointerup', () => { drag = null; });
  frame.addEventListener('wheel', (e) => {
    e.preventDefault();
    move(0, 0, e.deltaY < 0 ? 10 : -10);
  }, { passive: false });

  // the right stick pans smoothly while the framing has the focus
  let alive = true;
  const poll = () => {
    if (!alive) return;
    if (document.activeElement === frame) {
      for (const pad of latestPads()) {
        if (!pad || pad.axes.length < 4) continue;
        const [, , rx, ry] = pad.axes;
        if (Math.abs(rx) > 0.2 || Math.abs(ry) > 0.2) move(rx * 1.5, ry * 1.5, 0);
      }
    }
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);

  const body = h('div', { class: 'edit-game' },
    preview,
    h('div', { class: 'edit-controls' },
      h('label', { class: 'edit-label' }, 'Name'),
      h('div', { class: 'edit-line' }, nameInput, h('button', { class: 'btn', type: 'button', 'data-action': 'save-name', onclick: saveName }, 'Save name')),
      h('label', { class: 'edit-label' }, 'Cover'),
      h('div', { class: 'edit-line' },
        h('button', { class: 'btn', type: 'button', 'data-action': 'cover-file', onclick: fromFile }, svg(ICONS.folder), h('span', null, 'From a file')),
        h('button', { class: 'btn', type: 'button', 'data-action': 'cover-igdb', onclick: showAlternatives }, 'IGDB covers'),
        h('button', { class: 'btn', type: 'button', 'data-action': 'cover-reset', onclick: reset }, 'Original cover')),
      h('div', { class: 'edit-line' }, urlInput, h('button', { class: 'btn', type: 'button', 'data-action': 'cover-url', onclick: fromUrl }, 'Use address')),
      alternatives,
      h('label', { class: 'edit-label' }, 'Framing'),
      frame));
  drawPreview();
  return openDialog({
    title: 'Edit ' + titleOf(game),
    cls: 'dialog-wide dialog-edit-game',
    body,
    actions: [{ label: 'Done', primary: true, id: 'done' }],
    onClose: async () => {
      alive = false;
      clearTimeout(saveTimer);
      if (unsaved) await saveFraming();
      if (onDone) onDone();
    },
  });
}
