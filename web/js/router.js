// The screen stack. Each entry keeps a small memory (for example the focused tile) so that
// going back restores the place the user left.
const stack = [];
let factories = {};
let mount = null;
let current = null;
const listeners = [];

export function initRouter(screens, mountFn) {
  factories = screens;
  mount = mountFn;
}

export function onRoute(fn) {
  listeners.push(fn);
}

function show(entry) {
  if (current && current.destroy) current.destroy();
  current = factories[entry.name](entry.params || {}, entry.memory);
  current.route = entry;
  mount(current);
  listeners.forEach((fn) => fn(entry, current));
}

export function go(name, params) {
  stack.push({ name, params: params || {}, memory: {} });
  show(stack[stack.length - 1]);
}

export function root(name, params) {
  stack.length = 0;
  go(name, params);
}

export function back() {
  if (stack.length <= 1) return false;
  stack.pop();
  show(stack[stack.length - 1]);
  return true;
}

export function reload() {
  if (stack.length) show(stack[stack.length - 1]);
}

export const currentScreen = () => current;
export const currentRoute = () => stack[stack.length - 1] || null;
export const depth = () => stack.length;
