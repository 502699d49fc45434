// Settings, first part: library folders and rescans, added programs, emulator paths and
// detection, per-system overrides, theme and switches. Every change is saved at once.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { store, saveConfig, loadCatalog, setLibrary } from '../store.js';
import { api, post } from '../api.js';
import { toggle, choice, field, button } from '../ui/controls.js';
import { toast, toastError } from '../ui/toast.js';
import { confirmDialog } from '../ui/dialog.js';
import { scanFolders, summary, progressText } from '../scan.js';
import { focusEl, firstFocusable, moveFocus, redrawKeepingFocus } from '../input/focus.js';
import { applyAccent, applyScale, UI_SCALES } from '../theme.js';
import { beep } from '../sound.js';
import { accountsSection } from './accounts.js';
import { go } from '../router.js';
import { pickFile } from '../customize.js';
import { browsePath } from '../ui/filepicker.js';

const SECTIONS = [
  { id: 'library', label: 'Library', icon: ICONS.folder },
  { id: 'programs', label: 'Programs', icon: ICONS.app },
  { id: 'emulators', label: 'Emulators', icon: ICONS.gamepad },
  { id: 'systems', label: 'Per-system', icon: ICONS.library },
  { id: 'appearance', label: 'Look and sound', icon: ICONS.media },
  { id: 'accounts', label: 'Accounts', icon: ICONS.star },
  { id: 'advanced', label: 'Advanced', icon: ICONS.settings },
];

const EMULATORS = [
  ['retroarch', 'RetroArch'], ['dolphin', 'Dolphin'], ['pcsx2', 'PCSX2'],
  ['duckstation', 'DuckStation'], ['ppsspp', 'PPSSPP'], ['flycast_dojo', 'Flycast Dojo'],
];

const ACCENTS = ['#00b3ff', '#7c5cff', '#ff4f8b', '#ff8a3d', '#ffd23f', '#2ee59d', '#18c5c5', '#e6e9ef'];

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

const list = (v) => (Array.isArray(v) ? v : []);
const map = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

function section(title, lead, ...children) {
  return h('section', { class: 'settings-block' }, h('h2', null, title), lead ? h('p', { class: 'settings-lead' }, lead) : null, children);
}

// ---- library -----------------------------------------------------------------------------

function librarySection(rerender) {
  const folders = list(store.config.rom_folders);
  const status = h('div', { class: 'scan-status', 'aria-live': 'polite' });
  const input = field({ label: 'Folder to add', placeholder: 'Folder path, for example D:\\Games\\ROMs', name: 'add-folder', onEnter: (v) => addFolder(v) });

  async function addFolder(value) {
    const path = String(value || '').trim();
    if (!path) return toast('Type a folder path first.', 'error');
    if (folders.includes(path)) return toast('That folder is already in the list.', 'info');
    if (await save({ rom_folders: folders.concat([path]) }, 'Folder added. Rescan to pick up its games.')) rerender('add-folder');
    return true;
  }

  async function removeFolder(path) {
    if (!(await confirmDialog('Remove this folder?', path + '\n\nIts games leave the library at the next rescan. The files stay where they are.', 'Remove', true))) return;
    if (await save({ rom_folders: folders.filter((f) => f !== path) }, 'Folder removed. Rescan to update the library.')) rerender();
  }

  const browseBtn = button('Browse…', async () => {
    const folder = await browsePath({ mode: 'folder', title: 'Add a folder of games', start: String(input.value || '').trim() });
    if (folder) addFolder(folder);
  }, '', svg(ICONS.folder));
  browseBtn.dataset.action = 'browse-folder';
  const scanBtn = button('Rescan library', () => rescan(), 'btn-primary', svg(ICONS.refresh));
  scanBtn.dataset.action = 'rescan';
  async function rescan() {
    scanBtn.disabled = true;
    const bar = h('div', { class: 'progress indeterminate' }, h('div', { class: 'progress-fill' }));
    const text = h('span', { class: 'scan-progress' }, 'Scanning ' + folders.length + (folders.length === 1 ? ' folder…' : ' folders…'));
    status.replaceChildren(bar, text);
    try {
      const result = await scanFolders(undefined, (p) => {
        text.textContent = 'Scanning… ' + progressText(p);
      });
      status.replaceChildren(h('span', { class: 'ok-text' }, summary(result)));
    } catch (err) {
      status.replaceChildren(h('span', { class: 'error-text' }, 'Scan failed: ' + err.message));
    } finally {
      scanBtn.disabled = false;
      focusEl(scanBtn, { instant: true });
    }
  }

  return [
    section('ROM folders', 'Lumetra finds games in these folders and all their subfolders.',
      h('ul', { class: 'item-list', 'data-list': 'folders' },
        folders.length ? folders.map((f) => h('li', { class: 'item' },
          svg(ICONS.folder), h('span', { class: 'item-text', title: f }, f),
          button('Remove', () => removeFolder(f), 'btn-small btn-danger', svg(ICONS.trash))))
          : h('li', { class: 'item item-empty' }, 'No folders yet.')),
      h('div', { class: 'field-row' }, input, button('Add folder', () => addFolder(input.value), '', svg(ICONS.plus)), browseBtn),
      h('div', { class: 'scan-row' }, scanBtn, status)),
    section('Steam', null,
      toggle('Include installed Steam games', store.config.scan_steam !== false, (v) => save({ scan_steam: v }), 'Applies at the next rescan')),
  ];
}

// ---- programs ----------------------------------------------------------------------------

function programsSection(rerender) {
  const exes = list(store.config.custom_exes);
  const manual = h('div', { class: 'manual-add', hidden: true });
  const pathInput = field({ label: 'Program path', placeholder: 'Full path of the program', name: 'exe-path', onEnter: () => add() });
  const nameInput = field({ label: 'Name', placeholder: 'Name (optional)', name: 'exe-name', onEnter: () => add() });
  manual.append(
    h('p', { class: 'settings-lead' }, 'No file picker here (open Lumetra’s own window for one). Type the program’s path instead:'),
    h('div', { class: 'field-row' }, pathInput),
    h('div', { class: 'field-row' }, nameInput, button('Add program', () => add(), 'btn-primary', svg(ICONS.plus))));

  async function added(res) {
    toast('Added ' + res.name, 'ok');
    const state = await api('/api/state');
    store.config = state.config;
    setLibrary({ systems: state.systems, games: state.games });
    rerender();
  }

  async function add() {
    try {
      const res = await post('/api/add_exe', { path: pathInput.value, name: nameInput.value });
      await added(res);
    } catch (err) {
      toastError(err);
    }
  }

  // The pad (and the keyboard) get the file browser; a mouse click goes to the desktop
  // program's own Open dialog, which the browser offers too.
  async function pick() {
    if (document.body.dataset.input === 'mouse') {
      const path = await desktopChooser(false);
      if (path) await addPicked(path);
      return;
    }
    const path = await browsePath({
      mode: 'file',
      title: 'Add a program',
      extra: [{ label: 'Desktop chooser…', id: 'browse-desktop', run: () => desktopChooser(true) }],
    });
    if (path) await addPicked(path);
  }

  async function addPicked(path) {
    try {
      await added(await post('/api/add_exe', { path }));
    } catch (err) {
      toastError(err);
    }
  }

  // Without a desktop program there is no Open dialog: the path is typed instead.
  async function desktopChooser(fromBrowser) {
    try {
      const res = await post('/api/pick_exe');
      return res && res.path ? res.path : '';
    } catch (err) {
      if (err.status !== 400) toastError(err);
      else if (fromBrowser) toast('Only the desktop program has that chooser: type the path above instead.', 'info');
      else {
        manual.hidden = false;
        focusEl(pathInput);
      }
      return '';
    }
  }

  async function remove(id) {
    const entry = exes.find((e) => e.id === id);
    if (!(await confirmDialog('Remove this program?', (entry && entry.name ? entry.name : 'The program') + ' leaves the library. The program itself stays installed.', 'Remove', true))) return;
    try {
      await post('/api/remove_exe', { id });
      const state = await api('/api/state');
      store.config = state.config;
      setLibrary({ systems: state.systems, games: state.games });
      toast('Program removed', 'ok');
      rerender();
    } catch (err) {
      toastError(err);
    }
  }

  const pickBtn = button('Add a program…', pick, 'btn-primary', svg(ICONS.plus));
  pickBtn.dataset.action = 'pick-exe';
  return [section('Programs', 'Games and tools that are not ROMs: they appear under Other and start directly.',
    h('ul', { class: 'item-list', 'data-list': 'programs' },
      exes.length ? exes.map((e) => h('li', { class: 'item' },
        svg(ICONS.app), h('span', { class: 'item-text' }, h('strong', null, e.name || 'App'), h('small', null, e.path || '')),
        button('Remove', () => remove(e.id), 'btn-small btn-danger', svg(ICONS.trash))))
        : h('li', { class: 'item item-empty' }, 'No programs added.')),
    pickBtn, manual)];
}

// ---- emulators ---------------------------------------------------------------------------

function emulatorsSection(rerender) {
  const paths = map(store.config.emulator_paths);
  const inputs = new Map();
  async function savePath(key, value) {
    const v = String(value || '').trim();
    await save({ emulator_paths: { [key]: v } }, 'Saved');
  }
  const rows = EMULATORS.map(([key, label]) => {
    const input = field({ label, value: paths[key] || '', placeholder: 'Not found', name: 'emu-' + key, onEnter: (v) => savePath(key, v) });
    input.addEventListener('change', () => savePath(key, input.value));
    inputs.set(key, input);
    return h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, label), input,
      h('span', { class: 'path-state ' + (paths[key] ? 'found' : 'missing') }, paths[key] ? 'Set' : '—'));
  });
  const coreDir = field({ label: 'Core folder', value: store.config.core_dir || '', placeholder: 'Beside RetroArch (default)', name: 'core-dir', onEnter: (v) => save({ core_dir: v.trim() }, 'Saved') });
  coreDir.addEventListener('change', () => save({ core_dir: coreDir.value.trim() }, 'Saved'));

  const detectBtn = button('Detect emulators', async () => {
    detectBtn.disabled = true;
    try {
      const found = await post('/api/detect');
      store.config.emulator_paths = Object.assign({}, paths, found || {});
      toast('Found ' + Object.keys(found || {}).filter((k) => found[k]).length + ' emulator(s)', 'ok');
      rerender('detect');
    } catch (err) {
      toastError(err);
      detectBtn.disabled = false;
    }
  }, 'btn-primary', svg(ICONS.search));
  detectBtn.dataset.action = 'detect';

  const controlsBtn = button('Controller layout', () => go('controls'), '', svg(ICONS.gamepad));
  controlsBtn.dataset.action = 'open-controls';
  const graphicsBtn = button('Graphics per console', () => go('graphics'), '', svg(ICONS.media));
  graphicsBtn.dataset.action = 'open-graphics';

  return [section('Emulators', 'Lumetra finds installed emulators by itself and installs RetroArch when a game needs it. Set a path by hand to use another copy.',
    h('div', { class: 'button-row' }, detectBtn, controlsBtn, graphicsBtn), h('div', { class: 'path-list' }, rows),
    h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'Core folder'), coreDir, h('span', { class: 'path-state' }, '')))];
}

// ---- per-system overrides ----------------------------------------------------------------

function systemsSection(rerender, memory) {
  const holder = h('div', { class: 'override' }, h('p', { class: 'settings-lead' }, 'Loading systems…'));
  loadCatalog().then((catalog) => {
    const consoles = catalog.filter((s) => s.id !== 'steam' && s.id !== 'other');
    const inLibrary = new Set(store.systems.map((s) => s.id));
    consoles.sort((a, b) => Number(inLibrary.has(b.id)) - Number(inLibrary.has(a.id)));
    if (!consoles.length) return;
    const current = memory.system && consoles.some((s) => s.id === memory.system) ? memory.system : consoles[0].id;
    const overrides = map(store.config.system_overrides);
    const o = map(overrides[current]);
    const emulatorKeys = ['', ...EMULATORS.map((e) => e[0])];
    const custom = o.emulator && !emulatorKeys.includes(o.emulator);
    let emulator = custom ? '__path' : o.emulator || '';

    const sysChoice = choice('System', consoles.map((s) => ({ value: s.id, label: s.name + (inLibrary.has(s.id) ? '' : ' (no games)') })), current, (v) => {
      memory.system = v;
      rerender('system');
    });
    sysChoice.dataset.field = 'system';
    const emuChoice = choice('Emulator', [{ value: '', label: 'Automatic' }]
      .concat(EMULATORS.map(([key, label]) => ({ value: key, label })))
      .concat([{ value: '__path', label: 'Program path…' }]), emulator, (v) => {
      emulator = v;
      pathField.hidden = v !== '__path';
    });
    emuChoice.dataset.field = 'emulator';
    const pathInput = field({ label: 'Emulator program', value: custom ? o.emulator : '', placeholder: 'Path of the emulator program', name: 'override-path' });
    const pathField = h('label', { class: 'path-row', hidden: emulator !== '__path' }, h('span', { class: 'path-label' }, 'Program'), pathInput);
    const coreInput = field({ label: 'Core', value: o.core || '', placeholder: 'Default core (' + (consoles.find((s) => s.id === current).default_core || 'none') + ')', name: 'override-core' });
    const argsInput = field({ label: 'Arguments', value: o.args || '', placeholder: 'Extra arguments', name: 'override-args' });

    async function store1(value) {
      const next = Object.assign({}, overrides, { [current]: value });
      if (await save({ system_overrides: next }, 'Saved')) rerender('system');
    }
    const saveBtn = button('Save override', () => store1({
      emulator: emulator === '__path' ? pathInput.value.trim() : emulator,
      core: coreInput.value.trim(),
      args: argsInput.value.trim(),
    }), 'btn-primary', svg(ICONS.check));
    const clearBtn = button('Use automatic', () => store1({}), '', svg(ICONS.refresh));
    holder.replaceChildren(
      sysChoice, emuChoice, pathField,
      h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'Core'), coreInput),
      h('label', { class: 'path-row' }, h('span', { class: 'path-label' }, 'Arguments'), argsInput),
      h('div', { class: 'button-row' }, saveBtn, clearBtn));
    if (memory.refocus === 'system') focusEl(sysChoice, { instant: true });
  }).catch(toastError);
  return [section('Per-system settings', 'Run a console in another emulator, with another core or with extra arguments.', holder)];
}

// ---- appearance and switches -------------------------------------------------------------

function appearanceSection(rerender) {
  const theme = map(store.config.theme);
  const accent = theme.accent || '#00b3ff';
  const swatches = h('div', { class: 'swatches', role: 'radiogroup', 'aria-label': 'Accent colour' },
    ACCENTS.map((c) => h('button', {
      class: 'swatch' + (c.toLowerCase() === accent.toLowerCase() ? ' selected' : ''),
      type: 'button', role: 'radio', 'aria-checked': String(c.toLowerCase() === accent.toLowerCase()), 'aria-label': c,
      'data-color': c, style: { '--swatch': c },
      onclick: async () => {
        applyAccent(c);
        if (await save({ theme: Object.assign({}, theme, { accent: c }) })) rerender('swatch:' + c);
      },
    })));
  return [
    section('Interface size', 'Text and tiles, larger for a TV across the room. Everything also grows with the window.', sizeChoice()),
    section('Accent colour', 'Used for focus, buttons and highlights.', swatches),
    section('Sound', null, volumeControls()),
    section('Home background', 'A picture of your own behind Home.', backgroundControls(rerender)),
    section('Home music', 'A track that plays while Home is on screen. Volume and mute are on Home.', musicControls(rerender)),
  ];
}

// The interface size (`ui_scale`): applied at once, saved as it changes.
const SIZE_LABELS = { 0.85: 'Small', 1: 'Normal', 1.15: 'Large', 1.3: 'Larger', 1.5: 'Largest' };
function sizeChoice() {
  const current = UI_SCALES.includes(Number(store.config.ui_scale)) ? Number(store.config.ui_scale) : 1;
  const options = UI_SCALES.map((v) => ({ value: String(v), label: SIZE_LABELS[v] + ' (' + Math.round(v * 100) + '%)' }));
  let timer = 0;
  const pick = choice('Text and tiles', options, String(current), (value) => {
    applyScale(Number(value));
    clearTimeout(timer);
    timer = setTimeout(() => save({ ui_scale: Number(value) }), 300);
  });
  pick.dataset.field = 'ui-scale';
  return pick;
}

// The background picture: chosen from a file (sent as a data URL, stored as a file) or removed.
function backgroundControls(rerender) {
  const theme = map(store.config.theme);
  const has = typeof theme.bgImage === 'string' && theme.bgImage !== '';
  const choose = async () => {
    try {
      const data = await pickFile('image/png,image/jpeg,image/gif,image/webp,image/bmp');
      if (data && await save({ theme: Object.assign({}, map(store.config.theme), { bgImage: data }) }, 'Background saved')) rerender('bg-pick');
    } catch (err) {
      toastError(err);
    }
  };
  const remove = async () => {
    if (await save({ theme: Object.assign({}, map(store.config.theme), { bgImage: '' }) }, 'Background removed')) rerender('bg-pick');
  };
  return h('div', { class: 'settings-row' },
    has ? h('img', { class: 'bg-preview', src: theme.bgImage, alt: 'Current background' }) : h('span', { class: 'settings-note' }, 'No picture'),
    h('button', { class: 'btn', type: 'button', 'data-action': 'bg-pick', 'data-key': 'bg-pick', onclick: choose }, svg(ICONS.folder), h('span', null, 'Choose a picture')),
    has ? h('button', { class: 'btn', type: 'button', 'data-action': 'bg-clear', onclick: remove }, 'Remove') : null);
}

function musicControls(rerender) {
  const has = Boolean(store.config.home_music);
  const done = async (promise, text) => {
    try {
      const res = await promise;
      if (res && res.ok === false) throw new Error(res.error || 'not saved');
      await saveConfig({});
      toast(text, 'ok');
      rerender('music-pick');
    } catch (err) {
      toastError(err);
    }
  };
  const choose = async () => {
    try {
      const data = await pickFile('audio/*');
      if (data) await done(post('/api/home_music', { data }), 'Music saved');
    } catch (err) {
      toastError(err);
    }
  };
  return h('div', { class: 'settings-row' },
    h('span', { class: 'settings-note', 'data-music': has ? 'set' : 'none' }, has ? 'A track is set' : 'No music'),
    h('button', { class: 'btn', type: 'button', 'data-action': 'music-pick', 'data-key': 'music-pick', onclick: choose }, svg(ICONS.folder), h('span', null, 'Choose a track')),
    has ? h('button', { class: 'btn', type: 'button', 'data-action': 'music-clear', onclick: () => done(post('/api/home_music', { clear: true }), 'Music removed') }, 'Remove') : null);
}

// The interface sounds: a volume (volume.sfx, 0 to 1) moved with left and right, and mute.
function volumeControls() {
  const volume = map(store.config.volume);
  const level = typeof volume.sfx === 'number' ? volume.sfx : 0.7;
  const muted = store.config.sound === false;
  const valueEl = h('span', { class: 'volume-value' }, Math.round(level * 100) + '%');
  const slider = h('input', {
    class: 'volume-slider', type: 'range', name: 'volume', min: '0', max: '100', step: '5',
    value: String(Math.round(level * 100)), 'aria-label': 'Interface sound volume', disabled: muted || undefined,
  });
  let timer = 0;
  const commit = () => {
    clearTimeout(timer);
    timer = setTimeout(() => save({ volume: Object.assign({}, map(store.config.volume), { sfx: Number(slider.value) / 100 }) }), 250);
  };
  const show = () => {
    valueEl.textContent = slider.value + '%';
    slider.style.setProperty('--fill', slider.value + '%');
  };
  slider.addEventListener('input', () => {
    show();
    commit();
  });
  slider.navHandler = (action) => {
    if (action !== 'left' && action !== 'right') return false;
    const next = Math.max(0, Math.min(100, Number(slider.value) + (action === 'right' ? 10 : -10)));
    slider.value = String(next);
    show();
    commit();
    beep('move');
    return true;
  };
  show();
  const mute = toggle('Mute interface sounds', muted, async (v) => {
    slider.disabled = v;
    await save({ sound: !v });
  });
  mute.dataset.key = 'mute';
  return [mute, h('label', { class: 'path-row volume-row' }, h('span', { class: 'path-label' }, 'Volume'), slider, valueEl)];
}

function advancedSection() {
  const sw = (key, label, note, def) => {
    const t = toggle(label, store.config[key] === undefined ? def : Boolean(store.config[key]), (v) => save({ [key]: v }), note);
    t.dataset.key = key;
    return t;
  };
  return [section('Advanced', 'Changes to these take effect the next time Lumetra starts.',
    sw('overlay_enabled', 'In-game overlay', 'Achievements, screenshots and clips over the game', true),
    sw('controller_feeder', 'Controller support for non-Xbox pads', 'Presents other controllers as Xbox controllers', true),
    sw('cloud_saves', 'Cloud saves', 'Back up save files after each session', true),
    sw('software_render', 'Software rendering', 'Try this when the interface flickers or stays black', false))];
}

const BUILDERS = {
  library: librarySection, programs: programsSection, emulators: emulatorsSection,
  systems: systemsSection, appearance: appearanceSection, advanced: advancedSection,
  accounts: accountsSection,
};

export function settingsScreen(params, memory) {
  if (!memory.section) memory.section = params.section || 'library';
  const pane = h('div', { class: 'settings-pane', 'data-nav-region': 'pane' });
  const tabs = h('div', { class: 'settings-tabs', role: 'tablist', 'data-nav-region': 'tabs' },
    SECTIONS.map((s) => h('button', {
      class: 'settings-tab', type: 'button', role: 'tab', 'data-section': s.id,
      onclick: () => {
        select(s.id);
        focusEl(firstFocusable(pane));
      },
    }, svg(s.icon), h('span', null, s.label))));
  tabs.addEventListener('focusin', (e) => {
    const tab = e.target.closest('.settings-tab');
    if (tab && tab.dataset.section !== memory.section) select(tab.dataset.section);
  });

  function draw() {
    pane.replaceChildren(...BUILDERS[memory.section]((r) => render(r || 'same'), memory));
    for (const t of tabs.children) {
      t.classList.toggle('active', t.dataset.section === memory.section);
      t.setAttribute('aria-selected', String(t.dataset.section === memory.section));
    }
  }

  // A redraw asked for by a section keeps the focus on the same control or the nearest one;
  // some changes name the control that should have it.
  function render(refocus) {
    memory.refocus = refocus || '';
    if (!refocus || !pane.contains(document.activeElement)) {
      draw();
      return;
    }
    let target = null;
    redrawKeepingFocus(pane, draw);
    if (refocus.startsWith('swatch:')) target = pane.querySelector('[data-color="' + refocus.slice(7) + '"]');
    else if (refocus === 'detect') target = pane.querySelector('[data-action="detect"]');
    else if (refocus === 'add-folder') target = pane.querySelector('input[name="add-folder"]');
    if (target) focusEl(target, { instant: true });
  }

  function select(id) {
    memory.section = id;
    render();
  }

  render();
  const el = h('div', { class: 'screen settings' }, tabs, pane);
  return {
    el,
    title: 'Settings',
    focus() {
      return focusEl(tabs.querySelector('[data-section="' + memory.section + '"]'), { instant: true });
    },
    handle(action) {
      const active = document.activeElement;
      if (action === 'prev' || action === 'next') {
        const i = SECTIONS.findIndex((s) => s.id === memory.section);
        const next = SECTIONS[(i + (action === 'prev' ? -1 : 1) + SECTIONS.length) % SECTIONS.length];
        select(next.id);
        focusEl(tabs.querySelector('[data-section="' + next.id + '"]'), { instant: true });
        return true;
      }
      if (action === 'back' && pane.contains(active)) {
        return focusEl(tabs.querySelector('[data-section="' + memory.section + '"]'), { instant: true });
      }
      if (action === 'settings') return true;
      const onTab = active && tabs.contains(active);
      if (action === 'right' && onTab) return focusEl(firstFocusable(pane), { instant: true });
      if (action === 'left' && pane.contains(active) && !moveFocus('left', pane)) {
        return focusEl(tabs.querySelector('[data-section="' + memory.section + '"]'), { instant: true });
      }
      return action === 'left' && pane.contains(active);
    },
  };
}
