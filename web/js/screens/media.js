// Screenshots and clips will live here; until then the screen says so and leads back.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { root } from '../router.js';
import { focusEl } from '../input/focus.js';

export function mediaScreen() {
  const home = h('button', { class: 'btn btn-primary', type: 'button', onclick: () => root('home') }, svg(ICONS.home), h('span', null, 'Back to Home'));
  const el = h('div', { class: 'screen media placeholder-screen' },
    svg(ICONS.media, 'placeholder-icon'),
    h('h1', null, 'Media'),
    h('p', null, 'Screenshots and clips you take in game will appear here.'),
    home);
  return { el, title: 'Media', focus: () => focusEl(home, { instant: true }) };
}
