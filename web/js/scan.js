// Rescanning the library: the scan runs inside one request while its progress (files and
// games found so far) is polled; the state is then reloaded so the overlay of custom names
// and art applies, and covers are looked for in the background.
import { api, post } from './api.js';
import { loadState, store, emit } from './store.js';
import { findCovers } from './covers.js';

const count = (n) => Number(n || 0).toLocaleString('en-US');

// "4,210 files, 3,980 games"
export function progressText(p) {
  return count(p.files) + (p.files === 1 ? ' file, ' : ' files, ') + count(p.games) + (p.games === 1 ? ' game' : ' games');
}

export async function scanFolders(folders, onProgress) {
  const body = folders && folders.length ? { folders } : {};
  let scanning = true;
  const poll = async () => {
    while (scanning) {
      await new Promise((r) => setTimeout(r, 250));
      if (!scanning) break;
      try {
        const p = await api('/api/scan_progress');
        if (scanning && p && p.running && onProgress) onProgress(p);
      } catch (err) {
        break;
      }
    }
  };
  if (onProgress) poll();
  let index;
  try {
    index = await post('/api/scan', body);
  } finally {
    scanning = false;
  }
  const state = await api('/api/state');
  loadState(state);
  emit('config', { rom_folders: true });
  findCovers();
  return {
    games: (index && index.games ? index.games : store.games).length,
    systems: (index && index.systems ? index.systems : store.systems),
    missing: index && Array.isArray(index.missing_folders) ? index.missing_folders : [],
  };
}

export function summary(result) {
  if (!result.games && result.missing.length) {
    return (result.missing.length === 1 ? 'There is no folder at ' + result.missing[0] : 'These folders are not there: ' + result.missing.join(', ')) + '. Check the path and try again.';
  }
  if (!result.games) return 'No games found in that folder. Lumetra looks for ROM files in it and its subfolders.';
  const parts = result.systems.slice(0, 4).map((s) => s.count + ' ' + s.name);
  const more = result.systems.length > 4 ? ' and ' + (result.systems.length - 4) + ' more systems' : '';
  return 'Found ' + result.games + (result.games === 1 ? ' game: ' : ' games: ') + parts.join(', ') + more + '.';
}
