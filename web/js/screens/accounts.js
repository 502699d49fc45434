// Settings, accounts: RetroAchievements (user name, Web API key and a test that says in plain
// words what the service sees), Discord presence, and the friends panel.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { store, saveConfig } from '../store.js';
import { api } from '../api.js';
import { toggle, field, button } from '../ui/controls.js';
import { toast, toastError } from '../ui/toast.js';
import { RA_CONSOLES } from '../achievements.js';

const map = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

async function save(patch, okText) {
  try {
    await saveConfig(patch);
    if (okText) toast(okText, 'ok');
    return true;
  } catch (err) {
    toastError(err);
    return false;
  }
}

function block(title, lead, ...children) {
  return h('section', { class: 'settings-block' }, h('h2', null, title), lead ? h('p', { class: 'settings-lead' }, lead) : null, children);
}

function consoleName(id) {
  const systems = Object.keys(RA_CONSOLES).filter((s) => String(RA_CONSOLES[s]) === String(id));
  const names = systems.map((s) => (store.systemById.get(s) || {}).name).filter(Boolean);
  return names.length ? names.join(' / ') : systems.join(' / ') || 'console ' + id;
}

const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many || one + 's');

// The diagnosis in sentences.
export function diagnosisText(d) {
  if (!d || typeof d !== 'object') return ['RetroAchievements could not be asked right now.'];
  if (d.message) return ['Add your RetroAchievements user name and Web API key, and switch the account on.'];
  const lines = [];
  if (!d.connected) lines.push('RetroAchievements did not accept this user name and Web API key, or could not be reached. Check the key on your RetroAchievements control panel.');
  else lines.push('Signed in to RetroAchievements.');
  const consoles = Object.keys(map(d.consoles_in_library));
  if (!consoles.length) {
    lines.push('None of the ' + plural(Number(d.library_games) || 0, 'game') + ' in your library is on a console with achievements.');
    return lines;
  }
  for (const id of consoles) {
    const size = Number(map(d.ra_list_sizes)[id]) || 0;
    const count = Number(d.consoles_in_library[id]) || 0;
    lines.push(consoleName(id) + ': ' + plural(count, 'game') + ' in your library; ' +
      (size ? 'RetroAchievements lists ' + plural(size, 'game') + ' with achievements.' : 'the list of its games could not be loaded (it is asked for again later).'));
  }
  const matched = Number(d.matched) || 0;
  lines.push(matched ? plural(matched, 'game') + ' matched, for example ' + (d.sample || []).slice(0, 3).join(', ') + '.'
    : 'No game matched yet: RetroAchievements knows games by their usual English titles.');
  return lines;
}

function retroSection(rerender) {
  const ra = map(store.config.retroachievements);
  const user = field({ label: 'RetroAchievements user name', value: ra.username || '', placeholder: 'User name', name: 'ra-user', onEnter: (v) => saveField('username', v) });
  const key = field({ label: 'Web API key', value: ra.api_key || '', placeholder: 'Web API key (control panel on the site)', name: 'ra-key', onEnter: (v) => saveField('api_key', v) });
  key.type = 'password';
  user.addEventListener('change', () => saveField('username', user.value));
  key.addEventListener('change', () => saveField('api_key', key.value));
  const result = h('div', { class: 'ra-diagnosis', 'aria-live': 'polite', 'data-result': 'ra-test' });

  async function saveField(name, value) {
    const v = String(value || '').trim();
    if (v === (map(store.config.retroachievements)[name] || '')) return;
    await save({ retroachievements: { [name]: v } }, 'Saved');
  }

  const testBtn = button('Test', async () => {
    testBtn.disabled = true;
    await saveField('username', user.value);
    await saveField('api_key', key.value);
    result.replaceChildren(h('p', { class: 'meta-loading' }, h('span', { class: 'task-spinner', 'aria-hidden': 'true' }), 'Asking RetroAchievements…'));
    try {
      const d = await api('/api/ra/diagnose');
      result.replaceChildren(...diagnosisText(d).map((line, i) => h('p', { class: i === 0 ? (d.connected ? 'ok-text' : 'error-text') : '' }, line)));
    } catch (err) {
      result.replaceChildren(h('p', { class: 'error-text' }, err.message));
    } finally {
      testBtn.disabled = false;
    }
  }, 'btn-primary', svg(ICONS.check));
  testBtn.dataset.action = 'ra-test';
  const on = toggle('Show RetroAchievements', Boolean(ra.enabled), async (v) => {
    await save({ retroachievements: { enabled: v } });
  }, 'Progress on tiles, achievement lists and in the overlay');
  on.dataset.key = 'ra-enabled';
  const hardcore = toggle('Hardcore mode in RetroArch', Boolean(ra.hardcore), (v) => save({ retroachievements: { hardcore: v } }), 'No save states or slow motion; achievements count double');
  hardcore.dataset.key = 'ra-hardcore';
  void rerender;
  return block('RetroAchievements', 'Your user name and Web API key (from the control panel on retroachievements.org). The key stays on this computer, stored protected.',
    on,
    h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'User name'), user),
    h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'Web API key'), key),
    hardcore,
    h('div', { class: 'button-row' }, testBtn), result);
}

// IGDB (through a Twitch developer application) fills in game details: the client id and
// secret, the secret stored protected, and a test that says what went wrong.
function igdbSection() {
  const igdb = map(store.config.igdb);
  const id = field({ label: 'IGDB client id', value: igdb.client_id || '', placeholder: 'Client ID', name: 'igdb-id', onEnter: (v) => saveField('client_id', v) });
  const secret = field({ label: 'IGDB client secret', value: igdb.client_secret || '', placeholder: 'Client Secret', name: 'igdb-secret', onEnter: (v) => saveField('client_secret', v) });
  secret.type = 'password';
  id.addEventListener('change', () => saveField('client_id', id.value));
  secret.addEventListener('change', () => saveField('client_secret', secret.value));
  const result = h('div', { class: 'ra-diagnosis', 'aria-live': 'polite', 'data-result': 'igdb-test' });

  async function saveField(name, value) {
    const v = String(value || '').trim();
    if (v === (map(store.config.igdb)[name] || '')) return;
    await save({ igdb: { [name]: v } }, 'Saved');
  }

  const testBtn = button('Test', async () => {
    testBtn.disabled = true;
    await saveField('client_id', id.value);
    await saveField('client_secret', secret.value);
    result.replaceChildren(h('p', { class: 'meta-loading' }, h('span', { class: 'task-spinner', 'aria-hidden': 'true' }), 'Asking IGDB…'));
    try {
      const d = await api('/api/igdb_test');
      const good = d && d.configured && d.token && Array.isArray(d.sample);
      result.replaceChildren(h('p', { class: good ? 'ok-text' : 'error-text' }, (d && d.message) || 'IGDB did not answer.'));
    } catch (err) {
      result.replaceChildren(h('p', { class: 'error-text' }, err.message));
    } finally {
      testBtn.disabled = false;
      testBtn.focus({ preventScroll: true });
    }
  }, 'btn-primary', svg(ICONS.check));
  testBtn.dataset.action = 'igdb-test';
  return block('IGDB game details', 'Release dates, genres, summaries and screenshots on each game’s page come from IGDB. Create an application on the Twitch developer console (dev.twitch.tv) and enter its Client ID and Client Secret. The secret stays on this computer, stored protected.',
    h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'Client ID'), id),
    h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'Client Secret'), secret),
    h('div', { class: 'button-row' }, testBtn), result);
}

function discordSection() {
  const d = map(store.config.discord);
  const social = map(store.social);
  const id = field({ label: 'Discord application id', value: d.client_id || '', placeholder: 'Client id of a Discord application', name: 'discord-client', onEnter: (v) => saveId(v) });
  id.addEventListener('change', () => saveId(id.value));
  async function saveId(value) {
    const v = String(value || '').trim();
    if (v === (map(store.config.discord).client_id || '')) return;
    await save({ discord: { client_id: v } }, 'Saved');
  }
  const sw = toggle('Show what I play on Discord', Boolean(d.enabled), (v) => save({ discord: { enabled: v } }), 'Needs the Discord app running on this computer');
  sw.dataset.key = 'discord-enabled';
  return block('Discord', 'While a game runs your Discord profile shows “Playing …” with the console and the time.',
    sw,
    h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'Application id'), id),
    h('p', { class: 'settings-lead', 'data-state': 'discord' }, social.connected ? 'Connected to Discord.' : 'Not connected to Discord right now.'));
}

export function friendsPanel(rerender) {
  const friends = (Array.isArray(map(store.config.discord).friends) ? map(store.config.discord).friends : [])
    .filter((f) => f && typeof f === 'object');
  const name = field({ label: 'Friend to add', placeholder: 'Friend’s name', name: 'friend-name', onEnter: (v) => add(v) });
  async function store1(list, text) {
    if (await save({ discord: { friends: list } }, text)) {
      store.social = Object.assign({}, map(store.social), { friends: list });
      rerender('friends');
    }
  }
  function add(value) {
    const v = String(value || '').trim();
    if (!v) return toast('Type a name first.', 'error');
    return store1(friends.concat([{ name: v, status: 'offline', playing: '' }]), 'Friend added');
  }
  return block('Friends', 'People you play with, kept on this computer.',
    h('ul', { class: 'item-list friends', 'data-list': 'friends' },
      friends.length ? friends.map((f, i) => h('li', { class: 'item friend' },
        h('span', { class: 'friend-dot ' + (f.status === 'online' ? 'online' : 'offline'), 'aria-hidden': 'true' }),
        h('span', { class: 'item-text' }, h('strong', null, f.name || '?'),
          h('small', null, f.playing ? 'Playing ' + f.playing : f.status || 'offline')),
        button('Remove', () => store1(friends.filter((_, j) => j !== i), 'Friend removed'), 'btn-small btn-danger', svg(ICONS.trash))))
        : h('li', { class: 'item item-empty' }, 'No friends added yet.')),
    h('div', { class: 'field-row' }, name, button('Add friend', () => add(name.value), '', svg(ICONS.plus))));
}

export function accountsSection(rerender) {
  return [retroSection(rerender), igdbSection(), discordSection(), friendsPanel(rerender)];
}
