// Choosing a folder or a file with the pad: the places to start from on the left (the home
// folder, the disks and sticks, the folders chosen lately), the open folder's entries on the
// right with a way up first, and the path above them, which can still be typed. A picks a
// folder's entry (opens it) or a file (chooses it); "Use this folder" chooses the open folder.
import { h, svg } from './dom.js';
import { ICONS } from './icons.js';
import { post } from '../api.js';
import { openDialog } from './dialog.js';
import { field } from './controls.js';
import { focusEl, firstFocusable } from '../input/focus.js';
import { bytes } from '../format.js';

// opts: title; mode 'folder' or 'file'; extensions (lower case, without the dot) for files;
// start, a folder to open first; extra, [{label, id, run}] more ways to choose (a mouse
// shortcut to the system's own chooser): run() resolves a result or ''.
// Resolves the chosen path (or what an extra way gave), or '' when the user backs out.
export function browsePath(opts) {
  const mode = opts.mode === 'file' ? 'file' : 'folder';
  return new Promise((resolve) => {
    let done = false;
    let current = '';
    const finish = (value) => {
      if (done) return;
      done = true;
      dialog.close();
      resolve(value || '');
    };
    const pathInput = field({ label: 'Path', name: 'browse-path', placeholder: '/home/you/Games', onEnter: (v) => open(v) });
    const placesEl = h('div', { class: 'browse-places', role: 'list', 'aria-label': 'Places' });
    const entriesEl = h('div', { class: 'browse-entries', role: 'list', 'aria-label': 'Folder' });
    const note = h('p', { class: 'browse-note', 'aria-live': 'polite' });
    const body = h('div', { class: 'browse' },
      h('div', { class: 'browse-pathline' }, svg(ICONS.folder), pathInput,
        h('button', { class: 'btn', type: 'button', 'data-action': 'browse-go', onclick: () => open(pathInput.value) }, 'Go')),
      h('div', { class: 'browse-columns' }, placesEl, h('div', { class: 'browse-main' }, note, entriesEl)));

    const placeButton = (label, path, icon, kind) => h('button', {
      class: 'browse-place', type: 'button', role: 'listitem', 'data-action': 'browse-place', 'data-place': kind, 'data-path': path, title: path,
      onclick: () => open(path, true),
    }, svg(icon), h('span', { class: 'browse-name' }, label));

    async function loadPlaces() {
      try {
        const places = await post('/api/browse/places');
        const items = [];
        if (places.home) items.push(placeButton('Home', places.home, ICONS.home, 'home'));
        for (const s of places.storage || []) items.push(placeButton(s.name || s.path, s.path, ICONS.disc, 'storage'));
        if ((places.recent || []).length) items.push(h('div', { class: 'browse-heading' }, 'Recent'));
        for (const path of places.recent || []) {
          const name = path.split(/[\\/]/).filter(Boolean).pop() || path;
          items.push(placeButton(name, path, ICONS.clock, 'recent'));
        }
        placesEl.replaceChildren(...items);
        return places;
      } catch (err) {
        return {};
      }
    }

    const entryButton = (entry, path) => h('button', {
      class: 'browse-entry browse-' + entry.kind, type: 'button', role: 'listitem', 'data-action': 'browse-entry', 'data-path': path, 'data-kind': entry.kind,
      onclick: () => (entry.kind === 'folder' ? open(path, true) : choose(path)),
    }, svg(entry.kind === 'folder' ? ICONS.folder : ICONS.media), h('span', { class: 'browse-name' }, entry.name),
    entry.kind === 'file' ? h('span', { class: 'browse-size' }, bytes(entry.size)) : null);

    const join = (folder, name) => (/[\\/]$/.test(folder) ? folder + name : folder + (folder.includes('\\') && !folder.includes('/') ? '\\' : '/') + name);

    // Shows a folder; focus goes to its first entry when asked (a press that opened it), or
    // to the folder the user came up from.
    async function open(path, focusList) {
      const from = current;
      let res;
      try {
        res = await post('/api/browse', { path: String(path || '').trim(), files: mode === 'file', extensions: opts.extensions || [] });
      } catch (err) {
        res = { ok: false, error: err.message || String(err) };
      }
      if (done) return;
      if (!res.ok) {
        note.textContent = res.error;
        note.classList.add('browse-error');
        focusEl(pathInput);
        return;
      }
      note.classList.remove('browse-error');
      current = res.path;
      pathInput.value = res.path;
      const items = [];
      if (res.parent) {
        items.push(h('button', {
          class: 'browse-entry browse-up', type: 'button', role: 'listitem', 'data-action': 'browse-up', 'data-path': res.parent,
          onclick: () => open(res.parent, true),
        }, svg(ICONS.back), h('span', { class: 'browse-name' }, 'Up one folder')));
      }
      for (const entry of res.entries) items.push(entryButton(entry, join(res.path, entry.name)));
      entriesEl.replaceChildren(...items);
      entriesEl.scrollTop = 0;
      const files = res.entries.filter((e) => e.kind === 'file').length;
      const folders = res.entries.length - files;
      note.textContent = res.entries.length
        ? (mode === 'file' ? files + (files === 1 ? ' file, ' : ' files, ') : '') + folders + (folders === 1 ? ' folder' : ' folders') + (res.truncated ? ' (the first ones only)' : '')
        : (mode === 'file' ? 'Nothing to choose here.' : 'No folders inside.');
      if (focusList) {
        const back = from && entriesEl.querySelector('[data-path="' + CSS.escape(from) + '"]');
        focusEl(back || firstFocusable(entriesEl) || firstFocusable(dialog.el), { instant: true });
      }
    }

    function choose(path) {
      const folder = mode === 'folder' ? path : path.replace(/[\\/][^\\/]*$/, '') || '/';
      post('/api/browse/remember', { path: folder }).catch(() => {});
      finish(path);
    }

    const actions = [];
    if (mode === 'folder') actions.push({ label: 'Use this folder', primary: true, id: 'browse-choose', onClick: () => current && choose(current) });
    for (const extra of opts.extra || []) {
      actions.push({
        label: extra.label, id: extra.id,
        onClick: async () => {
          const value = await extra.run();
          if (value) finish(value);
        },
      });
    }
    actions.push({ label: 'Cancel', id: 'browse-cancel', onClick: () => finish('') });
    const dialog = openDialog({
      title: opts.title || (mode === 'folder' ? 'Choose a folder' : 'Choose a file'),
      cls: 'dialog-wide dialog-browse',
      body,
      actions,
      onClose: () => {
        if (!done) {
          done = true;
          resolve('');
        }
      },
    });
    loadPlaces().then((places) => open(opts.start || (places.recent && places.recent[0]) || places.home || '/', true));
  });
}

// The extensions of an accept list ("image/png,image/jpeg", "audio/*") for the browser's filter.
export function extensionsOf(accept) {
  const map = {
    'image/png': ['png'], 'image/jpeg': ['jpg', 'jpeg'], 'image/gif': ['gif'], 'image/webp': ['webp'], 'image/bmp': ['bmp'],
    'audio/*': ['mp3', 'ogg', 'oga', 'opus', 'wav', 'flac', 'm4a', 'aac'],
  };
  const out = [];
  for (const type of String(accept || '').split(',')) for (const ext of map[type.trim()] || []) out.push(ext);
  return out;
}
