// Spatial navigation: moving focus to the nearest focusable element in a direction, inside a
// scope (the open dialog, or the whole shell).
export const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function visible(el) {
  if (el.closest('[inert], [hidden]')) return false;
  const rects = el.getClientRects();
  if (rects.length === 0) return false;
  const style = getComputedStyle(el);
  return style.visibility !== 'hidden';
}

export function focusables(scope) {
  return Array.from(scope.querySelectorAll(FOCUSABLE)).filter(visible);
}

export function firstFocusable(scope) {
  const preferred = scope.querySelector('[data-autofocus]');
  if (preferred && visible(preferred)) return preferred;
  return focusables(scope)[0] || null;
}

// Distance along the direction plus the sideways offset, weighted so that an element straight
// ahead beats a nearer one off to the side.
function score(from, to, dir) {
  const fx = (from.left + from.right) / 2;
  const fy = (from.top + from.bottom) / 2;
  const tx = (to.left + to.right) / 2;
  const ty = (to.top + to.bottom) / 2;
  const slack = 2;
  let ahead;
  let side;
  if (dir === 'right' || dir === 'left') {
    ahead = dir === 'right' ? to.left - from.right : from.left - to.right;
    if ((dir === 'right' ? tx <= fx : tx >= fx) || ahead < -Math.min(from.width, to.width) / 2 - slack) return null;
    // Sideways moves stay in the row: a target must share some height with the start.
    const overlap = Math.min(from.bottom, to.bottom) - Math.max(from.top, to.top);
    if (overlap <= 0) return null;
    side = Math.abs(ty - fy) * 0.5;
  } else {
    ahead = dir === 'down' ? to.top - from.bottom : from.top - to.bottom;
    if ((dir === 'down' ? ty <= fy : ty >= fy) || ahead < -Math.min(from.height, to.height) / 2 - slack) return null;
    const overlap = Math.min(from.right, to.right) - Math.max(from.left, to.left);
    side = overlap > 0 ? Math.abs(tx - fx) * 0.1 : Math.abs(tx - fx);
  }
  return Math.max(0, ahead) + side * 2;
}

export function nearest(from, dir, candidates) {
  const rect = from.getBoundingClientRect();
  let best = null;
  let bestScore = Infinity;
  for (const el of candidates) {
    if (el === from || el.contains(from)) continue;
    const s = score(rect, el.getBoundingClientRect(), dir);
    if (s !== null && s < bestScore) {
      best = el;
      bestScore = s;
    }
  }
  return best;
}

export function focusEl(el, opts) {
  if (!el) return false;
  el.focus({ preventScroll: true });
  if (!(opts && opts.noScroll)) {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: opts && opts.instant ? 'auto' : 'smooth' });
  }
  return true;
}

export function moveFocus(dir, scope, filter) {
  const current = document.activeElement;
  let candidates = focusables(scope);
  if (filter) candidates = candidates.filter(filter);
  if (!current || current === document.body || !scope.contains(current)) {
    return focusEl(firstFocusable(scope));
  }
  const next = nearest(current, dir, candidates);
  return next ? focusEl(next) : false;
}
