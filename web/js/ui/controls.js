// Form controls that work the same with a pad, a keyboard and a mouse: switches, choices
// cycled with left and right, and text fields that act on Enter.
import { h } from './dom.js';
import { openKeyboard } from './osk.js';

export function toggle(label, value, onChange, note) {
  const state = { value: Boolean(value) };
  const knob = h('span', { class: 'switch-knob', 'aria-hidden': 'true' });
  const button = h('button', {
    class: 'row-control switch',
    type: 'button',
    role: 'switch',
    'aria-checked': String(state.value),
    onclick: async () => {
      const next = !state.value;
      set(next);
      try {
        await onChange(next);
      } catch (err) {
        set(!next);
        throw err;
      }
    },
  }, h('span', { class: 'row-label' }, label, note ? h('small', { class: 'row-note' }, note) : null), knob);
  function set(v) {
    state.value = v;
    button.setAttribute('aria-checked', String(v));
  }
  button.setValue = set;
  return button;
}

// options: [{value, label}]
export function choice(label, options, value, onChange) {
  let index = Math.max(0, options.findIndex((o) => o.value === value));
  const text = h('span', { class: 'choice-value' });
  const button = h('button', { class: 'row-control choice', type: 'button' },
    h('span', { class: 'row-label' }, label),
    h('span', { class: 'choice-box' }, h('span', { class: 'choice-arrow' }, '‹'),
      h('span', { class: 'choice-slot' }, text,
        h('span', { class: 'choice-sizer', 'aria-hidden': 'true' }, options.map((o) => h('span', null, o.label)))),
      h('span', { class: 'choice-arrow' }, '›')));
  function show() {
    text.textContent = options[index] ? options[index].label : '';
    button.dataset.value = options[index] ? options[index].value : '';
  }
  function step(delta) {
    if (!options.length) return;
    index = (index + delta + options.length) % options.length;
    show();
    onChange(options[index].value);
  }
  button.addEventListener('click', () => step(1));
  button.navHandler = (action) => {
    if (action === 'left') { step(-1); return true; }
    if (action === 'right') { step(1); return true; }
    return false;
  };
  button.setValue = (v) => {
    index = Math.max(0, options.findIndex((o) => o.value === v));
    show();
  };
  show();
  return button;
}

export function field(opts) {
  const input = h('input', {
    class: 'field-input',
    type: 'text',
    value: opts.value || '',
    placeholder: opts.placeholder || '',
    spellcheck: 'false',
    autocomplete: 'off',
    'aria-label': opts.label,
    name: opts.name,
  });
  // Enter acts on the field; from a pad, A opens the on-screen keyboard first.
  input.navHandler = (action, source) => {
    if (action !== 'confirm') return false;
    if (source === 'pad') {
      openKeyboard(input, opts.onEnter);
      return true;
    }
    if (opts.onEnter) {
      opts.onEnter(input.value);
      return true;
    }
    return false;
  };
  if (opts.onInput) input.addEventListener('input', () => opts.onInput(input.value));
  return input;
}

export function button(label, onClick, cls, icon) {
  return h('button', { class: 'btn ' + (cls || ''), type: 'button', onclick: onClick }, icon || null, h('span', null, label));
}
