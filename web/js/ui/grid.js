// A virtual grid: only the rows in view (and two either side) exist in the page, so a library
// of tens of thousands of games scrolls as lightly as one of ten. The grid moves focus between
// its own tiles; at its edges it lets spatial navigation take over. The view follows the focus
// at once on every move: a smooth scroll would fall behind a held button's repeats and leave the
// focused tile off screen.
import { h } from './dom.js';

const BASE_MIN_TILE = 176;
const BASE_GAP = 22;
const BASE_CAPTION = 44;
const BASE_MIN_TILE_SMALL = 96;
const BUFFER_ROWS = 2;

export function createGrid(opts) {
  const space = h('div', { class: 'vgrid-space' });
  const el = h('div', { class: 'vgrid', role: 'grid', 'aria-label': opts.label || 'Games' }, space);
  let items = opts.items || [];
  let cols = 1;
  let tileW = BASE_MIN_TILE;
  let rowH = BASE_MIN_TILE * 4 / 3 + BASE_CAPTION + BASE_GAP;
  let padY = 0;
  let current = Math.min(Math.max(0, opts.index || 0), Math.max(0, items.length - 1));
  const live = new Map();
  let frame = 0;
  let gap = BASE_GAP;

  function layout() {
    const style = getComputedStyle(el);
    // the sizes above are for a 15 px root font: they grow and shrink with the interface
    const k = (parseFloat(getComputedStyle(document.documentElement).fontSize) || 15) / 15;
    const [MIN_TILE, GAP, CAPTION, MIN_TILE_SMALL] = [BASE_MIN_TILE * k, BASE_GAP * k, BASE_CAPTION * k, BASE_MIN_TILE_SMALL * k];
    gap = GAP;
    const pad = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    padY = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    const width = Math.max(MIN_TILE, el.clientWidth - pad);
    // Tiles are sized so that at least two rows and a half show; and two whole rows, captions
    // included, always fit in view, whatever the screen.
    const inView = (el.clientHeight || 600) - padY;
    const byHeight = Math.round(((el.clientHeight || 600) / 2.4 - CAPTION - GAP) * 0.75);
    const minTile = Math.max(130 * k, Math.min(MIN_TILE + 60 * k, byHeight));
    cols = Math.max(1, Math.floor((width + GAP) / (minTile + GAP)));
    tileW = (width - GAP * (cols - 1)) / cols;
    while (cols < 40 && tileW > MIN_TILE_SMALL && 2 * (tileW * 4 / 3 + CAPTION + GAP) - GAP > inView) {
      cols += 1;
      tileW = (width - GAP * (cols - 1)) / cols;
    }
    rowH = Math.round(tileW * 4 / 3 + CAPTION + GAP);
    el.style.setProperty('--tile-w', tileW + 'px');
    const rows = Math.ceil(items.length / cols);
    space.style.height = Math.max(0, rows * rowH - GAP) + 'px';
    for (const [i, tile] of live) place(tile, i);
  }

  // The furthest the grid scrolls, from its own measures rather than a fresh layout.
  function maxScroll(view) {
    const rows = Math.ceil(items.length / cols);
    return Math.max(0, rows * rowH - gap + padY - view);
  }

  function place(tile, i) {
    const row = Math.floor(i / cols);
    const col = i % cols;
    tile.style.width = tileW + 'px';
    tile.style.transform = 'translate(' + Math.round(col * (tileW + gap)) + 'px,' + row * rowH + 'px)';
  }

  // Puts the rows around `top` (the current scroll position unless given) in the page.
  function render(top = el.scrollTop) {
    const view = el.clientHeight || 600;
    const wanted = new Set();
    const firstRow = Math.max(0, Math.floor(top / rowH) - BUFFER_ROWS);
    const lastRow = Math.floor((top + view) / rowH) + BUFFER_ROWS;
    const end = Math.min(items.length, (lastRow + 1) * cols);
    for (let i = firstRow * cols; i < end; i += 1) wanted.add(i);
    const focused = document.activeElement;
    for (const [i, tile] of live) {
      if (!wanted.has(i) && tile !== focused) {
        tile.remove();
        live.delete(i);
      }
    }
    for (const i of wanted) {
      if (live.has(i)) continue;
      const tile = opts.renderTile(items[i], i);
      tile.dataset.index = String(i);
      tile.tabIndex = i === current ? 0 : -1;
      tile.classList.add('vgrid-tile');
      place(tile, i);
      live.set(i, tile);
      space.appendChild(tile);
    }
  }

  function schedule() {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      render();
    });
  }

  // Focuses tile i and scrolls just enough to show its row whole. `shift` scrolls by that many
  // pixels first (a page turn keeps the focused row where it was on screen).
  function focusIndex(i, shift) {
    if (!items.length) return false;
    const next = Math.min(Math.max(0, i), items.length - 1);
    const prev = live.get(current);
    if (prev) prev.tabIndex = -1;
    current = next;
    const row = Math.floor(next / cols);
    const top = row * rowH;
    const view = el.clientHeight;
    let target = el.scrollTop + (typeof shift === 'number' ? shift : 0);
    const margin = Math.min(48, Math.max(0, (view - rowH) / 2));
    if (top < target + margin) target = top - margin;
    else if (top + rowH > target + view - margin) target = top + rowH - view + margin;
    target = Math.max(0, Math.min(target, maxScroll(view)));
    // the rows go in before the scroll, so the page is laid out once per move
    render(target);
    if (target !== el.scrollTop) el.scrollTop = target;
    const tile = live.get(next);
    if (tile) {
      tile.tabIndex = 0;
      tile.focus({ preventScroll: true });
    }
    if (opts.onFocus) opts.onFocus(items[next], next);
    return true;
  }

  // Whole rows that fit in view: one page.
  function pageRows() {
    return Math.max(1, Math.floor((el.clientHeight || rowH) / rowH));
  }

  function page(direction) {
    const rows = pageRows() * direction;
    const lastRow = Math.floor((items.length - 1) / cols);
    const row = Math.min(Math.max(0, Math.floor(current / cols) + rows), lastRow);
    return focusIndex(Math.min(row * cols + (current % cols), items.length - 1), rows * rowH);
  }

  // Moves that follow each other quickly (a held button) skip the tiles' focus animation:
  // it would only start and be cut off again, at the cost of a repaint on every frame.
  let lastMove = 0;
  let calm = 0;
  function noteMove() {
    const now = performance.now();
    if (now - lastMove < 200) el.classList.add('vgrid-fast');
    lastMove = now;
    clearTimeout(calm);
    calm = setTimeout(() => el.classList.remove('vgrid-fast'), 250);
  }

  // Directions inside the grid; false hands the move to spatial navigation.
  el.navHandler = (action) => {
    noteMove();
    const col = current % cols;
    switch (action) {
      case 'left': return col > 0 ? focusIndex(current - 1) : false;
      case 'right':
        if (col < cols - 1 && current + 1 < items.length) return focusIndex(current + 1);
        return false;
      case 'up': return current >= cols ? focusIndex(current - cols) : false;
      case 'down':
        if (current + cols < items.length) return focusIndex(current + cols);
        if (Math.floor(current / cols) < Math.floor((items.length - 1) / cols)) return focusIndex(items.length - 1);
        // below the last row: what lies under the grid (the bar of a running game)
        return false;
      case 'first': return focusIndex(0);
      case 'last': return focusIndex(items.length - 1);
      case 'page_up': return page(-1);
      case 'page_down': return page(1);
      default: return false;
    }
  };

  el.addEventListener('scroll', schedule, { passive: true });
  el.addEventListener('focusin', (event) => {
    const tile = event.target.closest('.vgrid-tile');
    if (!tile) return;
    const i = Number(tile.dataset.index);
    if (i !== current) {
      const prev = live.get(current);
      if (prev) prev.tabIndex = -1;
      current = i;
      tile.tabIndex = 0;
      if (opts.onFocus) opts.onFocus(items[i], i);
    }
  });
  el.addEventListener('click', (event) => {
    const tile = event.target.closest('.vgrid-tile');
    if (tile && opts.onActivate) opts.onActivate(items[Number(tile.dataset.index)], Number(tile.dataset.index));
  });
  el.addEventListener('contextmenu', (event) => {
    const tile = event.target.closest('.vgrid-tile');
    if (tile && opts.onDetails) {
      event.preventDefault();
      opts.onDetails(items[Number(tile.dataset.index)]);
    }
  });

  const resize = new ResizeObserver(() => {
    layout();
    render();
  });
  resize.observe(el);

  return {
    el,
    get index() { return current; },
    get count() { return items.length; },
    get columns() { return cols; },
    item(i) { return items[i === undefined ? current : i]; },
    focusIndex,
    focus() { return items.length ? focusIndex(current) : false; },
    setItems(next, index) {
      items = next;
      current = Math.min(Math.max(0, index || 0), Math.max(0, items.length - 1));
      for (const tile of live.values()) tile.remove();
      live.clear();
      el.scrollTop = 0;
      layout();
      render();
    },
    start() {
      layout();
      render();
    },
    destroy() {
      resize.disconnect();
      clearTimeout(calm);
      if (frame) cancelAnimationFrame(frame);
    },
  };
}
