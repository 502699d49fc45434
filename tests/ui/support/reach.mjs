// Walks a screen with the arrow keys alone (the same menu actions as the pad's d-pad) and
// reports which of its enabled controls the focus reached, every step where the focused
// element was not wholly in view, and the text on the screen that never came into view.

// Runs in the page: keys that find the same control again after a redraw, and the checks.
const IN_PAGE = `(() => {
  const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
  const ATTRS = ['data-id', 'data-action', 'data-section', 'data-route', 'data-color', 'data-letter', 'data-system',
    'data-widget', 'data-field', 'data-key', 'name', 'aria-label'];
  const shown = (el) => !el.closest('[inert], [hidden]') && el.getClientRects().length > 0
    && el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
  function signature(el) {
    let sig = el.tagName;
    for (const a of ATTRS) if (el.hasAttribute(a)) { sig += '[' + a + '=' + el.getAttribute(a) + ']'; break; }
    return sig + '|' + (el.textContent || '').trim().replace(/\\s+/g, ' ').slice(0, 40);
  }
  function controls(scope) {
    return Array.from(document.querySelectorAll(scope + ' ' + FOCUSABLE)).filter(shown);
  }
  function keyOf(el, scope) {
    const sig = signature(el);
    const same = controls(scope).filter((c) => signature(c) === sig);
    return sig + '#' + Math.max(0, same.indexOf(el));
  }
  function find(key, scope) {
    return controls(scope).find((c) => keyOf(c, scope) === key) || null;
  }
  // wholly in the window and not cut off by a box that scrolls or clips it (a scaled focus
  // grows a little: that much is allowed)
  function inView(el) {
    const r = el.getBoundingClientRect();
    const slack = 4 + Math.max(r.width, r.height) * 0.05;
    if (r.top < -slack || r.left < -slack || r.bottom > innerHeight + slack || r.right > innerWidth + slack) return false;
    for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
      const s = getComputedStyle(box);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = box.getBoundingClientRect();
      if (r.top < b.top - slack || r.bottom > b.bottom + slack || r.left < b.left - slack || r.right > b.right + slack) return false;
    }
    return true;
  }
  // text somewhere on screen that can be read: inside the window and every clipping box
  function textSeen(el) {
    const r = el.getBoundingClientRect();
    if (r.bottom <= 0 || r.top >= innerHeight || r.right <= 0 || r.left >= innerWidth) return false;
    for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
      const s = getComputedStyle(box);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = box.getBoundingClientRect();
      if (r.bottom <= b.top || r.top >= b.bottom || r.right <= b.left || r.left >= b.right) return false;
    }
    return true;
  }
  // text a box cuts to a number of lines on purpose (a cover's title) is not looked for
  function clamped(el) {
    for (let box = el; box && box !== document.body; box = box.parentElement) {
      if (getComputedStyle(box).webkitLineClamp !== 'none') return true;
    }
    return false;
  }
  function texts(scope) {
    const out = [];
    for (const el of document.querySelectorAll(scope + ' *')) {
      if (!Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
      if (!shown(el) || el.closest('.vgrid') || clamped(el)) continue;
      out.push(el);
    }
    return out;
  }
  const seen = new Set();
  // the focused element and everything that scrolls stay put for three frames
  function settled() {
    const probe = () => {
      const el = document.activeElement;
      const r = el ? el.getBoundingClientRect() : { top: 0, left: 0 };
      let scroll = 0;
      for (let box = el; box; box = box.parentElement) scroll += box.scrollTop * 7 + box.scrollLeft;
      return r.top + ',' + r.left + ',' + scroll;
    };
    return new Promise((resolve) => {
      let last = probe();
      let still = 0;
      let frames = 0;
      const tick = () => {
        frames += 1;
        const now = probe();
        still = now === last ? still + 1 : 0;
        last = now;
        if ((still >= 3 && frames >= 6) || frames > 90) resolve(); else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  }
  function active(scope) {
    const el = document.activeElement;
    if (!el || el === document.body || !el.closest(scope)) return { key: '', outside: el && el !== document.body ? signature(el) : '' };
    return { key: keyOf(el, scope), inView: inView(el), sideways: Boolean(el.closest('.choice, .volume-slider')) };
  }
  function focusKey(key, scope) {
    const el = find(key, scope);
    if (!el) return false;
    el.focus({ preventScroll: true });
    el.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'auto' });
    return true;
  }
  // an arrow key as the keyboard sends it, to the focused element
  function press(key) {
    const target = document.activeElement || document.body;
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  }
  window.__reach = {
    targets: (scope) => controls(scope).map((c) => keyOf(c, scope)),
    texts: (scope) => texts(scope).map((t, i) => i + ': ' + t.textContent.trim().slice(0, 60)),
    seen: () => Array.from(seen),
    resetSeen: () => seen.clear(),
    settled,
    active,
    // Breadth first from the focus the screen gave itself: the arrows from every control
    // reached, until every control is reached. Left and right are not pressed on a choice or a
    // slider (there they change the value). \`section\`: a settings section to put back when a
    // press on a tab showed another one.
    async walk(scope, section) {
      const restore = async () => {
        if (!section) return;
        const tab = document.querySelector('.settings-tab.active');
        if (tab && tab.dataset.section === section) return;
        document.querySelector('.settings-tab[data-section="' + section + '"]').click();
        await settled();
      };
      let textEls = texts(scope);
      let textKeys = textEls.map((t, i) => i + ': ' + t.textContent.trim().slice(0, 60));
      const allKeys = new Set(textKeys);
      const note = () => {
        // a redraw (a section shown again) brings new elements with the same texts
        if (textEls.some((t) => !t.isConnected)) {
          textEls = texts(scope);
          textKeys = textEls.map((t, i) => i + ': ' + t.textContent.trim().slice(0, 60));
        }
        textEls.forEach((t, i) => { if (!seen.has(textKeys[i]) && textSeen(t)) seen.add(textKeys[i]); });
      };
      const targets = controls(scope).map((c) => keyOf(c, scope));
      await settled();
      note();
      const start = active(scope);
      const reached = new Set();
      const outOfView = [];
      const queue = [];
      if (start.key) {
        reached.add(start.key);
        queue.push(start);
        if (!start.inView) outOfView.push('at the start: ' + start.key);
      }
      const missing = () => targets.filter((t) => !reached.has(t));
      while (queue.length && missing().length) {
        const from = queue.shift();
        const dirs = from.sideways ? ['ArrowDown', 'ArrowUp'] : ['ArrowDown', 'ArrowUp', 'ArrowRight', 'ArrowLeft'];
        for (const key of dirs) {
          await restore();
          if (!focusKey(from.key, scope)) break;
          press(key);
          await settled();
          note();
          const now = active(scope);
          if (!now.key) continue;
          if (!now.inView) outOfView.push(from.key + ' ' + key + ' → ' + now.key);
          if (!reached.has(now.key)) {
            reached.add(now.key);
            queue.push(now);
          }
          if (!missing().length) break;
        }
      }
      return { targets, missing: missing(), outOfView, unseen: Array.from(allKeys).filter((k) => !seen.has(k)) };
    },
  };
})();`;

export async function prepareWalk(page) {
  await page.evaluate(IN_PAGE);
}

// Walks the screen inside the page (a press is a keydown on the focused element, as the
// keyboard sends it; the pad's d-pad goes through the same menu actions). opts.section: the
// settings section to keep showing.
export async function walk(page, scope, opts = {}) {
  return page.evaluate(([s, section]) => window.__reach.walk(s, section), [scope, opts.section || '']);
}
