// Rescanning the library: the scan runs inside one request, so progress is shown as time
// spent until the new index arrives; the state is then reloaded so the overlay of custom
// names and art applies.
import { api, post } from './api.js';
import { loadState, store, emit } from './store.js';

export async function scanFolders(folders) {
  const body = folders && folders.length ? { folders } : {};
  const index = await post('/api/scan', body);
  const state = await api('/api/state');
  loadState(state);
  emit('config', { rom_folders: true });
  return {
    games: (index && index.games ? index.games : store.games).length,
    systems: (index && index.systems ? index.systems : store.systems),
  };
}

export function summary(result) {
  if (!result.games) return 'No games found there. Check the folder and try again.';
  const parts = result.systems.slice(0, 4).map((s) => s.count + ' ' + s.name);
  const more = result.systems.length > 4 ? ' and ' + (result.systems.length - 4) + ' more systems' : '';
  return 'Found ' + result.games + (result.games === 1 ? ' game: ' : ' games: ') + parts.join(', ') + more + '.';
}
