// Short notices in the corner; errors stay longer and are announced to screen readers.
import { h, svg } from './dom.js';
import { ICONS } from './icons.js';

const KIND_ICON = { error: ICONS.alert, ok: ICONS.check, info: ICONS.info };

export function toast(message, kind, ms) {
  const box = document.getElementById('toasts');
  if (!box) return;
  const k = kind || 'info';
  const el = h('div', { class: 'toast toast-' + k, role: k === 'error' ? 'alert' : 'status' },
    svg(KIND_ICON[k] || KIND_ICON.info), h('span', { class: 'toast-text' }, message));
  box.appendChild(el);
  while (box.children.length > 4) box.removeChild(box.firstChild);
  const life = ms || (k === 'error' ? 8000 : 3500);
  setTimeout(() => {
    el.classList.add('leaving');
    setTimeout(() => el.remove(), 300);
  }, life);
}

export const toastError = (err) => toast(err && err.message ? err.message : String(err), 'error');
