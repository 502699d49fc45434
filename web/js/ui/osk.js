// An on-screen keyboard, so that text fields work from a game pad alone. A types the focused
// key, X deletes, Y toggles capitals, LB/RB move the cursor; Done (or Start) puts the text
// into the field. "#+=" shows every other printable character; a field for a path opens with
// its parts ready ("/", the home folder, common folder names), so a whole folder is a few
// presses.
import { h } from './dom.js';
import { openDialog } from './dialog.js';
import { focusEl } from '../input/focus.js';
import { post } from '../api.js';

const ROWS = [
  '1234567890',
  'qwertyuiop',
  'asdfghjkl:',
  'zxcvbnm._-',
  '/\\~()[]&\'!',
];

// Printable ASCII beyond letters and digits, in rows of ten or so.
const SYMBOLS = [
  '!@#$%^&*()',
  '-_=+[]{}\\|',
  ';:\'",.<>/?',
  '`~',
];

// Parts of a path typed in one press each.
const PATH_PARTS = ['/', '~/', '../', 'home/', 'media/', 'mnt/', 'Games/', 'ROMs/', 'Downloads/', 'Documents/', 'Music/', 'Pictures/', 'Desktop/'];

const HINT = 'A: type · X: delete · Y: capitals · LB/RB: cursor · Start: done';

// A field takes paths when it says so (data-osk="path") or its name is about a path or folder.
const isPathField = (input) => input.dataset.osk === 'path' || /path|folder|emu-|exe/.test(input.name || '');

export function openKeyboard(input, onDone) {
  let chars = Array.from(input.value);
  let pos = chars.length;
  let upper = false;
  let symbols = false;
  const pathMode = isPathField(input);
  // a password is shown as dots, as its own field shows it, so no one on the sofa reads it
  const secret = input.type === 'password';
  const shown = h('div', { class: 'osk-text', 'aria-live': 'polite' });
  const keys = [];
  const render = () => {
    const show = (part) => (secret ? '\u2022'.repeat(part.length) : part.join(''));
    shown.replaceChildren(show(chars.slice(0, pos)), h('span', { class: 'osk-caret' }), show(chars.slice(pos)));
    for (const k of keys) k.textContent = upper ? k.dataset.key.toUpperCase() : k.dataset.key;
  };
  const insert = (text) => {
    const add = Array.from(text);
    chars.splice(pos, 0, ...add);
    pos += add.length;
    render();
  };
  const type = (c) => insert(upper ? c.toUpperCase() : c);
  const erase = () => {
    if (pos === 0) return;
    chars.splice(pos - 1, 1);
    pos -= 1;
    render();
  };
  const move = (step) => {
    pos = Math.max(0, Math.min(chars.length, pos + step));
    render();
  };
  const keyRow = (row, list) => h('div', { class: 'osk-row' }, row.split('').map((c) => {
    const b = h('button', { class: 'osk-key', type: 'button', 'data-key': c, onclick: () => type(c) }, c);
    if (list) list.push(b);
    return b;
  }));
  const letters = h('div', { class: 'osk-keys osk-letters' }, ROWS.map((row) => keyRow(row, keys)));
  // symbols are typed as they are, whatever the capitals say
  const symbolGrid = h('div', { class: 'osk-keys osk-symbols', hidden: true }, SYMBOLS.map((row) => h('div', { class: 'osk-row' },
    row.split('').map((c) => h('button', { class: 'osk-key', type: 'button', 'data-symbol': c, onclick: () => insert(c) }, c)))));
  const chip = (label, text, kind) => h('button', { class: 'osk-key osk-chip', type: 'button', 'data-path-part': kind || text, onclick: () => insert(text) }, label);
  const pathRow = pathMode ? h('div', { class: 'osk-row osk-path' }, PATH_PARTS.map((p) => chip(p, p))) : null;
  if (pathMode) {
    // the home folder itself, once the server has said where it is
    post('/api/browse/places').then((places) => {
      if (places && places.home && pathRow.isConnected) {
        pathRow.insertBefore(chip(places.home + '/', places.home + '/', 'home-folder'), pathRow.firstChild);
      }
    }).catch(() => {});
  }
  const symbolsKey = h('button', { class: 'osk-key', type: 'button', 'data-key-action': 'symbols', onclick: () => toggleSymbols() }, '#+=');
  function toggleSymbols() {
    symbols = !symbols;
    letters.hidden = symbols;
    symbolGrid.hidden = !symbols;
    symbolsKey.textContent = symbols ? 'abc' : '#+=';
    focusEl(symbols ? symbolGrid.querySelector('.osk-key') : keys[10], { instant: true });
  }
  const controlsRow = h('div', { class: 'osk-row osk-wide' },
    h('button', { class: 'osk-key', type: 'button', 'data-key-action': 'shift', onclick: () => { upper = !upper; render(); } }, 'Shift'),
    symbolsKey,
    h('button', { class: 'osk-key', type: 'button', 'data-key-action': 'left', 'aria-label': 'Cursor left', onclick: () => move(-1) }, '\u25C0'),
    h('button', { class: 'osk-key osk-space', type: 'button', 'data-key-action': 'space', onclick: () => insert(' ') }, 'Space'),
    h('button', { class: 'osk-key', type: 'button', 'data-key-action': 'right', 'aria-label': 'Cursor right', onclick: () => move(1) }, '\u25B6'),
    h('button', { class: 'osk-key', type: 'button', 'data-key-action': 'delete', onclick: erase }, 'Delete'));
  const dialog = openDialog({
    title: input.getAttribute('aria-label') || 'Type',
    cls: 'dialog-osk',
    body: h('div', null, shown, pathRow, letters, symbolGrid, controlsRow, h('p', { class: 'osk-hint' }, HINT)),
    actions: [
      { label: 'Done', primary: true, id: 'osk-done', onClick: (d) => finish(d) },
      { label: 'Cancel', id: 'osk-cancel' },
    ],
  });
  function finish(d) {
    const text = chars.join('');
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    d.close();
    focusEl(input, { instant: true });
    if (onDone) onDone(text);
  }
  // Pad shortcuts inside the keyboard.
  dialog.el.navHandler = (action) => {
    if (action === 'details') { erase(); return true; }
    if (action === 'settings') { upper = !upper; render(); return true; }
    if (action === 'menu') { finish(dialog); return true; }
    if (action === 'prev' || action === 'next') { move(action === 'prev' ? -1 : 1); return true; }
    return false;
  };
  render();
  focusEl(pathMode && !chars.length ? pathRow.firstChild : keys[10], { instant: true });
  return dialog;
}
