// Playing a game: ask the server to launch it; when it needs an emulator or a core first, offer
// the setup, follow its progress and launch once it is done. Failures are shown as they come.
import { api, post } from './api.js';
import { h } from './ui/dom.js';
import { openDialog, alertDialog } from './ui/dialog.js';
import { toast } from './ui/toast.js';
import { noteLaunch } from './store.js';

const POLL_MS = 400;

function listJoin(parts) {
  if (parts.length <= 1) return parts.join('');
  return parts.slice(0, -1).join(', ') + ' and ' + parts[parts.length - 1];
}

export function setupSentence(answer) {
  const parts = [];
  if (answer.need_retroarch) parts.push('RetroArch');
  if (answer.need_core) parts.push('the ' + answer.need_core + ' core');
  if (answer.need_dolphin) parts.push('Dolphin');
  if (answer.need_flycast) parts.push('Flycast Dojo');
  if (!parts.length) return 'The emulator for this game will be installed.';
  const text = listJoin(parts) + ' will be installed.';
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function started(game, result) {
  noteLaunch(game.id);
  toast('Starting ' + game.title + (result.why ? ' · ' + result.why : ''), 'ok');
}

let launching = false;

export async function play(game) {
  // A second press while the first launch is on its way would start the game twice.
  if (launching) return;
  launching = true;
  let answer;
  try {
    answer = await post('/api/launch', { game_id: game.id });
  } catch (err) {
    alertDialog('Could not start ' + game.title, err.message);
    return;
  } finally {
    launching = false;
  }
  if (answer && answer.ok) {
    started(game, answer);
    return;
  }
  if (answer && answer.needs_setup) {
    offerSetup(game, answer);
    return;
  }
  alertDialog('Could not start ' + game.title, (answer && answer.error) || 'The game could not be started.');
}

function offerSetup(game, answer) {
  openDialog({
    title: 'Set up ' + (answer.system || 'this system') + '?',
    cls: 'dialog-setup',
    body: h('div', null,
      h('p', { class: 'dialog-lead' }, game.title + ' needs an emulator that is not installed yet.'),
      h('p', { class: 'setup-what' }, setupSentence(answer)),
      h('p', { class: 'dialog-note' }, 'Lumetra downloads and installs it for you, then starts the game.')),
    actions: [
      { label: 'Install and play', primary: true, id: 'install', onClick: (d) => runSetup(game, d) },
      { label: 'Not now', id: 'cancel' },
    ],
  });
}

function progressBody() {
  const bar = h('div', { class: 'progress-fill' });
  const stage = h('div', { class: 'setup-stage' }, 'Starting…');
  const message = h('div', { class: 'setup-message' }, '');
  const pct = h('div', { class: 'setup-pct' }, '0%');
  const el = h('div', { class: 'setup-progress' },
    h('div', { class: 'setup-row' }, stage, pct),
    h('div', { class: 'progress', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' }, bar),
    message);
  return {
    el,
    update(status) {
      const p = Math.max(0, Math.min(100, Number(status.pct) || 0));
      bar.style.width = p + '%';
      el.querySelector('.progress').setAttribute('aria-valuenow', String(p));
      pct.textContent = p + '%';
      stage.textContent = STAGES[status.stage] || status.stage || '';
      message.textContent = status.message || '';
    },
  };
}

const STAGES = {
  idle: 'Waiting', start: 'Starting', retroarch: 'Installing RetroArch', cores: 'Installing cores',
  dolphin: 'Installing Dolphin', flycast: 'Installing Flycast Dojo', done: 'Done', error: 'Failed',
};

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function runSetup(game, dialog) {
  const view = progressBody();
  dialog.set({ title: 'Installing…', body: view.el, actions: [], cancellable: false });
  dialog.el.classList.add('busy');
  try {
    const begin = await post('/api/setup', { game_id: game.id });
    if (begin && begin.status) view.update(begin.status);
    let status = begin && begin.status ? begin.status : {};
    for (;;) {
      await wait(POLL_MS);
      status = await api('/api/setup_status');
      view.update(status);
      if (status.done && !status.running) break;
    }
    dialog.el.classList.remove('busy');
    if (status.error) {
      dialog.set({
        title: 'Setup failed',
        body: h('div', null, view.el, h('p', { class: 'dialog-message error-text' }, String(status.error))),
        actions: [{ label: 'Close', primary: true }],
        cancellable: true,
      });
      return;
    }
    dialog.set({ title: 'Ready', actions: [], focus: false });
    const answer = await post('/api/launch', { game_id: game.id });
    dialog.close();
    if (answer && answer.ok) started(game, answer);
    else if (answer && answer.needs_setup) alertDialog('Setup did not complete', status.message || 'Setup finished, but ' + game.title + ' still cannot start.');
    else alertDialog('Could not start ' + game.title, (answer && answer.error) || 'The game could not be started.');
  } catch (err) {
    dialog.el.classList.remove('busy');
    dialog.set({ title: 'Setup failed', body: h('p', { class: 'dialog-message error-text' }, err.message), actions: [{ label: 'Close', primary: true }], cancellable: true });
  }
}
