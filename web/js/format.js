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

// A count as people read it: "1 game", "20,000 games".
export function count(n) {
  return (Number(n) || 0).toLocaleString('en-US');
}

export function plural(n, one, many) {
  return count(n) + ' ' + (n === 1 ? one : many || one + 's');
}

// A key that sorts titles as people expect: numbers by value (2 before 10 before 100), and a
// sequel's Roman numeral as its number (VII before IX), letters without regard to case.
const ROMAN_VALUE = { I: 1, V: 5, X: 10 };
const ROMAN = /^(?:X{0,3})(?:IX|IV|V?I{0,3})$/;
const PAD = 12;

function romanValue(word) {
  let value = 0;
  for (let i = 0; i < word.length; i += 1) {
    const here = ROMAN_VALUE[word[i]];
    const next = ROMAN_VALUE[word[i + 1]] || 0;
    value += here < next ? -here : here;
  }
  return value;
}

const padded = (digits) => (digits.length >= PAD ? digits : '0'.repeat(PAD - digits.length) + digits);

export function sortKey(title) {
  const tokens = String(title || '').match(/\d+|\p{L}+|[^\p{L}\d]+/gu) || [];
  let out = '';
  for (let i = 0; i < tokens.length; i += 1) {
    const t = tokens[i];
    if (t.charCodeAt(0) >= 48 && t.charCodeAt(0) <= 57) {
      out += padded(t.replace(/^0+(?=\d)/, ''));
      continue;
    }
    // a Roman numeral is a word of its own after the first: "Final Fantasy IX", "Rocky II:"
    const before = tokens[i - 1];
    const after = tokens[i + 1];
    if (i > 0 && t.length && ROMAN.test(t) && /\s$/.test(before || '') && (!after || /^[\s:,)\]-]/.test(after))) {
      out += padded(String(romanValue(t)));
      continue;
    }
    out += t.toLowerCase();
  }
  return out;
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
