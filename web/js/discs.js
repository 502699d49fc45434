// Games on several discs without a playlist (.m3u) show as one tile: the discs of a set are
// grouped for display only, and starting the tile asks which disc to start.
import { h } from './ui/dom.js';
import { openDialog } from './ui/dialog.js';
import { titleOf } from './store.js';

const DISC = /\s*[([]\s*(?:disc|disk|cd)\s*(\d+)(?:\s*of\s*\d+)?\s*[)\]]/i;

function stem(game) {
  if (game.rom_name) return String(game.rom_name);
  const file = String(game.file || '');
  return file.slice(Math.max(file.lastIndexOf('/'), file.lastIndexOf('\\')) + 1).replace(/\.[^.]+$/, '');
}

export function discNumber(game) {
  const m = DISC.exec(stem(game));
  return m ? Number(m[1]) : 0;
}

// The list with each multi-disc set replaced by one entry (the first disc's record with
// `_discs`, every disc in order) at the place of its first disc.
export function groupDiscs(list) {
  const sets = new Map();
  for (const game of list) {
    if (!discNumber(game)) continue;
    const key = game.system + '|' + stem(game).replace(DISC, '').trim().toLowerCase();
    if (!sets.has(key)) sets.set(key, []);
    sets.get(key).push(game);
  }
  const lead = new Map();
  for (const discs of sets.values()) {
    if (discs.length < 2) continue;
    discs.sort((a, b) => discNumber(a) - discNumber(b));
    const entry = Object.assign(Object.create(discs[0]), { _discs: discs });
    for (const d of discs) lead.set(d, d === discs[0] ? entry : null);
  }
  if (!lead.size) return list;
  const out = [];
  for (const game of list) {
    if (!lead.has(game)) out.push(game);
    else if (lead.get(game)) out.push(lead.get(game));
  }
  return out;
}

// How many games each console has, a set of discs counted once (as the library shows them),
// kept until the library changes.
let counted = null;
export function gameCounts(games) {
  if (counted && counted.games === games) return counted;
  const bySystem = new Map();
  for (const game of games) {
    if (!bySystem.has(game.system)) bySystem.set(game.system, []);
    bySystem.get(game.system).push(game);
  }
  let all = 0;
  for (const [id, list] of bySystem) {
    const n = groupDiscs(list).length;
    bySystem.set(id, n);
    all += n;
  }
  counted = { games, all, bySystem };
  return counted;
}

// Asks which disc of a set to start; calls start with the chosen disc's record.
export function pickDisc(entry, start) {
  openDialog({
    title: titleOf(entry),
    cls: 'dialog-discs',
    body: h('p', { class: 'dialog-lead' }, 'This game has ' + entry._discs.length + ' discs. Which one do you want to start?'),
    actions: entry._discs.map((disc, i) => ({
      label: 'Disc ' + (discNumber(disc) || i + 1),
      id: 'disc-' + (discNumber(disc) || i + 1),
      primary: i === 0,
      onClick: (d) => {
        d.close();
        start(disc);
      },
    })),
  });
}
