// Keyboard to menu actions: arrows move, Enter confirms, Escape goes back; Tab stays native.
const TEXT_TYPES = new Set(['text', 'search', 'url', 'email', 'password', 'number', '']);

function isTyping(el) {
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && TEXT_TYPES.has((el.getAttribute('type') || '').toLowerCase());
}

function caretAtEdge(el, dir) {
  try {
    if (el.selectionStart !== el.selectionEnd) return false;
    return dir === 'left' ? el.selectionStart === 0 : el.selectionEnd === el.value.length;
  } catch (err) {
    return true;
  }
}

const KEYS = {
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right',
  Enter: 'confirm', Escape: 'back', PageUp: 'page_up', PageDown: 'page_down',
};
const PLAIN_KEYS = {
  Backspace: 'back', Home: 'first', End: 'last', ContextMenu: 'details',
  i: 'details', I: 'details', s: 'settings', S: 'settings', m: 'menu', M: 'menu', '[': 'prev', ']': 'next',
};

export function startKeyboard(dispatch) {
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    // written only when it changes: every write restyles the page and redraws the hints
    if (document.body.dataset.input !== 'keys') document.body.dataset.input = 'keys';
    const target = event.target;
    const typing = isTyping(target);
    let action = KEYS[event.key];
    if (!action && !typing) action = PLAIN_KEYS[event.key];
    if (!action) return;
    if (typing && (action === 'left' || action === 'right') && !caretAtEdge(target, action)) return;
    if (dispatch(action, 'keys', event)) event.preventDefault();
  });
  window.addEventListener('mousedown', () => {
    document.body.dataset.input = 'mouse';
  }, true);
}
