// An on-screen keyboard, so that text fields work from a game pad alone. A types the focused
// key, X deletes, Y toggles capitals; Done (or Start) puts the text into the field.
import { h } from './dom.js';
import { openDialog } from './dialog.js';
import { focusEl } from '../input/focus.js';

const ROWS = [
  '1234567890',
  'qwertyuiop',
  'asdfghjkl:',
  'zxcvbnm._-',
  '/\\~()[]&\'!',
];

export function openKeyboard(input, onDone) {
  let text = input.value;
  let upper = false;
  // a password is shown as dots, as its own field shows it, so no one on the sofa reads it
  const secret = input.type === 'password';
  const shown = h('div', { class: 'osk-text', 'aria-live': 'polite' });
  const keys = [];
  const render = () => {
    shown.textContent = secret ? '\u2022'.repeat(Array.from(text).length) : text;
    shown.appendChild(h('span', { class: 'osk-caret' }));
    for (const k of keys) k.textContent = upper ? k.dataset.key.toUpperCase() : k.dataset.key;
  };
  const type = (c) => {
    text += upper ? c.toUpperCase() : c;
    render();
  };
  const grid = h('div', { class: 'osk-keys' }, ROWS.map((row) => h('div', { class: 'osk-row' },
    row.split('').map((c) => {
      const b = h('button', { class: 'osk-key', type: 'button', 'data-key': c, onclick: () => type(c) }, c);
      keys.push(b);
      return b;
    }))),
  h('div', { class: 'osk-row osk-wide' },
    h('button', { class: 'osk-key', type: 'button', 'data-key-action': 'shift', onclick: () => { upper = !upper; render(); } }, 'Shift'),
    h('button', { class: 'osk-key osk-space', type: 'button', 'data-key-action': 'space', onclick: () => type(' ') }, 'Space'),
    h('button', { class: 'osk-key', type: 'button', 'data-key-action': 'delete', onclick: () => { text = text.slice(0, -1); render(); } }, 'Delete')));
  const dialog = openDialog({
    title: input.getAttribute('aria-label') || 'Type',
    cls: 'dialog-osk',
    body: h('div', null, shown, grid),
    actions: [
      { label: 'Done', primary: true, id: 'osk-done', onClick: (d) => finish(d) },
      { label: 'Cancel', id: 'osk-cancel' },
    ],
  });
  function finish(d) {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    d.close();
    focusEl(input, { instant: true });
    if (onDone) onDone(text);
  }
  // Pad shortcuts inside the keyboard.
  dialog.el.navHandler = (action) => {
    if (action === 'details') { text = text.slice(0, -1); render(); return true; }
    if (action === 'settings') { upper = !upper; render(); return true; }
    if (action === 'menu') { finish(dialog); return true; }
    return false;
  };
  render();
  focusEl(keys[10], { instant: true });
  return dialog;
}
