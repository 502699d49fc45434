// The way out: leaving Lumetra, and where the machine allows it sleep, restart and shut down.
// Each asks first, with Cancel on the first focus.
import { h, svg } from './ui/dom.js';
import { ICONS } from './ui/icons.js';
import { api, post } from './api.js';
import { openDialog, confirmDialog } from './ui/dialog.js';
import { toast, toastError } from './ui/toast.js';

const ITEMS = [
  { id: 'exit', label: 'Exit Lumetra', ask: 'Exit Lumetra?', says: 'Lumetra closes. A game that runs goes on in its own window.', ok: 'Exit' },
  { id: 'sleep', label: 'Sleep', ask: 'Put the computer to sleep?', says: 'A game that runs is paused with the computer.', ok: 'Sleep' },
  { id: 'restart', label: 'Restart', ask: 'Restart the computer?', says: 'Every program closes. Progress a game has not saved is lost.', ok: 'Restart' },
  { id: 'shut_down', label: 'Shut down', ask: 'Shut down the computer?', says: 'Every program closes. Progress a game has not saved is lost.', ok: 'Shut down' },
];

async function run(item) {
  if (!(await confirmDialog(item.ask, item.says, item.ok, true))) return;
  try {
    if (item.id === 'exit') {
      await post('/api/quit');
      document.body.classList.add('leaving');
      return;
    }
    const res = await post('/api/power', { action: item.id });
    if (!res.ok) toast(res.error || 'The system did not allow it.', 'error');
  } catch (err) {
    toastError(err);
  }
}

export async function openPowerMenu() {
  let can = { exit: true };
  try {
    can = await api('/api/power');
  } catch (err) {
    // without the route only leaving is offered
  }
  const items = ITEMS.filter((item) => can[item.id]);
  const dialog = openDialog({
    title: 'Power',
    cls: 'dialog-power',
    body: h('div', { class: 'power-items' }, items.map((item) => h('button', {
      class: 'btn power-item', type: 'button', 'data-action': 'power-' + item.id,
      onclick: () => {
        dialog.close();
        run(item);
      },
    }, svg(ICONS[item.id === 'exit' ? 'close' : 'power'] || ICONS.close), h('span', null, item.label)))),
    actions: [{ label: 'Cancel', id: 'cancel', primary: false, focus: false }],
  });
  const first = dialog.el.querySelector('.power-item');
  if (first) first.focus();
  return dialog;
}
