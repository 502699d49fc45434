// Human-readable numbers for play time, dates and sizes, and titles as people say them.
export function duration(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  if (s === 0) return 'Never played';
  if (s < 60) return 'Under a minute';
  const minutes = Math.floor(s / 60);
  if (minutes < 60) return minutes + (minutes === 1 ? ' minute' : ' minutes');
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return hours + ' h' + (rest ? ' ' + rest + ' min' : '');
}

export function relativeDate(unix, now) {
  if (!unix) return 'Never';
  const nowS = Math.floor((now || Date.now()) / 1000);
  const diff = nowS - unix;
  if (diff < 60) return 'Just now';
  if (diff < 3600) return Math.floor(diff / 60) + ' min ago';
  if (diff < 86400) return Math.floor(diff / 3600) + ' h ago';
  const days = Math.floor(diff / 86400);
  if (days === 1) return 'Yesterday';
  if (days < 30) return days + ' days ago';
  return new Date(unix * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function bytes(n) {
  const v = Number(n) || 0;
  if (v < 1024) return v + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let x = v / 1024;
  let i = 0;
  while (x >= 1024 && i < units.length - 1) {
    x /= 1024;
    i += 1;
  }
  return x.toFixed(x < 10 ? 1 : 0) + ' ' + units[i];
}

export function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

// "Legend of Zelda, The - A Link to the Past" reads "The Legend of Zelda - A Link to the Past":
// an article that catalogues move to the end comes back to the front (display only).
const TRAILING_ARTICLE = /^(.+?), (The|A|An|Les|Le|La|Der|Die|Das|El|Los|Il)((?:\s+-\s+|:\s+|\s+\().*)?$/;

export function displayTitle(title) {
  const text = String(title || '');
  const m = TRAILING_ARTICLE.exec(text);
  return m ? m[2] + ' ' + m[1] + (m[3] || '') : text;
}

// Lower case, without accents and punctuation, words separated by single spaces.
export function searchText(text) {
  return String(text || '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

// True when every word of the query appears in the text, in any order.
export function matchesWords(words, text) {
  for (const word of words) if (!text.includes(word)) return false;
  return true;
}
