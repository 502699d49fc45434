// The in-game panel over a running game: opened by the hot key or the pad's guide button, its
// buttons walked with the arrows or the d-pad. The desktop program's overlay controller calls
// window.toggleOverlay, window.toggleClip and window.overlayForceClose.
import { api, post } from '../api.js';
import { toggleClip } from './clip.js';
import { watchOverlayPads } from './pad.js';
import { say, unavailable } from './note.js';

const body = document.body;
const panel = document.getElementById('panel');
let open = false;

async function refreshGame() {
  try {
    const s = await api('/api/overlay_state');
    document.getElementById('game').textContent = s.in_game && s.title ? s.title : (s.title || 'No game running');
  } catch (err) {
    // the title stays as it was
  }
}

function achievementRow(x) {
  const row = document.createElement('div');
  row.className = 'ach' + (x.unlocked || x.earned ? '' : ' locked');
  if (x.badge || x.icon) {
    const img = document.createElement('img');
    img.alt = '';
    img.src = x.badge || x.icon;
    row.appendChild(img);
  }
  const text = document.createElement('div');
  const b = document.createElement('b');
  b.textContent = x.title || x.name || '';
  const span = document.createElement('span');
  span.textContent = x.description || '';
  text.append(b, span);
  row.appendChild(text);
  return row;
}

async function refreshAchievements() {
  const box = document.getElementById('achievements');
  try {
    const a = await api('/api/overlay_achievements');
    box.textContent = '';
    const list = (a && a.achievements) || [];
    if (!list.length) {
      box.textContent = (a && a.error) || 'No achievements for this game.';
      return;
    }
    for (const x of list) box.appendChild(achievementRow(x));
  } catch (err) {
    box.textContent = 'Achievements are not available.';
  }
}

// The button the keyboard and the pad are on, ringed whether or not the window has the
// engine's focus yet.
const buttons = () => Array.from(document.querySelectorAll('#panel button'));
const current = () => document.querySelector('#panel button.current');
function choose(button) {
  for (const b of buttons()) b.classList.toggle('current', b === button);
  if (button && document.activeElement !== button) button.focus();
}
function move(step) {
  const list = buttons();
  const at = list.indexOf(current());
  const next = list[(at + step + list.length) % list.length] || list[0];
  if (next) choose(next);
}

function setOpen(on) {
  open = on;
  body.classList.toggle('open', on);
  panel.setAttribute('aria-hidden', on ? 'false' : 'true');
  // closing the panel also hands the keyboard back to the game; the open panel takes the
  // keyboard and the pad from it (the server looks at both only together)
  post('/api/overlay_set_panel', { open: on }).catch(() => {});
  if (on) {
    post('/api/overlay_grab', { on: true }).catch(() => {});
    refreshGame();
    refreshAchievements();
    choose(document.getElementById('btn-shot'));
  } else {
    say('');
  }
}

async function screenshot() {
  say('Taking a screenshot...');
  try {
    const r = await post('/api/overlay_screenshot');
    if (r && r.ok && r.image) {
      const img = document.getElementById('shot');
      img.src = r.image;
      img.style.display = 'block';
      say(r.saved === false ? 'Screenshot taken (not saved).' : 'Screenshot saved.');
    } else {
      say((r && r.error) || 'Screenshot failed.');
    }
  } catch (err) {
    say(unavailable(err) ? 'Screenshots are not available.' : (err.message || 'Screenshot failed.'));
  }
}

function quitGame() {
  post('/api/quit_game').then(() => setOpen(false)).catch(() => {});
}
function back() {
  setOpen(false);
  post('/api/overlay_focus_main').catch(() => {});
}

window.toggleOverlay = () => setOpen(!open);
window.toggleClip = toggleClip;
window.overlayForceClose = () => {
  open = false;
  body.classList.remove('open');
};

document.getElementById('btn-shot').addEventListener('click', screenshot);
document.getElementById('btn-clip').addEventListener('click', toggleClip);
document.getElementById('btn-quit').addEventListener('click', quitGame);
document.getElementById('btn-back').addEventListener('click', back);

// keyboard: arrows move between the buttons (two to a row), Escape closes
panel.addEventListener('focusin', (e) => {
  if (e.target.tagName === 'BUTTON') choose(e.target);
});
// the window gets the keyboard a moment after the panel opened: the ringed button takes it
window.addEventListener('focus', () => {
  if (open && current()) current().focus();
});
document.addEventListener('keydown', (e) => {
  if (!open) return;
  if (e.key === 'Escape') setOpen(false);
  else if (e.key === 'ArrowRight' || e.key === 'ArrowDown') move(e.key === 'ArrowDown' ? 2 : 1);
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') move(e.key === 'ArrowUp' ? -2 : -1);
  else return;
  e.preventDefault();
});

watchOverlayPads({
  guide: () => setOpen(!open),
  confirm: () => { if (open && current()) current().click(); },
  back: () => { if (open) setOpen(false); },
  up: () => { if (open) move(-2); },
  down: () => { if (open) move(2); },
  left: () => { if (open) move(-1); },
  right: () => { if (open) move(1); },
});
