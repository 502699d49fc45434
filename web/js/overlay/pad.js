// The panel's pad: the guide button toggles it, A presses, B closes, the d-pad moves. Polled
// once per frame while a pad is connected and not at all otherwise, so the overlay costs
// nothing over a game played without a pad.
const BUTTONS = { confirm: 0, back: 1, up: 12, down: 13, left: 14, right: 15, guide: 16 };

function readPads() {
  try {
    return Array.from(navigator.getGamepads() || []).filter((pad) => pad && pad.connected !== false);
  } catch (err) {
    return [];
  }
}

export function watchOverlayPads(actions) {
  if (typeof navigator.getGamepads !== 'function') return;
  const before = new Map();  // pad index -> the buttons held at the last poll
  let polling = false;
  const frame = () => {
    const pads = readPads();
    if (!pads.length) {
      polling = false;
      before.clear();
      return;
    }
    for (const pad of pads) {
      const was = before.get(pad.index) || new Set();
      const now = new Set();
      for (const [action, index] of Object.entries(BUTTONS)) {
        if (pad.buttons[index] && pad.buttons[index].pressed) now.add(action);
      }
      // one action per press, on its way down
      for (const action of now) if (!was.has(action)) actions[action]();
      before.set(pad.index, now);
    }
    requestAnimationFrame(frame);
  };
  const poll = () => {
    if (polling) return;
    polling = true;
    requestAnimationFrame(frame);
  };
  window.addEventListener('gamepadconnected', poll);
  // a pad the browser already showed this page before the listener was there
  if (readPads().length) poll();
}
