// Box art arrives by itself: after a scan the scraper runs in the background, its progress
// ("Finding covers 120/4,000", with the title it is on) shows in the top bar with Cancel,
// and tiles take their covers as they land, without moving the focus or the scroll.
import { api, post } from './api.js';
import { h, svg } from './ui/dom.js';
import { ICONS } from './ui/icons.js';
import { store } from './store.js';
import { cover } from './ui/tile.js';
import { toast, toastError } from './ui/toast.js';

const POLL_MS = 700;
let box = null;
let polling = false;

const count = (n) => Number(n || 0).toLocaleString('en-US');

function show(status) {
  if (!box) return;
  if (!status) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  box.hidden = false;
  box.replaceChildren(
    h('span', { class: 'task-spinner', 'aria-hidden': 'true' }),
    h('span', { class: 'task-text' }, 'Finding covers ' + count(status.done) + '/' + count(status.total)),
    status.title ? h('span', { class: 'task-title' }, status.title) : null,
    h('button', { class: 'btn btn-small task-cancel', type: 'button', 'data-action': 'cancel-covers', onclick: cancel },
      svg(ICONS.close), h('span', null, 'Cancel')));
}

async function cancel() {
  try {
    await post('/api/scrape_cancel');
    if (box) box.querySelector('.task-text').textContent = 'Stopping…';
  } catch (err) {
    toastError(err);
  }
}

// Gives every game that now has art its cover, in place.
async function landCovers() {
  const res = await api('/api/boxart_ids');
  for (const id of res && Array.isArray(res.ids) ? res.ids : []) {
    const game = store.byId.get(id);
    if (!game || game.boxart) continue;
    game.boxart = true;
    for (const tile of document.querySelectorAll('.tile[data-id="' + CSS.escape(id) + '"]')) {
      const old = tile.querySelector('.cover');
      if (old) old.replaceWith(cover(game));
    }
  }
}

async function follow() {
  if (polling) return;
  polling = true;
  let ticks = 0;
  try {
    for (;;) {
      await new Promise((r) => setTimeout(r, POLL_MS));
      const status = await api('/api/scrape_status');
      ticks += 1;
      if (status.running) show(status);
      if (!status.running || ticks % 2 === 0) await landCovers();
      if (!status.running) {
        // a scrape that gave up (no network) says why no covers came
        if (status.error) toast(status.error, 'error');
        break;
      }
    }
  } catch (err) {
    // the progress is a courtesy: a failed poll ends it quietly
  } finally {
    polling = false;
    show(null);
  }
}

// Starts a scrape of the whole library (games with art are skipped) and follows it.
export function findCovers() {
  if (!store.games.some((g) => !g.boxart && !g.custom_art)) return;
  post('/api/scrape').catch(() => {});
  show({ done: 0, total: store.games.length, title: '' });
  follow();
}

export async function startCovers(el) {
  box = el;
  show(null);
  // a scrape that was running when the page loaded is followed too
  try {
    const status = await api('/api/scrape_status');
    if (status && status.running) {
      show(status);
      follow();
    }
  } catch (err) {
    // no status, no progress
  }
}
