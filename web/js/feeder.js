// The controller feeder on the controls screen: its switch, what it feeds right now, and for a
// pad that is not an Xbox pad the offer to install the virtual-controller driver, with the
// install's progress and the system's approval prompt explained before it appears.
import { h } from './ui/dom.js';
import { api, post } from './api.js';
import { toggle, button } from './ui/controls.js';
import { toastError } from './ui/toast.js';
import { latestPads } from './input/gamepad.js';

const POLL_MS = 2000;
const JOB_POLL_MS = 500;

export const isXboxName = (name) => /xbox|xinput/i.test(String(name || ''));

// The connected pads the browser sees that are not Xbox pads.
function otherPads() {
  let pads = latestPads();
  if (!pads || !pads.length) {
    try {
      pads = navigator.getGamepads ? Array.from(navigator.getGamepads()) : [];
    } catch (err) {
      pads = [];
    }
  }
  return pads.filter((p) => p && p.connected !== false && !isXboxName(p.id));
}

export function feederText(data) {
  const f = data.feeder || {};
  if (f.running) {
    const names = f.controllers || [];
    return names.length
      ? 'On — ' + names.length + (names.length === 1 ? ' controller works as an Xbox pad: ' : ' controllers work as Xbox pads: ') + names.join(', ')
      : 'On — no controller to carry over right now.';
  }
  if (f.error) return 'Not running: ' + f.error;
  if (!data.feeder_enabled) return 'Off.';
  if (!data.vigembus) return 'Waiting for the controller driver.';
  return 'Starting…';
}

export function feederPanel(initial) {
  // explaining and installing: the offer holds the explanation or the install's progress, which
  // the periodic refresh leaves alone
  const state = { data: initial, explaining: false, installing: false, timer: null, gone: false };
  const statusLine = h('p', { class: 'feeder-status', 'aria-live': 'polite' });
  const offer = h('div', { class: 'feeder-offer' });
  const el = h('section', { class: 'feeder-panel', 'aria-label': 'Any controller everywhere' },
    h('h2', null, 'Any controller everywhere'),
    h('p', { class: 'settings-lead' }, 'PlayStation, Switch and other pads are presented to the emulators as an Xbox pad, so they work in every one of them.'));
  const sw = toggle('Carry controllers over as Xbox pads', initial.feeder_enabled, async (on) => {
    try {
      const answer = await post('/api/controls/feeder', { enabled: on });
      state.data.feeder_enabled = answer.enabled;
      state.data.feeder = answer.feeder;
    } catch (err) {
      sw.setValue(!on);
      toastError(err);
    }
    show();
    setTimeout(refresh, 400);
  });
  sw.dataset.action = 'feeder';
  el.append(sw, statusLine, offer);

  function show() {
    statusLine.textContent = feederText(state.data);
    if (state.installing || state.explaining) return;
    const wanted = state.data.feeder_enabled && !state.data.vigembus && otherPads().length > 0;
    if (!wanted) {
      offer.replaceChildren();
      return;
    }
    if (offer.querySelector('[data-action="feeder-offer"]')) return;
    const start = button('Make this controller work everywhere', () => explain(), 'btn-primary');
    start.dataset.action = 'feeder-offer';
    offer.replaceChildren(h('p', null, otherPads()[0].id.replace(/\s*\(.*$/, '') + ' is not an Xbox pad: some emulators will not see it.'), start);
  }

  function explain() {
    state.explaining = true;
    const go = button('Install the controller driver', () => install(), 'btn-primary');
    go.dataset.action = 'feeder-install';
    const back = button('Not now', () => {
      state.explaining = false;
      offer.replaceChildren();
      show();
    }, '');
    offer.replaceChildren(
      h('p', { class: 'feeder-explain' }, 'This needs a controller driver, installed once. Your system will ask you to approve it — '
        + 'a security prompt or a password request from the system itself, not from Lumetra. Approve it to go on.'),
      h('div', { class: 'button-row' }, go, back));
    go.focus();
  }

  async function install() {
    state.installing = true;
    state.explaining = false;
    const message = h('p', { class: 'setup-message' }, 'Preparing controller driver…');
    const bar = h('div', { class: 'progress-fill' });
    offer.replaceChildren(h('div', { class: 'setup-progress feeder-progress' }, message, h('div', { class: 'progress' }, bar)));
    const showJob = (job) => {
      message.textContent = job.message || '';
      bar.style.width = Math.max(0, Math.min(100, Number(job.pct) || 0)) + '%';
    };
    try {
      const answer = await post('/api/controls/vigembus');
      if (!answer.already) {
        if (!answer.started) {
          showJob(answer.status || {});
          message.textContent = 'Another install is running. Try again when it has finished.';
          state.installing = false;
          return;
        }
        let job = answer.status || {};
        showJob(job);
        while (!state.gone && !(job.done && !job.running)) {
          await new Promise((resolve) => setTimeout(resolve, JOB_POLL_MS));
          job = await api('/api/setup_status');
          showJob(job);
        }
      }
    } catch (err) {
      toastError(err);
    }
    state.installing = false;
    const done = message.textContent;
    await refresh();
    if (!state.data.vigembus) offer.prepend(h('p', { class: 'feeder-result' }, done));
    else offer.replaceChildren(h('p', { class: 'feeder-result' }, done));
  }

  async function refresh() {
    if (state.gone) return;
    try {
      const data = await api('/api/controls');
      state.data.vigembus = data.vigembus;
      state.data.feeder_enabled = data.feeder_enabled;
      state.data.feeder = data.feeder;
      sw.setValue(data.feeder_enabled);
    } catch (err) {
      // the next poll tries again
    }
    show();
  }

  show();
  state.timer = setInterval(refresh, POLL_MS);
  el.destroy = () => {
    state.gone = true;
    clearInterval(state.timer);
  };
  return el;
}
