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

// Destructive buttons never take the first focus: a stray press must not remove anything.
const destructive = (el) => el.classList.contains('btn-danger') || el.hasAttribute('data-danger');

export function firstFocusable(scope) {
  const preferred = scope.querySelector('[data-autofocus]');
  if (preferred && visible(preferred)) return preferred;
  const all = focusables(scope);
  return all.find((el) => !destructive(el)) || all[0] || null;
}

// How far a target lies ahead in the direction and how far off to the side; null when it is
// not in that direction at all.
function measure(from, to, dir) {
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
    return { ahead: Math.max(0, ahead), side, gap: 0, size: to.width };
  }
  ahead = dir === 'down' ? to.top - from.bottom : from.top - to.bottom;
  if ((dir === 'down' ? ty <= fy : ty >= fy) || ahead < -Math.min(from.height, to.height) / 2 - slack) return null;
  // the sideways gap between the edges (0 when they overlap), then the distance of the centres
  const gap = Math.max(0, Math.max(from.left, to.left) - Math.min(from.right, to.right));
  side = Math.abs(tx - fx);
  return { ahead: Math.max(0, ahead), side, gap, size: to.height };
}

// A target scrolled out of a box that clips it (a list in the sidebar, a row of tiles) is
// only a target from inside that same box: from outside, its place on the page lies behind
// other items (a hidden console under "Play online"), so only the part in view counts there.
function clippedAway(el, from, overflowOf) {
  const r = el.getBoundingClientRect();
  const cx = (r.left + r.right) / 2;
  const cy = (r.top + r.bottom) / 2;
  for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
    if (box.contains(from)) return false;
    let clips = overflowOf.get(box);
    if (clips === undefined) {
      const style = getComputedStyle(box);
      clips = style.overflowX !== 'visible' || style.overflowY !== 'visible';
      overflowOf.set(box, clips);
    }
    if (!clips) continue;
    const b = box.getBoundingClientRect();
    if (cx < b.left || cx > b.right || cy < b.top || cy > b.bottom) return true;
  }
  return false;
}

// Up and down stay in their region when they can: a screen marks side-by-side parts (the
// settings tabs and the pane beside them) with data-nav-region, and targets in the start's
// region come first, others only when it has none that way (so Down from a colour swatch goes
// to the switch below it, not to a tab beside the pane). Among those they go to the nearest
// band of targets (a row of tiles, the next field), and only within that band pick the one
// closest sideways, so a far target straight ahead never beats a near row off to the side.
// Left and right weigh distance and sideways offset.
export function nearest(from, dir, candidates) {
  const rect = from.getBoundingClientRect();
  const found = [];
  const overflowOf = new Map();
  for (const el of candidates) {
    if (el === from || el.contains(from)) continue;
    const m = measure(rect, el.getBoundingClientRect(), dir);
    if (m && !clippedAway(el, from, overflowOf)) found.push([el, m]);
  }
  if (!found.length) return null;
  let pool = found;
  if (dir === 'up' || dir === 'down') {
    const region = from.closest('[data-nav-region]');
    const inRegion = region ? found.filter(([el]) => region.contains(el)) : [];
    if (inRegion.length) pool = inRegion;
    let closest = pool[0][1];
    for (const [, m] of pool) if (m.ahead < closest.ahead) closest = m;
    const band = closest.ahead + Math.max(8, closest.size / 2);
    pool = pool.filter(([, m]) => m.ahead <= band);
  }
  let best = null;
  let bestScore = Infinity;
  for (const [el, m] of pool) {
    const s = dir === 'up' || dir === 'down' ? m.gap * 4 + m.side + m.ahead * 0.5 : m.ahead + m.side * 2;
    if (s < bestScore) {
      best = el;
      bestScore = s;
    }
  }
  return best;
}

const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;

// Focus brings its element into view: the screen scrolls with the focus, whatever scrolls
// around it (the page, a row of tiles, the sidebar's list).
export function focusEl(el, opts) {
  if (!el) return false;
  el.focus({ preventScroll: true });
  if (!(opts && opts.noScroll)) {
    const instant = (opts && opts.instant) || (reducedMotion && reducedMotion.matches);
    el.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: instant ? 'auto' : 'smooth' });
    revealEnds(el, instant);
  }
  return true;
}

// On the first control of a scrolling screen the screen shows its top (the title and what sits
// above that control), on the last one its end, as far as the control stays in view.
function revealEnds(el, instant) {
  const screen = el.closest('.screen');
  if (!screen || screen.scrollHeight <= screen.clientHeight + 1) return;
  const r = el.getBoundingClientRect();
  let above = false;
  let below = false;
  for (const other of focusables(screen)) {
    if (other === el || other.contains(el) || el.contains(other)) continue;
    const o = other.getBoundingClientRect();
    if (o.bottom <= r.top + 1) above = true;
    if (o.top >= r.bottom - 1) below = true;
    if (above && below) return;
  }
  const box = screen.getBoundingClientRect();
  const offset = r.top - box.top + screen.scrollTop;
  let target = null;
  if (!above && offset + r.height <= screen.clientHeight) target = 0;
  else if (!below && screen.scrollHeight - offset <= screen.clientHeight) target = screen.scrollHeight - screen.clientHeight;
  if (target !== null && target !== screen.scrollTop) screen.scrollTo({ top: target, behavior: instant ? 'auto' : 'smooth' });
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

// A selector that finds the same item again after its screen was drawn anew: its own key
// (game, system, action, field name) within its row when it sits in one.
const KEYS = ['data-id', 'data-system', 'data-action', 'data-route', 'data-section', 'data-color', 'data-letter', 'name'];

function keyOf(el) {
  for (const attr of KEYS) {
    if (el.hasAttribute(attr)) return '[' + attr + '="' + CSS.escape(el.getAttribute(attr)) + '"]';
  }
  return '';
}

function closestTo(rect, candidates) {
  const cx = (rect.left + rect.right) / 2;
  const cy = (rect.top + rect.bottom) / 2;
  let best = null;
  let bestDistance = Infinity;
  for (const el of candidates) {
    const r = el.getBoundingClientRect();
    const d = Math.hypot((r.left + r.right) / 2 - cx, (r.top + r.bottom) / 2 - cy);
    if (d < bestDistance) {
      best = el;
      bestDistance = d;
    }
  }
  return best;
}

// Redraws a part of a screen and puts the focus back where it was: on the same item when it
// is still there, otherwise on the item now nearest to where the focus was.
export function redrawKeepingFocus(scope, redraw) {
  const active = document.activeElement;
  const inside = active && active !== document.body && scope.contains(active);
  const key = inside ? keyOf(active) : '';
  const row = inside && active.closest('[data-row]');
  const rect = inside ? active.getBoundingClientRect() : null;
  redraw();
  if (!inside || (document.activeElement && document.activeElement !== document.body && scope.contains(document.activeElement))) return;
  let target = null;
  if (key && row) target = scope.querySelector('[data-row="' + CSS.escape(row.dataset.row) + '"] ' + key);
  if (!target && key) target = scope.querySelector(key);
  if (target && !visible(target)) target = null;
  if (!target) target = closestTo(rect, focusables(scope));
  if (target) focusEl(target, { instant: true });
}
