// First run: a short guide that asks for the ROM folder, scans it and marks the user as
// onboarded. Every step can be skipped.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { openDialog } from '../ui/dialog.js';
import { field } from '../ui/controls.js';
import { saveConfig } from '../store.js';
import { scanFolders, summary, progressText } from '../scan.js';
import { browsePath } from '../ui/filepicker.js';
import { root } from '../router.js';
import { toastError } from '../ui/toast.js';

function controlsHelp() {
  const row = (glyph, cls, text) => h('li', null, h('span', { class: 'glyph glyph-' + cls }, glyph), h('span', null, text));
  return h('ul', { class: 'controls-help' },
    row('A', 'confirm', 'Select and play (Enter)'),
    row('B', 'back', 'Back (Esc)'),
    row('X', 'details', 'Game details (I)'),
    row('Y', 'settings', 'Settings (S)'),
    row('LB RB', 'prev', 'Switch system (Page Up / Down)'),
    row('☰', 'menu', 'Menu (M)'));
}

export function startOnboarding() {
  let step = 0;
  const dialog = openDialog({
    cls: 'onboarding',
    cancellable: false,
    onBack: () => {
      if (step > 0) show(step - 1);
      return true;
    },
  });

  async function finish() {
    try {
      await saveConfig({ onboarded: true });
    } catch (err) {
      toastError(err);
    }
    dialog.close();
    root('home');
    const first = document.querySelector('#screen [data-autofocus]') || document.querySelector('#screen button');
    if (first) first.focus();
  }

  function show(n) {
    step = n;
    if (n === 0) {
      dialog.set({
        title: 'Welcome to Lumetra',
        body: h('div', { class: 'onboard-step' },
          h('img', { class: 'onboard-logo', src: '/img/logo.svg', alt: '' }),
          h('p', { class: 'dialog-lead' }, 'All your games in one place, ready to play from the sofa.'),
          controlsHelp()),
        actions: [
          { label: 'Get started', primary: true, id: 'start', onClick: () => show(1) },
          { label: 'Skip', id: 'skip', onClick: finish },
        ],
      });
    } else if (n === 1) {
      askFolder();
    }
  }

  // The typed path stays in the field after a failed scan, so it can be corrected.
  function askFolder(message, typed) {
    const status = h('p', { class: 'onboard-status' + (message ? ' error-text' : '') }, message || '');
    const input = field({ label: 'ROM folder', placeholder: 'For example D:\\Games\\ROMs', name: 'rom-folder', value: typed || '', onEnter: (v) => scan(v) });
    input.dataset.autofocus = 'true';
    dialog.set({
      title: 'Where are your games?',
      body: h('div', { class: 'onboard-step' },
        h('p', { class: 'dialog-lead' }, 'Type the folder that holds your ROM files. Lumetra looks through it and its subfolders and sorts the games by console.'),
        h('div', { class: 'field-row' }, h('label', { class: 'field-row' }, svg(ICONS.folder), input),
          h('button', { class: 'btn', type: 'button', 'data-action': 'browse-folder', onclick: () => browseFolder(input.value) }, 'Browse…')),
        status),
      actions: [
        { label: 'Scan folder', primary: true, id: 'scan', onClick: () => scan(input.value) },
        { label: 'Skip for now', id: 'skip', onClick: finish },
      ],
    });
    input.focus();
  }

  // the pad's folder browser, from the typed folder when there is one; the chosen folder is scanned
  async function browseFolder(typed) {
    const folder = await browsePath({ mode: 'folder', title: 'Where are your games?', start: String(typed || '').trim() });
    if (folder) scan(folder);
  }

  async function scan(path) {
    const folder = String(path || '').trim();
    if (!folder) {
      askFolder('Type a folder first.');
      return;
    }
    const bar = h('div', { class: 'progress indeterminate' }, h('div', { class: 'progress-fill' }));
    const counts = h('p', { class: 'dialog-note scan-progress' }, 'Looking for games…');
    dialog.set({
      title: 'Scanning…',
      body: h('div', { class: 'onboard-step' }, h('p', { class: 'dialog-lead' }, folder), bar, counts),
      actions: [],
      cancellable: false,
    });
    try {
      const result = await scanFolders([folder], (p) => {
        counts.textContent = progressText(p);
      });
      if (!result.games) {
        askFolder(summary(result), folder);
        return;
      }
      dialog.set({
        title: 'Your games are in',
        body: h('div', { class: 'onboard-step' },
          svg(ICONS.check, 'onboard-check'),
          h('p', { class: 'dialog-lead onboard-result' }, summary(result)),
          h('p', { class: 'dialog-note' }, 'Add more folders, programs and emulators any time in Settings.')),
        actions: [{ label: 'Start playing', primary: true, id: 'done', onClick: finish }],
      });
    } catch (err) {
      askFolder('Scanning failed: ' + err.message, folder);
    }
  }

  show(0);
}
