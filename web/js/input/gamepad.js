// Game pads through the W3C Gamepad API ("standard" mapping), polled once per frame while a pad
// is connected and not at all otherwise, so an idle screen without a pad costs nothing. Buttons
// follow the menu bindings of the configuration; the left stick doubles as the D-pad, and the
// triggers turn pages in a grid unless a menu binding took them.
export const DEFAULT_MENU = {
  confirm: 0, back: 1, details: 2, settings: 3, prev_page: 4, next_page: 5, menu: 9,
  up: 12, down: 13, left: 14, right: 15,
};
const ACTION = { prev_page: 'prev', next_page: 'next' };
const TRIGGERS = [['page_up', 6], ['page_down', 7]];
// actions that repeat while held
const DIRECTIONS = new Set(['up', 'down', 'left', 'right', 'page_up', 'page_down']);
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
  const table = Object.entries(merged).map(([id, index]) => [ACTION[id] || id, index]);
  for (const [action, index] of TRIGGERS) {
    if (!table.some((entry) => entry[1] === index)) table.push([action, index]);
  }
  return table;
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

function readPads() {
  try {
    return Array.from(navigator.getGamepads() || []);
  } catch (err) {
    return [];
  }
}

const anyConnected = (pads) => pads.some((pad) => pad && pad.connected !== false);

export function startGamepad(getMenu, dispatch, onConnect) {
  if (typeof navigator.getGamepads !== 'function') return;
  let held = new Set();
  const nextRepeat = new Map();
  let polling = false;

  const frame = (now) => {
    const pads = readPads();
    latest = pads;
    // the last pad went away: stop until the next one connects
    if (!anyConnected(pads)) {
      polling = false;
      held = new Set();
      nextRepeat.clear();
      return;
    }
    const pressed = pressedNow(pads, bindings(getMenu()));
    if (watchers.size) {
      for (const fn of Array.from(watchers)) fn(pads);
      held = pressed;
      requestAnimationFrame(frame);
      return;
    }
    for (const action of pressed) {
      if (!held.has(action)) {
        if (document.body.dataset.input !== 'pad') document.body.dataset.input = 'pad';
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

  const poll = () => {
    if (polling) return;
    polling = true;
    requestAnimationFrame(frame);
  };
  window.addEventListener('gamepadconnected', (event) => {
    poll();
    if (onConnect) onConnect(event.gamepad, true);
  });
  window.addEventListener('gamepaddisconnected', (event) => onConnect && onConnect(event.gamepad, false));
  // a pad the browser already showed this page before the listeners were there
  if (anyConnected(readPads())) poll();
}
