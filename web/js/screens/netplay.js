// Play online: the sessions friends host right now, each joined with one press, and the running
// session with its Stop button. The list comes from the master server; joining goes through
// the back end, which pairs with the host through the relay and starts the emulator.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { api, post } from '../api.js';
import { store, emit, on } from '../store.js';
import { go } from '../router.js';
import { toast } from '../ui/toast.js';
import { focusEl, firstFocusable } from '../input/focus.js';
import { signedIn, NOT_SIGNED_IN, failureText, refresh as refreshNetplay, stopNetplay } from '../netplay.js';

// The sessions the signed-in player may join, or an Error saying why there are none to show.
async function sessions() {
  let base;
  try {
    base = (await api('/api/master')).url;
  } catch (err) {
    throw new Error('Lumetra is not answering.');
  }
  let response;
  try {
    response = await fetch(base + '/api/netplay/sessions', { headers: { Authorization: 'Bearer ' + store.config.account.token } });
  } catch (err) {
    throw new Error('The master server can\u2019t be reached right now.');
  }
  if (response.status === 401) throw new Error('Your sign-in has expired: sign in again under Account.');
  if (!response.ok) throw new Error('The master server answered ' + response.status + '.');
  const data = await response.json().catch(() => ({}));
  return Array.isArray(data.sessions) ? data.sessions : [];
}

export function netplayScreen() {
  const status = h('p', { class: 'netplay-status', 'data-netplay-status': '', 'aria-live': 'polite' });
  const list = h('div', { class: 'netplay-sessions', role: 'list' });
  const current = h('section', { class: 'settings-block netplay-current', hidden: true });
  const el = h('div', { class: 'screen netplay-screen' },
    h('section', { class: 'settings-block' },
      h('h2', null, 'Play online'),
      h('p', { class: 'settings-lead' }, 'Join a game a friend is hosting. Lumetra connects you through its relay \u2014 no ports to open.'),
      status, list),
    current);
  let busy = false;

  function showCurrent() {
    const s = store.netplay;
    current.hidden = !s;
    if (!s) return current.replaceChildren();
    const stop = h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'netplay-stop-screen', onclick: () => stopNetplay() },
      svg(ICONS.close), h('span', null, 'Stop'));
    current.replaceChildren(h('h2', null, s.role === 'host' ? 'You are hosting' : 'You are playing online'),
      h('p', { class: 'settings-lead' }, (s.game || '') + (s.code && s.role === 'host' ? ' \u00b7 code ' + s.code : '')), stop);
  }

  async function join(session, button) {
    if (busy) return;
    busy = true;
    for (const b of list.querySelectorAll('button')) b.disabled = true;
    status.textContent = 'Connecting to ' + session.host + '\u2026';
    status.className = 'netplay-status';
    store.netplayHost = session.host;
    let res;
    try {
      res = await post('/api/netplay/join', { host_uid: session.host_uid });
    } catch (err) {
      res = { ok: false, error: err.message };
    }
    busy = false;
    for (const b of list.querySelectorAll('button')) b.disabled = false;
    if (res && res.ok) {
      status.textContent = 'Joined ' + session.host + '\u2019s game.';
      toast('Joined ' + session.host + '\u2019s ' + (res.title || 'game'), 'ok');
      emit('launched');
      await refreshNetplay();
    } else {
      status.textContent = failureText(res);
      status.className = 'netplay-status error-text';
      if (button && button.isConnected) focusEl(button, { instant: true });
    }
  }

  async function load() {
    list.replaceChildren();
    if (!signedIn()) {
      status.textContent = NOT_SIGNED_IN;
      status.className = 'netplay-status';
      const account = h('button', { class: 'btn btn-primary', type: 'button', 'data-action': 'netplay-account', onclick: () => go('account') }, 'Account');
      list.append(account);
      return account;
    }
    status.textContent = 'Looking for friends\u2019 games\u2026';
    status.className = 'netplay-status';
    let found;
    try {
      found = await sessions();
    } catch (err) {
      status.textContent = err.message;
      status.className = 'netplay-status error-text';
      found = null;
    }
    const again = h('button', { class: 'btn', type: 'button', 'data-action': 'netplay-refresh', onclick: () => load().then((b) => b && focusEl(b, { instant: true })) },
      svg(ICONS.refresh || ICONS.library), h('span', null, 'Refresh'));
    if (found && !found.length) status.textContent = 'None of your friends is hosting a game right now.';
    else if (found) status.textContent = found.length === 1 ? 'A friend is hosting:' : found.length + ' friends are hosting:';
    const buttons = (found || []).map((s) => {
      const button = h('button', { class: 'btn netplay-session', type: 'button', role: 'listitem', 'data-host-uid': String(s.host_uid),
        onclick: () => join(s, button) },
      svg(ICONS.gamepad), h('span', { class: 'netplay-session-text' }, h('strong', null, s.game || 'A game'), h('small', null, 'hosted by ' + s.host)));
      return button;
    });
    list.append(...buttons, again);
    return buttons[0] || again;
  }

  const off = on('netplay', () => {
    if (!el.isConnected) return off && off();
    showCurrent();
  });
  showCurrent();
  // the list arrives after the screen is shown: the focus goes to it unless the user moved on
  let wantFocus = false;
  const stillHere = () => {
    const active = document.activeElement;
    return !active || active === document.body || el.contains(active) || active.matches('[data-route="netplay"]');
  };
  load().then((first) => {
    if (first && wantFocus && el.isConnected && stillHere()) focusEl(first, { instant: true });
  });
  return {
    el,
    title: 'Play online',
    focus: () => {
      wantFocus = true;
      const first = firstFocusable(el);
      return first ? focusEl(first, { instant: true }) : true;
    },
  };
}
