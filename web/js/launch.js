// Playing a game: ask the server to launch it; when it needs an emulator or a core first, offer
// the setup, follow its progress and launch once it is done. Failures are shown as they come.
import { api, post } from './api.js';
import { h } from './ui/dom.js';
import { openDialog, alertDialog } from './ui/dialog.js';
import { toast } from './ui/toast.js';
import { noteLaunch, emit, titleOf } from './store.js';
import { resumeGame } from './nowplaying.js';

const POLL_MS = 400;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
  toast('Starting ' + titleOf(game) + (result.why ? ' · ' + result.why : ''), 'ok');
  emit('launched');
}

// An emulator that ended within moments of its start: why, when the server knows it, in plain
// words; then its exit code and its last words.
function closedAtOnce(game, answer) {
  const lines = Array.isArray(answer.stderr) ? answer.stderr : [];
  openDialog({
    title: (answer.emulator || 'The emulator') + ' closed at once',
    cls: 'dialog-error dialog-closed',
    body: h('div', null,
      answer.reason ? h('p', { class: 'dialog-lead dialog-reason' }, answer.reason + '.') : null,
      h('p', { class: 'dialog-message' }, titleOf(game) + ' did not start: ' + (answer.emulator || 'the emulator') + ' ended with exit code ' + answer.exit_code + '.'),
      lines.length
        ? [h('p', { class: 'dialog-note' }, 'The last lines it printed:'), h('pre', { class: 'emulator-output' }, lines.join('\n'))]
        : h('p', { class: 'dialog-note' }, 'It printed nothing.')),
    actions: [{ label: 'OK', primary: true }],
  });
}

// A game started from here still runs: go back to it or end it, never start a second copy.
function offerRunning(game, running) {
  openDialog({
    title: running.title + ' is running',
    cls: 'dialog-running',
    body: h('p', { class: 'dialog-lead' }, running.game_id === game.id
      ? 'It is already open. Return to it, or quit it.'
      : 'Quit it before you start ' + titleOf(game) + '.'),
    actions: [
      { label: 'Return to game', primary: true, id: 'return', onClick: (d) => { d.close(); resumeGame(); } },
      { label: 'Quit game', danger: true, id: 'quit', onClick: (d) => quitRunning(d) },
    ],
  });
}

async function quitRunning(dialog) {
  dialog.set({ title: 'Quitting…', actions: [], cancellable: false, focus: false });
  try {
    await post('/api/quit_game');
    for (let i = 0; i < 25; i += 1) {
      const state = await api('/api/now_playing');
      if (!state.in_game) break;
      await wait(200);
    }
  } catch (err) {
    toast(err.message, 'error');
  }
  dialog.close();
  emit('launched');
}

let launching = false;

function markBusy(el, on) {
  if (!el || !el.setAttribute) return;
  if (on) el.setAttribute('aria-busy', 'true');
  else el.removeAttribute('aria-busy');
}

export async function play(game) {
  // A second press while the first launch is on its way would start the game twice.
  if (launching) return;
  launching = true;
  const from = document.activeElement;
  markBusy(from, true);
  document.body.classList.add('launching');
  let answer;
  try {
    const running = await api('/api/now_playing').catch(() => null);
    if (running && running.in_game) {
      offerRunning(game, running);
      return;
    }
    answer = await post('/api/launch', { game_id: game.id });
  } catch (err) {
    alertDialog('Could not start ' + titleOf(game), err.message);
    return;
  } finally {
    launching = false;
    markBusy(from, false);
    document.body.classList.remove('launching');
  }
  if (answer && answer.ok) {
    started(game, answer);
    return;
  }
  if (answer && answer.needs_setup) {
    offerSetup(game, answer);
    return;
  }
  if (answer && answer.closed_at_once) {
    closedAtOnce(game, answer);
    return;
  }
  alertDialog('Could not start ' + titleOf(game), (answer && answer.error) || 'The game could not be started.');
}

// A core that only the system's package manager can bring (a RetroArch of the distribution):
// which package, or that none does. Lumetra installs nothing here, so it offers nothing to run.
function offerPackage(game, answer) {
  const core = 'the ' + answer.need_core + ' core';
  const body = answer.core_package
    ? [
      h('p', { class: 'setup-what' }, 'Install the package ' + answer.core_package + ' with the system\'s package manager, then play again.'),
      h('pre', { class: 'setup-command' }, 'sudo apt install ' + answer.core_package),
    ]
    : [
      h('p', { class: 'setup-what' }, 'No package of this system provides ' + core + '.'),
      h('p', { class: 'dialog-note' }, 'Choose another core for ' + (answer.system || 'this system') + ' under Settings, or let Lumetra install a RetroArch of its own by removing this one from the emulator paths.'),
    ];
  openDialog({
    title: (answer.core_package ? 'Install ' : 'No package for ') + core,
    cls: 'dialog-setup dialog-package',
    body: h('div', null,
      h('p', { class: 'dialog-lead' }, titleOf(game) + ' needs ' + core + '. This RetroArch came with the system and takes its cores from the system\'s packages, so Lumetra does not download it.'),
      body),
    actions: answer.core_package
      ? [
        { label: 'Play', primary: true, id: 'again', onClick: (d) => { d.close(); play(game); } },
        { label: 'Close', id: 'close' },
      ]
      : [{ label: 'Close', primary: true, id: 'close' }],
  });
}

function offerSetup(game, answer) {
  if (answer.core_from_system && !answer.need_retroarch && answer.need_core) {
    offerPackage(game, answer);
    return;
  }
  openDialog({
    title: 'Set up ' + (answer.system || 'this system') + '?',
    cls: 'dialog-setup',
    body: h('div', null,
      h('p', { class: 'dialog-lead' }, titleOf(game) + ' needs an emulator that is not installed yet.'),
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
      el.classList.toggle('setup-failed', status.stage === 'error');
    },
  };
}

const STAGES = {
  idle: 'Waiting', start: 'Starting', retroarch: 'Installing RetroArch', cores: 'Installing cores',
  dolphin: 'Installing Dolphin', flycast: 'Installing Flycast Dojo', done: 'Done', error: 'Failed',
};


async function runSetup(game, dialog) {
  dialog.el.classList.remove('dialog-error');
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
    const failed = Array.isArray(status.failed) ? status.failed : [];
    if (status.error || failed.length || status.stage === 'error') {
      // each core's own reason when cores failed, else the job's one error
      const reasons = failed.length
        ? failed.map((f) => f.core + ': ' + (f.reason || 'failed'))
        : [String(status.error || status.message || 'Setup failed')];
      // a core that only the package manager brings fails again however often it is retried
      const retry = !failed.length || failed.some((f) => !('package' in f));
      setupFailed(game, dialog, reasons, retry);
      return;
    }
    dialog.set({ title: 'Ready', actions: [], focus: false });
    const answer = await post('/api/launch', { game_id: game.id });
    dialog.close();
    if (answer && answer.ok) started(game, answer);
    else if (answer && answer.closed_at_once) closedAtOnce(game, answer);
    else if (answer && answer.needs_setup) alertDialog('Setup did not complete', status.message || 'Setup finished, but ' + titleOf(game) + ' still cannot start.');
    else alertDialog('Could not start ' + titleOf(game), (answer && answer.error) || 'The game could not be started.');
  } catch (err) {
    dialog.el.classList.remove('busy');
    setupFailed(game, dialog, [err.message], true);
  }
}

// What went wrong, item by item, once each, without the progress bar of a job that did not
// finish; Retry first and Close beside it when trying again can help, else Close alone.
function setupFailed(game, dialog, reasons, retry) {
  dialog.set({
    title: 'Setup failed',
    body: h('div', null,
      h('ul', { class: 'setup-failures' }, reasons.map((r) => h('li', { class: 'dialog-message error-text' }, r)))),
    actions: retry
      ? [
        { label: 'Retry', primary: true, id: 'retry', onClick: (d) => runSetup(game, d) },
        { label: 'Close', id: 'close' },
      ]
      : [{ label: 'Close', primary: true, id: 'close' }],
    cancellable: true,
  });
  dialog.el.classList.add('dialog-error');
}
