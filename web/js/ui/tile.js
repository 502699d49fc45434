// Game covers: the box art when there is some, else a placeholder in the system's colour with
// its icon and the title. The placeholder sits beneath the image, so a missing file shows it.
import { h, svg } from './dom.js';
import { iconFor } from './icons.js';
import { systemOf, titleOf } from '../store.js';
import { tileBadge } from '../achievements.js';

function hue(text) {
  let n = 0;
  for (let i = 0; i < text.length; i += 1) n = (n * 31 + text.charCodeAt(i)) >>> 0;
  return n;
}

// A title as words that wrap only between them; a word too long for its line ends in an
// ellipsis instead of being cut anywhere ("Adventure Island", never "Adventur Island").
export function words(text) {
  const out = [];
  for (const word of String(text || '').split(/\s+/).filter(Boolean)) {
    if (out.length) out.push(' ');
    out.push(h('span', { class: 'word' }, word));
  }
  return out;
}

export function coverUrl(game) {
  if (game.custom_art && typeof game.custom_art === 'object') {
    return '/custom/' + encodeURIComponent(game.id) + '.png?v=' + encodeURIComponent(game.custom_art.v || 0);
  }
  return game.boxart ? '/boxart/' + encodeURIComponent(game.id) + '.png' : '';
}

export function cover(game, extraClass) {
  const sys = systemOf(game);
  const seed = hue(game.title || game.id);
  const placeholder = h('div', {
    class: 'cover-ph',
    style: { '--sys': sys.color || '#00b3ff', '--tilt': (seed % 50) - 25 + 'deg' },
  },
  h('div', { class: 'cover-ph-system' }, words(sys.name || sys.id)),
  svg(iconFor(sys.icon), 'cover-ph-icon'),
  h('div', { class: 'cover-ph-title' }, words(titleOf(game))));
  const el = h('div', { class: 'cover' + (extraClass ? ' ' + extraClass : '') }, placeholder);
  const url = coverUrl(game);
  if (url) {
    const img = h('img', { class: 'cover-img', alt: '', loading: 'lazy', decoding: 'async', draggable: 'false' });
    img.addEventListener('error', () => img.remove());
    const framing = game.custom_art && typeof game.custom_art === 'object' ? game.custom_art : null;
    if (framing) {
      // the user's own framing: pan position and zoom around it
      const x = Number(framing.x ?? 50) + '%';
      const y = Number(framing.y ?? 50) + '%';
      img.style.objectFit = 'cover';
      img.style.objectPosition = x + ' ' + y;
      img.style.transformOrigin = x + ' ' + y;
      img.style.transform = 'scale(' + Number(framing.scale ?? 100) / 100 + ')';
      el.classList.add('custom-framing');
    }
    img.addEventListener('load', () => {
      // wider than the 3:4 frame by a good margin: fit it whole rather than crop it
      if (!framing && img.naturalWidth > img.naturalHeight * 0.9) {
        el.classList.add('wide');
        el.style.setProperty('--art', 'url("' + url + '")');
      }
      el.classList.add('has-art');
      if (el.parentElement) el.parentElement.classList.add('has-art');
    });
    img.src = url;
    el.appendChild(img);
  }
  return el;
}

export function gameTile(game, opts) {
  const sys = systemOf(game);
  return h('button', {
    class: 'tile',
    type: 'button',
    'data-id': game.id,
    'data-hints': 'tile',
    'aria-label': titleOf(game) + ', ' + (sys.name || sys.id),
    tabindex: opts && opts.tabindex !== undefined ? opts.tabindex : undefined,
    style: { '--sys': sys.color || '#00b3ff' },
  }, cover(game), h('span', { class: 'tile-title' }, words(titleOf(game))), tileBadge(game));
}
