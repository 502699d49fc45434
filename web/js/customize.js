// Client side of the customisation routes: files read as data URLs, the library re-read after
// a change so every tile shows the custom name and cover at once.
import { api, post } from './api.js';
import { store, loadState } from './store.js';
import { browsePath, extensionsOf } from './ui/filepicker.js';

export function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result || ''));
    reader.onerror = () => reject(new Error('could not read ' + file.name));
    reader.readAsDataURL(file);
  });
}

// Opens the system's file chooser; resolves the chosen file's data URL, or '' when none.
function systemChooser(accept) {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      input.remove();
      if (!file) return resolve('');
      return readAsDataUrl(file).then(resolve, reject);
    });
    document.body.appendChild(input);
    input.click();
  });
}

// Chooses a picture or a track: the pad and the keyboard get the file browser (which offers
// the system's chooser too), a mouse click the system's chooser. Resolves the file's data URL,
// or '' when none was chosen.
export async function pickFile(accept) {
  if (document.body.dataset.input === 'mouse') return systemChooser(accept);
  const audio = /^audio/.test(accept);
  const path = await browsePath({
    mode: 'file',
    title: audio ? 'Choose a track' : 'Choose a picture',
    extensions: extensionsOf(accept),
    extra: [{ label: 'System chooser…', id: 'browse-system', run: () => systemChooser(accept) }],
  });
  if (!path || path.startsWith('data:')) return path;
  const res = await post('/api/browse/read', { path });
  if (!res.ok) throw new Error(res.error);
  return res.data;
}

export async function refreshLibrary() {
  const state = await api('/api/state');
  const nowPlaying = store.nowPlaying;
  loadState(state);
  store.nowPlaying = nowPlaying;
}

export const renameGame = (id, name) => post('/api/rename', { game_id: id, name });
export const setArt = (id, fields) => post('/api/set_art', Object.assign({ game_id: id }, fields));
