// Modal dialogs. While one is open the shell behind it is inert, navigation stays inside it
// and Back closes it (unless it is busy).
import { h, clear, append } from './dom.js';
import { firstFocusable, focusEl } from '../input/focus.js';

const stack = [];

export function topDialog() {
  return stack.length ? stack[stack.length - 1] : null;
}

function syncInert() {
  const app = document.getElementById('app');
  if (app) app.inert = stack.length > 0;
  stack.forEach((d, i) => {
    d.el.inert = i !== stack.length - 1;
  });
  document.getElementById('layer').classList.toggle('open', stack.length > 0);
}

// actions: [{label, primary, danger, focus, onClick(dialog)}]; onClick without a value closes.
// The primary action takes the first focus, or the one marked focus.
export function openDialog(opts) {
  const returnFocus = document.activeElement;
  const body = h('div', { class: 'dialog-body' });
  const buttons = h('div', { class: 'dialog-actions' });
  const title = h('h2', { class: 'dialog-title', id: 'dlg-' + Date.now() });
  const el = h('section', { class: 'dialog ' + (opts.cls || ''), role: 'dialog', 'aria-modal': 'true' },
    title, body, buttons);
  const dialog = {
    el,
    cancellable: opts.cancellable !== false,
    onBack: opts.onBack || null,
    set(next) {
      if (next.title !== undefined) title.textContent = next.title;
      if (next.body !== undefined) {
        clear(body);
        append(body, [typeof next.body === 'string' ? h('p', null, next.body) : next.body]);
      }
      if (next.actions !== undefined) {
        clear(buttons);
        next.actions.forEach((a) => {
          const b = h('button', {
            class: 'btn' + (a.primary ? ' btn-primary' : '') + (a.danger ? ' btn-danger' : ''),
            'data-autofocus': (a.focus !== undefined ? a.focus : a.primary) || undefined,
            'data-action': a.id,
            onclick: () => (a.onClick ? a.onClick(dialog) : dialog.close()),
          }, a.label);
          buttons.appendChild(b);
        });
      }
      if (next.cancellable !== undefined) dialog.cancellable = next.cancellable;
      if (next.focus !== false && el.isConnected) focusEl(firstFocusable(el), { instant: true });
    },
    close() {
      const i = stack.indexOf(dialog);
      if (i < 0) return;
      stack.splice(i, 1);
      el.remove();
      syncInert();
      if (opts.onClose) opts.onClose();
      const top = topDialog();
      if (top) focusEl(firstFocusable(top.el), { instant: true });
      else if (returnFocus && returnFocus.isConnected) focusEl(returnFocus, { noScroll: true });
    },
    back() {
      if (dialog.onBack) return dialog.onBack(dialog);
      if (dialog.cancellable) dialog.close();
      return true;
    },
  };
  document.getElementById('layer').appendChild(el);
  stack.push(dialog);
  syncInert();
  dialog.set({ title: opts.title || '', body: opts.body || '', actions: opts.actions || [{ label: 'OK', primary: true }] });
  return dialog;
}

export function alertDialog(title, message) {
  return openDialog({ title, body: h('p', { class: 'dialog-message' }, message), actions: [{ label: 'OK', primary: true }], cls: 'dialog-error' });
}

// Resolves true when the user confirms. With danger the confirming button is red and Cancel
// takes the first focus.
export function confirmDialog(title, message, okLabel, danger) {
  return new Promise((resolve) => {
    let answered = false;
    const d = openDialog({
      title,
      cls: danger ? 'dialog-confirm dialog-danger' : 'dialog-confirm',
      body: typeof message === 'string' ? h('p', { class: 'dialog-message' }, message) : message,
      actions: [
        { label: okLabel || 'OK', primary: !danger, danger: Boolean(danger), focus: !danger, id: 'ok', onClick: (dlg) => { answered = true; dlg.close(); resolve(true); } },
        { label: 'Cancel', id: 'cancel', focus: Boolean(danger), onClick: (dlg) => dlg.close() },
      ],
      onClose: () => { if (!answered) resolve(false); },
    });
    return d;
  });
}
