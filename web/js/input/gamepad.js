// Game pads through the W3C Gamepad API ("standard" mapping), polled once per frame. Buttons
// follow the menu bindings of the configuration; the left stick doubles as the D-pad.
export const DEFAULT_MENU = {
  confirm: 0, back: 1, details: 2, settings: 3, prev_page: 4, next_page: 5, menu: 9,
  up: 12, down: 13, left: 14, right: 15,
};
const ACTION = { prev_page: 'prev', next_page: 'next' };
const DIRECTIONS = new Set(['up', 'down', 'left', 'right']);
const FIRST_REPEAT_MS = 380;
const REPEAT_MS = 95;
const STICK = 0.55;

// Screens that read the pads themselves (a "press the button you want" capture) watch every
// poll; while one watches, no menu action is dispatched.
const watchers = new Set();
export function watchPads(fn) {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

function bindings(menu) {
  const merged = Object.assign({}, DEFAULT_MENU);
  if (menu && typeof menu === 'object') {
    for (const [id, index] of Object.entries(menu)) {
      if (id in DEFAULT_MENU && Number.isInteger(Number(index))) merged[id] = Number(index);
    }
  }
  return Object.entries(merged).map(([id, index]) => [ACTION[id] || id, index]);
}

function pressedNow(pads, table) {
  const pressed = new Set();
  for (const pad of pads) {
    if (!pad || pad.connected === false) continue;
    for (const [action, index] of table) {
      const button = pad.buttons[index];
      if (button && (button.pressed || button.value > 0.6)) pressed.add(action);
    }
    const [x = 0, y = 0] = pad.axes;
    if (x < -STICK) pressed.add('left');
    if (x > STICK) pressed.add('right');
    if (y < -STICK) pressed.add('up');
    if (y > STICK) pressed.add('down');
  }
  return pressed;
}

// The pads as the last poll saw them, for screens that read the sticks' positions.
let latest = [];
export const latestPads = () => latest;

export function startGamepad(getMenu, dispatch, onConnect) {
  if (typeof navigator.getGamepads !== 'function') return;
  let held = new Set();
  const nextRepeat = new Map();
  window.addEventListener('gamepadconnected', (event) => onConnect && onConnect(event.gamepad, true));
  window.addEventListener('gamepaddisconnected', (event) => onConnect && onConnect(event.gamepad, false));

  const frame = (now) => {
    let pads = [];
    try {
      pads = Array.from(navigator.getGamepads() || []);
    } catch (err) {
      pads = [];
    }
    latest = pads;
    const pressed = pressedNow(pads, bindings(getMenu()));
    if (watchers.size) {
      for (const fn of Array.from(watchers)) fn(pads);
      held = pressed;
      requestAnimationFrame(frame);
      return;
    }
    for (const action of pressed) {
      if (!held.has(action)) {
        document.body.dataset.input = 'pad';
        nextRepeat.set(action, now + FIRST_REPEAT_MS);
        dispatch(action, 'pad');
      } else if (DIRECTIONS.has(action) && now >= nextRepeat.get(action)) {
        nextRepeat.set(action, now + REPEAT_MS);
        dispatch(action, 'pad');
      }
    }
    held = pressed;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
