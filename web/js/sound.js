// Soft interface clicks made with Web Audio; silent when sounds are off in the settings.
import { store } from './store.js';

let ctx = null;
const TONES = { move: [660, 0.025], ok: [880, 0.06], back: [440, 0.05] };

export function beep(kind) {
  if (store.config.sound === false) return;
  const tone = TONES[kind];
  if (!tone) return;
  try {
    if (!ctx || ctx.state !== 'running') return;
    const volume = store.config.volume && typeof store.config.volume.sfx === 'number' ? store.config.volume.sfx : 0.7;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = tone[0];
    gain.gain.setValueAtTime(0.05 * volume, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.0001, ctx.currentTime + tone[1]);
    osc.connect(gain).connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + tone[1]);
  } catch (err) {
    ctx = null;
  }
}

// Browsers allow audio only after a user gesture, so the context is made on the first one;
// making it takes long (most of a second on some systems), so it is made after the frame
// that shows the result of that input, never inside the input handler.
let waking = false;

function makeContext() {
  waking = false;
  if (store.config.sound === false) return;
  try {
    if (!ctx) ctx = new AudioContext();
    if (ctx.state === 'suspended') ctx.resume().catch(() => {});
  } catch (err) {
    ctx = null;
  }
}

function wake() {
  if (waking || store.config.sound === false || (ctx && ctx.state === 'running')) return;
  waking = true;
  requestAnimationFrame(() => setTimeout(makeContext, 0));
}
window.addEventListener('pointerdown', wake, { passive: true });
window.addEventListener('keydown', wake);
