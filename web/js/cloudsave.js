// Cloud saves of one game on its details page: the state (local files, the last backup, or why
// there is none), Back up now, Restore with a confirmation, and the earlier cloud copies.
import { h, svg } from './ui/dom.js';
import { ICONS } from './ui/icons.js';
import { store } from './store.js';
import { api, post } from './api.js';
import { relativeDate } from './format.js';
import { confirmDialog, openDialog } from './ui/dialog.js';
import { toast, toastError } from './ui/toast.js';

const signedIn = () => Boolean(store.config.account && store.config.account.token);
const cloudOn = () => store.config.cloud_saves !== false;
const files = (n) => n + (n === 1 ? ' save file' : ' save files');

// What a restore will do, said before it happens.
function restoreMessage(local, when) {
  const from = when ? 'the cloud copy from ' + when : 'the cloud copy';
  return local
    ? 'This replaces ' + files(local) + ' on this computer with ' + from + '. The files it replaces are kept in the backups folder of Lumetra\u2019s data folder.'
    : 'This copies ' + from + ' to this computer. No local save files are replaced.';
}

function restoredText(res) {
  let text = 'Restored ' + files(res.files || 0);
  if (res.skipped) text += ' (' + res.skipped + ' other ' + (res.skipped === 1 ? 'file' : 'files') + ' left out)';
  if (res.backup) text += '; your old files are kept';
  return text;
}

// The section, or null for games that have no save files of their own (Steam, programs).
export function cloudSection(game) {
  if (game.launcher || !game.file) return null;
  const stateEl = h('p', { class: 'cloud-state', 'data-cloud-state': '' });
  const backupBtn = h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'cloud-push', onclick: backup },
    svg(ICONS.upload), h('span', null, 'Back up now'));
  const restoreBtn = h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'cloud-pull', onclick: () => restore(0) },
    svg(ICONS.download), h('span', null, 'Restore'));
  const earlierBtn = h('button', { class: 'btn btn-small', type: 'button', 'data-action': 'cloud-versions', onclick: earlier },
    h('span', null, 'Earlier copies'));
  const actions = h('div', { class: 'cloud-actions' }, backupBtn, restoreBtn, earlierBtn);
  const el = h('section', { class: 'details-cloud', 'data-section': 'cloud' },
    h('h2', { class: 'details-cloud-title' }, 'Cloud saves'), stateEl, actions);
  let status = null;
  let busy = false;

  function setBusy(on) {
    busy = on;
    el.setAttribute('aria-busy', on ? 'true' : 'false');
  }

  async function refresh() {
    const on = cloudOn();
    const account = signedIn();
    backupBtn.disabled = !on || !account;
    restoreBtn.disabled = !account;
    earlierBtn.disabled = !account;
    if (!account) {
      stateEl.textContent = 'Not signed in: sign in under Account, in the sidebar, to back saves up.';
      status = null;
      return;
    }
    stateEl.textContent = 'Checking the cloud\u2026';
    try {
      status = await api('/api/cloudsave/status?game_id=' + encodeURIComponent(game.id));
    } catch (err) {
      status = null;
    }
    const local = status ? status.local_files || 0 : 0;
    const cloud = status && status.cloud ? status.cloud : { exists: false, updated: 0 };
    const parts = [local ? files(local) + ' on this computer' : 'No save files on this computer'];
    parts.push(cloud.exists ? 'backed up ' + relativeDate(cloud.updated).toLowerCase() : 'no cloud copy yet');
    if (!on) parts.push('automatic backup is off');
    stateEl.textContent = parts.join(' \u00b7 ');
    restoreBtn.disabled = !cloud.exists;
  }

  async function backup() {
    if (busy) return;
    setBusy(true);
    try {
      const res = await post('/api/cloudsave/push', { game_id: game.id });
      if (res && res.ok) toast('Backed up ' + files(res.files || 0), 'ok');
      else toastError(new Error((res && res.error) || 'Backup failed'));
    } catch (err) {
      toastError(err);
    }
    setBusy(false);
    refresh();
  }

  async function restore(version, when) {
    if (busy) return;
    const local = status ? status.local_files || 0 : 0;
    const cloudWhen = when || (status && status.cloud && status.cloud.updated ? relativeDate(status.cloud.updated).toLowerCase() : '');
    const ok = await confirmDialog('Restore saves?', restoreMessage(local, cloudWhen), 'Restore', local > 0);
    if (!ok) return;
    setBusy(true);
    try {
      const body = { game_id: game.id };
      if (version) body.version = version;
      const res = await post('/api/cloudsave/pull', body);
      if (res && res.ok) toast(restoredText(res), 'ok');
      else toastError(new Error((res && res.error) || 'Restore failed'));
    } catch (err) {
      toastError(err);
    }
    setBusy(false);
    refresh();
  }

  async function earlier() {
    if (busy) return;
    let res;
    try {
      res = await api('/api/cloudsave/versions?game_id=' + encodeURIComponent(game.id));
    } catch (err) {
      toastError(err);
      return;
    }
    if (!res || !res.ok) {
      toastError(new Error((res && res.error) || 'The cloud copies could not be listed'));
      return;
    }
    const versions = Array.isArray(res.versions) ? res.versions : [];
    const dialog = openDialog({
      title: 'Earlier cloud copies',
      cls: 'dialog-cloud-versions',
      body: versions.length
        ? h('ul', { class: 'cloud-versions' }, versions.map((v) => {
          const when = relativeDate(v.updated).toLowerCase();
          const label = (v.here ? 'Backed up from this computer, ' : 'Backed up from another computer, ') + when;
          return h('li', null, h('button', { class: 'btn cloud-version', type: 'button', 'data-version': String(v.version),
            onclick: () => { dialog.close(); restore(v.version, when); } }, label));
        }))
        : h('p', { class: 'dialog-message' }, 'There is no cloud copy of this game yet.'),
      actions: [{ label: 'Close', id: 'close', primary: !versions.length }],
    });
  }

  refresh();
  return { el, refresh };
}
