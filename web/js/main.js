// The shell: loads the start-up state, builds the sidebar, top bar and hint bar, routes
// screens and turns pad, keyboard and mouse input into one stream of menu actions.
import { api, post } from './api.js';
import { h, clear, svg, append } from './ui/dom.js';
import { ICONS, iconFor } from './ui/icons.js';
import { store, loadSession, loadLibrary, on, favorites } from './store.js';
import { toast, toastError } from './ui/toast.js';
import { topDialog } from './ui/dialog.js';
import { moveFocus, focusEl, firstFocusable, redrawKeepingFocus } from './input/focus.js';
import { startKeyboard } from './input/keyboard.js';
import { startGamepad } from './input/gamepad.js';
import { initRouter, go, root, back, onRoute, currentScreen, currentRoute } from './router.js';
import { homeScreen } from './screens/home.js';
import { libraryScreen } from './screens/library.js';
import { detailsScreen } from './screens/details.js';
import { settingsScreen } from './screens/settings.js';
import { mediaScreen } from './screens/media.js';
import { accountScreen } from './screens/account.js';
import { achievementsScreen } from './screens/achievements.js';
import { startAchievements } from './achievements.js';
import { controlsScreen } from './screens/controls.js';
import { graphicsScreen } from './screens/graphics.js';
import { startOnboarding } from './screens/onboarding.js';
import { beep } from './sound.js';
import { startNowPlaying, focusNowPlayingBar } from './nowplaying.js';
import { openPowerMenu } from './power.js';
import { startNetplayBar, focusNetplayBar } from './netplay.js';
import { netplayScreen } from './screens/netplay.js';
import { startCovers } from './covers.js';
import { applyAccent, applyScale } from './theme.js';
import { gameCounts } from './discs.js';
import { count } from './format.js';

const app = document.getElementById('app');
const sidebar = document.getElementById('sidebar');
const screenHost = document.getElementById('screen');
const titleEl = document.getElementById('screen-title');
const hintsEl = document.getElementById('hints');
let lastMainFocus = null;

// ---- sidebar -------------------------------------------------------------------------------

function routeKey(name, params) {
  if (params && params.favorites) return 'favorites';
  return name + (params && params.system ? ':' + params.system : '');
}

function navItem(label, icon, route, params, extra) {
  return h('button', {
    class: 'nav-item',
    type: 'button',
    'data-route': routeKey(route, params),
    style: extra && extra.color ? { '--sys': extra.color } : undefined,
    onclick: () => {
      root(route, params);
      focusScreen();
    },
  }, svg(icon, 'nav-icon'), h('span', { class: 'nav-label' }, label),
  extra && extra.count !== undefined ? h('span', { class: 'nav-count' }, count(extra.count)) : null);
}

// Not a screen: the power menu opens over the one that shows. It sits beside the name at the
// top (Up from Home), where it takes no room from the consoles' list.
function powerItem() {
  return h('button', { class: 'nav-item nav-power', type: 'button', 'data-route': 'power', 'aria-label': 'Power', title: 'Power', onclick: () => openPowerMenu() },
    svg(ICONS.power, 'nav-icon'));
}

function buildSidebar() {
  clear(sidebar);
  const counts = gameCounts(store.games);
  const systems = store.systems.map((s) =>
    navItem(s.name, iconFor(s.icon), 'library', { system: s.id }, { color: s.color, count: counts.bySystem.get(s.id) || 0 }));
  append(sidebar, [
    h('div', { class: 'brand' }, h('img', { src: '/img/logo.svg', alt: '', class: 'brand-logo' }), h('span', { class: 'brand-name' }, 'Lumetra'), powerItem()),
    h('div', { class: 'nav-group' },
      navItem('Home', ICONS.home, 'home'),
      store.games.length ? navItem('All games', ICONS.library, 'library', { system: '' }, { count: counts.all }) : null,
      store.games.length ? navItem('Favorites', ICONS.star, 'library', { system: '', favorites: true }, { count: favorites().length }) : null),
    systems.length ? h('div', { class: 'nav-group nav-systems' }, systems) : null,
    h('div', { class: 'nav-group nav-bottom' },
      navItem('Media', ICONS.media, 'media'),
      navItem('Play online', ICONS.online, 'netplay'),
      navItem('Account', ICONS.gamepad, 'account'),
      navItem('Settings', ICONS.settings, 'settings'))]);
  markActive();
}

function markActive() {
  const r = currentRoute();
  const key = r ? routeKey(r.name, r.params) : '';
  const rootKey = r && r.name === 'details' ? '' : key;
  for (const item of sidebar.querySelectorAll('.nav-item')) item.classList.toggle('active', item.dataset.route === rootKey);
}

function openSidebar() {
  const active = sidebar.querySelector('.nav-item.active') || sidebar.querySelector('.nav-item');
  focusEl(active, { instant: true });
}

// The bars under the screen (the running game, the online session): Left and Right move along
// a bar, Down goes on to the next bar, Up back to where the user was on the screen.
const bars = () => ['nowplaying', 'netplay-bar'].map((id) => document.getElementById(id)).filter((el) => el && !el.hidden);
const inBar = (el) => Boolean(el) && bars().some((bar) => bar.contains(el));

function moveInBars(action, active) {
  const list = bars();
  const at = list.findIndex((bar) => bar.contains(active));
  if (action === 'left' || action === 'right') return moveFocus(action, list[at]) || true;
  if (action === 'down') return (list[at + 1] && focusEl(firstFocusable(list[at + 1]))) || true;
  if (at > 0) return focusEl(firstFocusable(list[at - 1])) || true;
  if (lastMainFocus && lastMainFocus.isConnected && screenHost.contains(lastMainFocus)) return focusEl(lastMainFocus, { instant: true });
  return focusScreen() || true;
}

function focusScreen() {
  const screen = currentScreen();
  if (screen && screen.focus && screen.focus()) return true;
  return focusEl(firstFocusable(screenHost) || firstFocusable(sidebar), { instant: true });
}

// ---- hints ---------------------------------------------------------------------------------

const HINT_SETS = {
  tile: [['confirm', 'Play'], ['details', 'Details'], ['back', 'Back'], ['settings', 'Settings']],
  nav: [['confirm', 'Open'], ['right', 'Content'], ['back', 'Home']],
  dialog: [['confirm', 'Select'], ['back', 'Close']],
  default: [['confirm', 'Select'], ['back', 'Back'], ['menu', 'Menu'], ['settings', 'Settings']],
};
const PAD_GLYPH = { confirm: 'A', back: 'B', details: 'X', settings: 'Y', menu: '☰', prev: 'LB', next: 'RB', right: '▶' };
const KEY_GLYPH = { confirm: 'Enter', back: 'Esc', details: 'I', settings: 'S', menu: 'M', prev: 'PgUp', next: 'PgDn', right: '→' };

const hintsShown = { set: null, keys: false };

function refreshHints() {
  const el = document.activeElement;
  let set = HINT_SETS.default;
  if (topDialog()) set = HINT_SETS.dialog;
  else if (el && sidebar.contains(el)) set = HINT_SETS.nav;
  else if (el && el.dataset && el.dataset.hints && HINT_SETS[el.dataset.hints]) set = HINT_SETS[el.dataset.hints];
  const keys = document.body.dataset.input === 'keys';
  // the same hints as shown: nothing to redraw (every move in a grid asks)
  if (hintsEl.firstChild && hintsShown.set === set && hintsShown.keys === keys) return;
  hintsShown.set = set;
  hintsShown.keys = keys;
  clear(hintsEl);
  for (const [action, label] of set) {
    hintsEl.appendChild(h('button', {
      class: 'hint', type: 'button', tabindex: '-1', 'data-hint': action,
      onmousedown: (e) => e.preventDefault(),
      onclick: () => dispatch(action, 'mouse'),
    }, h('span', { class: 'glyph glyph-' + action }, keys ? KEY_GLYPH[action] : PAD_GLYPH[action]), h('span', null, label)));
  }
}

// ---- actions -------------------------------------------------------------------------------

function fromNavHandler(action, source) {
  for (let el = document.activeElement; el && el !== document.body; el = el.parentElement) {
    if (typeof el.navHandler === 'function' && el.navHandler(action, source)) return true;
  }
  return false;
}

function cycleRoots(delta) {
  const items = Array.from(sidebar.querySelectorAll('.nav-item')).filter((b) => /^(home|library)/.test(b.dataset.route));
  const i = items.findIndex((b) => b.classList.contains('active'));
  const next = items[(i + delta + items.length) % items.length];
  if (next) next.click();
}

function dispatch(action, source) {
  const dialog = topDialog();
  // Page keys and triggers turn pages in a grid; elsewhere they flip pages as the bumpers do.
  if (action === 'page_up' || action === 'page_down') {
    if (!dialog && fromNavHandler(action, source)) return true;
    action = action === 'page_up' ? 'prev' : 'next';
  }
  const active = document.activeElement;
  if (['up', 'down', 'left', 'right', 'confirm', 'back'].includes(action)) beep(action === 'confirm' ? 'ok' : action === 'back' ? 'back' : 'move');
  if (dialog) {
    if (fromNavHandler(action, source)) return true;
    if (['up', 'down', 'left', 'right'].includes(action)) return moveFocus(action, dialog.el) || true;
    if (action === 'confirm') return clickActive(dialog.el);
    if (action === 'back') return dialog.back() || true;
    return true;
  }
  if (fromNavHandler(action, source)) return true;
  const screen = currentScreen();
  const inSidebar = active && sidebar.contains(active);
  if (!inSidebar && screen && screen.handle && screen.handle(action, source)) return true;
  switch (action) {
    case 'up': case 'down': case 'left': case 'right':
      if (inSidebar && action === 'right') {
        if (lastMainFocus && lastMainFocus.isConnected && screenHost.contains(lastMainFocus)) return focusEl(lastMainFocus, { instant: true });
        return focusScreen() || true;
      }
      if (!inSidebar && inBar(active)) return moveInBars(action, active);
      if (!inSidebar && !screenHost.contains(active)) return focusScreen() || true;
      if (inSidebar) return moveFocus(action, sidebar) || true;
      if (moveFocus(action, screenHost)) return true;
      if (action === 'down' && (focusNowPlayingBar() || focusNetplayBar())) return true;
      if (action === 'left') return openSidebar() || true;
      return true;
    case 'confirm':
      return clickActive(app);
    case 'back':
      if (inSidebar) {
        const r = currentRoute();
        if (!r || r.name !== 'home') root('home');
        focusScreen();
        return true;
      }
      if (back()) {
        focusScreen();
        return true;
      }
      return openSidebar() || true;
    case 'settings':
      if (!currentRoute() || currentRoute().name !== 'settings') go('settings');
      focusScreen();
      return true;
    case 'menu':
      if (inSidebar) return focusScreen() || true;
      return openSidebar() || true;
    case 'prev': case 'next':
      cycleRoots(action === 'prev' ? -1 : 1);
      focusScreen();
      return true;
    default:
      return false;
  }
}

function clickActive(scope) {
  const el = document.activeElement;
  if (el && el !== document.body && scope.contains(el) && typeof el.click === 'function') {
    el.click();
    return true;
  }
  return false;
}

// ---- start ---------------------------------------------------------------------------------

function mountScreen(screen) {
  clear(screenHost);
  screenHost.appendChild(screen.el);
  titleEl.textContent = screen.title || '';
  if (screen.start) screen.start();
  markActive();
  if (!topDialog()) focusScreen();
}

function startClock() {
  const clock = document.getElementById('clock');
  const tick = () => {
    clock.textContent = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  };
  tick();
  setInterval(tick, 10000);
}

function applyTheme(config) {
  applyAccent(config && config.theme ? config.theme.accent : '');
  applyScale(config ? config.ui_scale : 1);
}

// The start-up state, with the boot screen saying what happens; a failure offers Retry.
async function fetchStartState() {
  const bootEl = document.getElementById('boot');
  const status = h('p', { class: 'boot-status' }, 'Loading your library…');
  bootEl.append(status);
  for (;;) {
    status.className = 'boot-status';
    status.replaceChildren('Loading your library…');
    const slow = setTimeout(() => {
      status.textContent = 'Still loading your library: big libraries take a moment…';
    }, 3000);
    try {
      return await api('/api/session');
    } catch (err) {
      status.className = 'boot-status boot-failed';
      const retry = h('button', { class: 'btn btn-primary', type: 'button', 'data-action': 'retry' }, 'Retry');
      status.replaceChildren(h('span', null, 'Lumetra could not load your library: ' + err.message), retry);
      retry.focus();
      await new Promise((resolve) => {
        retry.addEventListener('click', resolve, { once: true });
      });
    } finally {
      clearTimeout(slow);
    }
  }
}

// The whole library, after the first screen; a failure says so and tries again.
async function fetchLibrary() {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await loadLibrary();
    } catch (err) {
      if (attempt === 1) toastError(err);
      await new Promise((resolve) => setTimeout(resolve, Math.min(30000, 1000 * attempt)));
    }
  }
}

async function boot() {
  const state = await fetchStartState();
  startKeyboard(dispatch);
  loadSession(state);
  // with nothing of its own to show, Home waits for the library instead of calling it empty
  if (!store.games.length && store.gameCount) await fetchLibrary();
  applyTheme(store.config);
  initRouter({
    home: homeScreen, library: libraryScreen, details: detailsScreen, settings: settingsScreen, media: mediaScreen,
    account: accountScreen,
    netplay: netplayScreen,
    achievements: achievementsScreen,
    controls: controlsScreen, graphics: graphicsScreen,
  }, mountScreen);
  onRoute(() => refreshHints());
  buildSidebar();
  on('library', () => redrawKeepingFocus(sidebar, buildSidebar));
  on('config', (patch) => {
    applyTheme(store.config);
    if (patch && patch.home_shortcuts) redrawKeepingFocus(sidebar, buildSidebar);
  });
  startClock();
  sidebar.addEventListener('focusin', () => app.classList.add('sidebar-open'));
  sidebar.addEventListener('focusout', () => app.classList.remove('sidebar-open'));
  screenHost.addEventListener('focusin', (e) => {
    lastMainFocus = e.target;
  });
  document.addEventListener('focusin', refreshHints);
  // the glyphs follow the input in use at once, not only when the focus next moves
  new MutationObserver(refreshHints).observe(document.body, { attributes: true, attributeFilter: ['data-input'] });
  app.addEventListener('mouseover', (e) => {
    if (document.body.dataset.input !== 'mouse') return;
    const tile = e.target.closest('.tile');
    if (tile && document.activeElement !== tile) tile.focus({ preventScroll: true });
  });
  window.addEventListener('mousemove', () => {
    document.body.dataset.input = 'mouse';
  }, { passive: true });
  startGamepad(() => (store.config.controls || {}).menu, dispatch, (pad, connected) => {
    toast((connected ? 'Controller connected: ' : 'Controller disconnected: ') + pad.id.replace(/\s*\(.*\)\s*$/, ''), 'info');
  });
  document.getElementById('boot').remove();
  app.hidden = false;
  root('home');
  focusScreen();
  refreshHints();
  startNowPlaying(document.getElementById('nowplaying'));
  startNetplayBar(document.getElementById('netplay-bar'));
  startCovers(document.getElementById('tasks'));
  startAchievements();
  if (!store.config.onboarded) startOnboarding();
  post('/api/booted').catch(() => {});
  window.addEventListener('unhandledrejection', (e) => toastError(e.reason));
  document.body.dataset.firstScreen = 'true';
  if (!store.libraryLoaded) await fetchLibrary();
  document.body.dataset.ready = 'true';
}


boot();
