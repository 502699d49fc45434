// The controller layout: the 24 inputs of the universal pad drawn where they sit on a pad,
// each rebound by pressing the wanted button (or key), per console when one is chosen. Every
// change is saved and written into the emulators at once. Below it, the controller feeder.
import { h } from '../ui/dom.js';
import { api, post } from '../api.js';
import { choice, button } from '../ui/controls.js';
import { toast, toastError } from '../ui/toast.js';
import { confirmDialog } from '../ui/dialog.js';
import { watchPads } from '../input/gamepad.js';
import { focusEl, firstFocusable, redrawKeepingFocus } from '../input/focus.js';
import { feederPanel } from '../feeder.js';

// Where each input sits on the picture (percent of its width and height).
const PLACES = {
  l2: [14, 3], l: [14, 15], r2: [86, 3], r: [86, 15],
  up: [14, 34], left: [4, 46], right: [24, 46], down: [14, 58],
  x: [86, 32], y: [75, 45], a: [97, 45], b: [86, 58],
  select: [40, 34], start: [60, 34],
  lstick_up: [33, 64], lstick_left: [22, 77], l3: [33, 77], lstick_right: [44, 77], lstick_down: [33, 90],
  cstick_up: [67, 64], cstick_left: [56, 77], r3: [67, 77], cstick_right: [78, 77], cstick_down: [67, 90],
};
const SHORT = {
  up: '▲', down: '▼', left: '◀', right: '▶', lstick_up: 'L▲', lstick_down: 'L▼', lstick_left: 'L◀',
  lstick_right: 'L▶', cstick_up: 'R▲', cstick_down: 'R▼', cstick_left: 'R◀', cstick_right: 'R▶',
  l: 'L1', r: 'R1', l2: 'L2', r2: 'R2', l3: 'L3', r3: 'R3', select: 'Select', start: 'Start',
};
const PAD_NAMES = ['A / Cross', 'B / Circle', 'X / Square', 'Y / Triangle', 'LB', 'RB', 'LT', 'RT', 'Back', 'Start',
  'L-stick press', 'R-stick press', 'D-pad up', 'D-pad down', 'D-pad left', 'D-pad right', 'Guide'];
const AXIS_NAMES = { '-0': 'L-stick left', '+0': 'L-stick right', '-1': 'L-stick up', '+1': 'L-stick down',
  '-2': 'R-stick left', '+2': 'R-stick right', '-3': 'R-stick up', '+3': 'R-stick down' };
const CAPTURE_MS = 8000;

// A key as RetroArch names it; null for keys it has no name for.
export function retroarchKey(event) {
  const { key, code } = event;
  if (/^[a-zA-Z]$/.test(key)) return key.toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^Numpad[0-9]$/.test(code)) return 'keypad' + code.slice(6);
  if (/^F([1-9]|1[0-5])$/.test(key)) return key.toLowerCase();
  const byCode = {
    ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Enter: 'enter', NumpadEnter: 'kp_enter',
    Tab: 'tab', Insert: 'insert', Delete: 'del', End: 'end', Home: 'home', ShiftRight: 'rshift', ShiftLeft: 'shift',
    ControlLeft: 'ctrl', ControlRight: 'rctrl', AltLeft: 'alt', AltRight: 'ralt', Space: 'space', PageUp: 'pageup',
    PageDown: 'pagedown', Backspace: 'backspace', Period: 'period', Comma: 'comma', Slash: 'slash', Semicolon: 'semicolon',
    Quote: 'quote', Minus: 'minus', Equal: 'equals', BracketLeft: 'leftbracket', BracketRight: 'rightbracket',
    Backslash: 'backslash', Backquote: 'backquote', CapsLock: 'capslock', NumpadAdd: 'kp_plus', NumpadSubtract: 'kp_minus',
    NumpadMultiply: 'multiply', NumpadDivide: 'divide', NumpadDecimal: 'kp_period',
  };
  return byCode[code] || null;
}

export function padText(value) {
  if (value === '' || value === null || value === undefined) return '—';
  if (typeof value === 'number') return PAD_NAMES[value] || 'Button ' + value;
  return AXIS_NAMES[value] || String(value);
}

const keyText = (value) => (value ? String(value).toUpperCase() : '—');

// Waits for a new press on any pad: a button index, or a stick direction ("-1"…); null when the
// time runs out.
function capturePad(analog) {
  return new Promise((resolve) => {
    let before = null;
    let stop = null;
    const timer = setTimeout(() => { stop(); resolve(null); }, CAPTURE_MS);
    stop = watchPads((pads) => {
      const now = new Set();
      for (const pad of pads) {
        if (!pad || pad.connected === false) continue;
        pad.buttons.forEach((b, i) => { if (b && (b.pressed || b.value > 0.6)) now.add(i); });
        (pad.axes || []).slice(0, 4).forEach((v, i) => { if (Math.abs(v) > 0.6) now.add((v < 0 ? '-' : '+') + i); });
      }
      if (before) {
        for (const input of now) {
          if (before.has(input)) continue;
          // a stick direction binds a stick input; a button binds the others
          if (analog ? typeof input !== 'string' : typeof input === 'string') continue;
          clearTimeout(timer);
          stop();
          resolve(input);
          return;
        }
      }
      before = now;
    });
  });
}

function captureKey() {
  return new Promise((resolve) => {
    const done = (value) => {
      clearTimeout(timer);
      window.removeEventListener('keydown', onKey, true);
      resolve(value);
    };
    const onKey = (event) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape') return done(null);
      const name = retroarchKey(event);
      if (name) done(name);
      return undefined;
    };
    const timer = setTimeout(() => done(null), CAPTURE_MS);
    window.addEventListener('keydown', onKey, true);
  });
}

export function controlsScreen(params, memory) {
  const state = { data: null, scope: memory.scope || '', mode: memory.mode || 'gamepad', capturing: false };
  const picture = h('div', { class: 'pad-picture', role: 'group', 'aria-label': 'Controller' });
  const header = h('div', { class: 'controls-header' });
  const status = h('p', { class: 'controls-status', 'aria-live': 'polite' });
  const capture = h('div', { class: 'capture', hidden: true, role: 'alertdialog', 'aria-live': 'assertive' });
  const feederSlot = h('div', { class: 'feeder-slot' });
  const el = h('div', { class: 'screen controls-screen' },
    h('h1', null, 'Controller layout'),
    h('p', { class: 'settings-lead' }, 'Set up the pad once: every emulator gets the same layout. Press A on an input, then the button you want.'),
    header, picture, status, feederSlot, capture);
  let feeder = null;

  const buttonsById = () => Object.fromEntries((state.data.buttons || []).map((b) => [b[0], b]));
  const override = () => (state.scope ? ((state.data.controls.per_system || {})[state.scope] || { keyboard: {}, gamepad: {} }) : null);
  function layout() {
    const c = state.data.controls;
    const o = override();
    return {
      keyboard: Object.assign({}, c.keyboard, o ? o.keyboard : {}),
      gamepad: Object.assign({}, c.gamepad, o ? o.gamepad : {}),
    };
  }

  function render() {
    const names = buttonsById();
    const current = layout();
    const o = override();
    const consoles = (state.data.consoles || []).filter((c) => c.writable);
    const scope = choice('Layout for',
      [{ value: '', label: 'All consoles' }].concat(consoles.map((c) => ({ value: c.id, label: c.name + ' (' + c.label + ')' }))),
      state.scope, (v) => { state.scope = v; memory.scope = v; redrawKeepingFocus(el, render); });
    scope.dataset.action = 'scope';
    const mode = choice('Bind', [{ value: 'gamepad', label: 'Gamepad buttons' }, { value: 'keyboard', label: 'Keyboard keys' }],
      state.mode, (v) => { state.mode = v; memory.mode = v; redrawKeepingFocus(el, render); });
    mode.dataset.action = 'mode';
    const reset = button('Reset to defaults', () => resetAll(), 'btn-danger');
    reset.dataset.action = 'reset';
    const apply = button('Write to emulators', () => applyAll(), '');
    apply.dataset.action = 'apply';
    header.replaceChildren(scope, mode, h('div', { class: 'button-row' }, apply, reset));

    picture.replaceChildren(h('div', { class: 'pad-body', 'aria-hidden': 'true' }),
      ...Object.keys(PLACES).filter((id) => names[id]).map((id) => {
        const [x, y] = PLACES[id];
        const value = state.mode === 'gamepad' ? padText(current.gamepad[id]) : keyText(current.keyboard[id]);
        const own = o && ((state.mode === 'gamepad' ? o.gamepad : o.keyboard) || {})[id] !== undefined;
        return h('button', {
          class: 'pad-input' + (own ? ' overridden' : ''), type: 'button', 'data-input': id,
          title: names[id][1], style: 'left:' + x + '%;top:' + y + '%',
          onclick: () => rebind(id),
        }, h('span', { class: 'pad-input-name' }, SHORT[id] || names[id][1]), h('span', { class: 'pad-input-value' }, value));
      }));
  }

  async function saveBinding(id, value) {
    const kind = state.mode;
    let body;
    if (state.scope) {
      const o = override();
      const next = { keyboard: Object.assign({}, o.keyboard), gamepad: Object.assign({}, o.gamepad) };
      next[kind][id] = value;
      body = { keyboard: {}, gamepad: {}, per_system: { [state.scope]: next } };
    } else {
      body = { keyboard: {}, gamepad: {} };
      body[kind][id] = value;
    }
    const answer = await post('/api/controls', body);
    state.data.controls = answer.controls;
    report(answer.applied);
  }

  function report(applied) {
    const parts = Object.entries(applied || {}).map(([emu, what]) => emu + ': ' + what);
    status.textContent = parts.length ? 'Saved. ' + parts.join(' · ') : 'Saved.';
  }

  async function rebind(id) {
    if (state.capturing) return;
    const names = buttonsById();
    const analog = names[id][3] === 'analog';
    state.capturing = true;
    capture.hidden = false;
    capture.replaceChildren(h('strong', null, names[id][1]),
      h('span', null, state.mode === 'gamepad'
        ? (analog ? 'Push the stick the way you want' : 'Press the button you want')
        : 'Press the key you want (Esc cancels)'),
      h('small', null, 'Nothing pressed in 8 seconds leaves it as it is.'));
    const value = state.mode === 'gamepad' ? await capturePad(analog) : await captureKey();
    capture.hidden = true;
    state.capturing = false;
    const target = picture.querySelector('[data-input="' + id + '"]');
    if (value === null) {
      status.textContent = 'Nothing changed.';
      return focusEl(target, { instant: true });
    }
    const current = layout()[state.mode];
    const clash = Object.keys(current).find((other) => other !== id && current[other] === value);
    if (clash) {
      const shown = state.mode === 'gamepad' ? padText(value) : keyText(value);
      const ok = await confirmDialog('Already in use', shown + ' is bound to ' + names[clash][1] + ' too. Bind it to '
        + names[id][1] + ' as well?', 'Bind anyway');
      if (!ok) {
        status.textContent = 'Nothing changed.';
        return focusEl(picture.querySelector('[data-input="' + id + '"]'), { instant: true });
      }
    }
    try {
      await saveBinding(id, value);
    } catch (err) {
      toastError(err);
    }
    redrawKeepingFocus(el, render);
    return focusEl(picture.querySelector('[data-input="' + id + '"]'), { instant: true });
  }

  async function unbind(id) {
    try {
      await saveBinding(id, '');
      redrawKeepingFocus(el, render);
    } catch (err) {
      toastError(err);
    }
  }

  async function resetAll() {
    if (!(await confirmDialog('Reset the layout?', 'Every input of every emulator goes back to the default layout. Per-console layouts stay.', 'Reset', true))) return;
    try {
      const answer = await post('/api/controls/reset');
      state.data.controls = answer.controls;
      report(answer.applied);
      toast('Layout reset to the defaults.', 'ok');
      redrawKeepingFocus(el, render);
    } catch (err) {
      toastError(err);
    }
  }

  async function applyAll() {
    try {
      const answer = await post('/api/controls/apply');
      report(answer.applied);
    } catch (err) {
      toastError(err);
    }
  }

  return {
    el,
    title: 'Controls',
    start: async () => {
      try {
        state.data = await api('/api/controls');
        render();
        feeder = feederPanel(state.data);
        feederSlot.replaceChildren(feeder);
        focusEl(picture.querySelector('[data-input="a"]') || firstFocusable(el), { instant: true });
      } catch (err) {
        status.textContent = 'The layout could not be loaded: ' + (err.message || err);
      }
    },
    focus: () => focusEl(picture.querySelector('[data-input="a"]') || firstFocusable(el), { instant: true }),
    destroy: () => {
      if (feeder) feeder.destroy();
    },
    // X on an input clears it; everything else is left to the shell while no capture runs
    handle: (action) => {
      if (state.capturing) return true;
      const active = document.activeElement;
      if (action === 'details' && active && active.dataset && active.dataset.input) {
        unbind(active.dataset.input);
        return true;
      }
      return false;
    },
  };
}
