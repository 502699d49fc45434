// Graphics per console: each console's emulator settings, saved and written at once, with a
// live description of what the chosen look does.
import { h } from '../ui/dom.js';
import { api, post } from '../api.js';
import { choice, toggle } from '../ui/controls.js';
import { toastError } from '../ui/toast.js';
import { focusEl, firstFocusable, redrawKeepingFocus } from '../input/focus.js';
import { store } from '../store.js';

// What a shader preset does, by the family its label names.
export function describeShader(label) {
  if (!label || /^None/.test(label)) return 'Raw pixels, exactly as the console drew them.';
  if (/^Sharp \+ scanlines/.test(label)) return 'Crisp square pixels with faint dark lines between rows, like a TV seen up close.';
  if (/^Sharp/.test(label)) return 'Crisp, even pixels at any screen size, without blur or shimmer.';
  if (/Royale|Geom|Lottes|Aperture|EasyMode|Hyllian|Mattias/.test(label)) return 'A curved-glass CRT look: scanlines, a phosphor mask and a soft glow.';
  if (/zfast/.test(label)) return 'A light CRT look with scanlines that runs on modest graphics chips.';
  if (/^Scanlines/.test(label)) return 'Dark lines between rows, the look of an old TV without the curve.';
  if (/LCD grid/.test(label)) return 'The fine pixel grid of a handheld screen.';
  if (/GBA color|GBC color/.test(label)) return 'The washed-out colours of the handheld\'s unlit screen.';
  if (/DMG/.test(label)) return 'The green tint of the original Game Boy.';
  if (/^Upscale/.test(label)) return 'Smooths the edges of pixel art into clean curves.';
  return 'A shader preset from RetroArch.';
}

const opts = (list) => (list || []).map((o) => ({ value: o.id, label: o.label }));

export function graphicsScreen(params, memory) {
  const state = { data: null, console: memory.console || params.console || '' };
  const body = h('div', { class: 'graphics-body' });
  const desc = h('p', { class: 'preset-desc', 'aria-live': 'polite' });
  const status = h('p', { class: 'controls-status', 'aria-live': 'polite' });
  const el = h('div', { class: 'screen graphics-screen' },
    h('h1', null, 'Graphics per console'),
    h('p', { class: 'settings-lead' }, 'Each console can look its own way. Changes are written to its emulator at once.'),
    body, desc, status);

  // without a console asked for, the first one the library has games of
  const owned = () => {
    const have = new Set((store.systems || []).filter((s) => s.count > 0).map((s) => s.id));
    return state.data.consoles.find((c) => have.has(c.id));
  };
  const selected = () => state.data.consoles.find((c) => c.id === state.console) || owned() || state.data.consoles[0];

  function describe(c) {
    if (c.set_in) return 'PlayStation-class consoles that run in ' + c.set_in + ' take their picture settings there.';
    const s = c.settings;
    if (c.emulator === 'dolphin') {
      const res = (state.data.dolphin_res.find((o) => o.id === s.resolution) || {}).label || s.resolution;
      const aa = (state.data.dolphin_aa.find((o) => o.id === s.aa) || {}).label || s.aa;
      return 'Renders at ' + res + ', anti-aliasing ' + aa + '. Higher needs a faster graphics card.';
    }
    if (c.emulator === 'flycast') {
      const res = (state.data.flycast_res.find((o) => o.id === s.resolution) || {}).label || s.resolution;
      return 'Renders at ' + res + '.';
    }
    const shader = state.data.shaders.find((o) => o.id === s.shader);
    let text = describeShader(shader ? shader.label : (s.shader ? s.shader : ''));
    if (c.shader_missing) text = 'The chosen shader is not on this computer; the game starts without it. ' + text;
    text += s.integer ? ' Scaled by whole steps only.' : '';
    text += s.smooth ? ' Smoothed.' : '';
    return text;
  }

  async function change(key, value) {
    const c = selected();
    try {
      const answer = await post('/api/graphics', { console: c.id, settings: Object.assign({}, c.settings, { [key]: value }) });
      c.settings = answer.settings;
      c.shader_missing = Boolean(answer.warning);
      status.textContent = answer.warning ? answer.warning : 'Saved for ' + c.name + '.';
    } catch (err) {
      toastError(err);
    }
    desc.textContent = describe(c);
  }

  function render() {
    const c = selected();
    const pick = choice('Console', state.data.consoles.map((x) => ({ value: x.id, label: x.name })), c.id, (v) => {
      state.console = v;
      memory.console = v;
      redrawKeepingFocus(el, render);
    });
    pick.dataset.action = 'console';
    const rows = [pick];
    if (c.set_in) {
      rows.push(h('p', { class: 'set-in' }, 'Set in ' + c.set_in));
    } else if (c.emulator === 'dolphin') {
      rows.push(choice('Internal resolution', opts(state.data.dolphin_res), c.settings.resolution, (v) => change('resolution', v)),
        choice('Anti-aliasing', opts(state.data.dolphin_aa), c.settings.aa, (v) => change('aa', v)),
        choice('Anisotropic filtering', opts(state.data.dolphin_aniso), c.settings.aniso, (v) => change('aniso', v)));
    } else if (c.emulator === 'flycast') {
      rows.push(choice('Internal resolution', opts(state.data.flycast_res), c.settings.resolution, (v) => change('resolution', v)));
    } else {
      const shaders = state.data.shaders.map((o) => ({ value: o.id, label: o.label }));
      if (c.settings.shader && !shaders.some((o) => o.value === c.settings.shader))
        shaders.push({ value: c.settings.shader, label: c.settings.shader + ' (missing)' });
      const shader = choice('Shader', shaders, c.settings.shader, (v) => change('shader', v));
      shader.dataset.action = 'shader';
      rows.push(shader,
        toggle('Smooth (bilinear)', c.settings.smooth, (v) => change('smooth', v)),
        toggle('Integer scaling', c.settings.integer, (v) => change('integer', v)),
        choice('Aspect ratio', opts(state.data.aspects), c.settings.aspect, (v) => change('aspect', v)),
        choice('Refresh rate', opts(state.data.ra_refresh), c.settings.refresh, (v) => change('refresh', v)));
    }
    body.replaceChildren(...rows);
    desc.textContent = describe(c);
  }

  return {
    el,
    title: 'Graphics',
    start: async () => {
      try {
        state.data = await api('/api/graphics');
        if (!state.data.consoles.length) return;
        render();
        focusEl(firstFocusable(body), { instant: true });
      } catch (err) {
        status.textContent = 'The graphics settings could not be loaded: ' + (err.message || err);
      }
    },
    focus: () => focusEl(firstFocusable(body) || firstFocusable(el), { instant: true }),
  };
}
