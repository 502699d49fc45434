// The panel's one line of news, and what a refused call means for it.
const note = document.getElementById('note');

export function say(text) {
  note.textContent = text || '';
}

// A route this server does not have (an older or smaller build).
export const unavailable = (err) => Boolean(err && (err.status === 404 || err.status === 405));
