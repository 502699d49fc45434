// Tiny element builder: h('div', {class: 'x', onclick: fn}, child, 'text', [more]).
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'style' && typeof value === 'object') setStyle(el, value);
      else if (key === 'dataset') Object.assign(el.dataset, value);
      else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
      else if (key === 'html') el.innerHTML = value;
      else if (value === true) el.setAttribute(key, '');
      else el.setAttribute(key, String(value));
    }
  }
  append(el, children);
  return el;
}

// Custom properties (--name) only take effect through setProperty.
export function setStyle(el, styles) {
  for (const [name, v] of Object.entries(styles)) {
    if (v === undefined || v === null) continue;
    if (name.startsWith('--')) el.style.setProperty(name, String(v));
    else el.style[name] = v;
  }
}

export function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

// An inline SVG from markup (icons are trusted strings shipped with the interface).
export function svg(markup, cls) {
  const holder = document.createElement('span');
  holder.className = cls ? 'icon ' + cls : 'icon';
  holder.setAttribute('aria-hidden', 'true');
  holder.innerHTML = markup;
  return holder;
}
