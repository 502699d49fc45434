// The accent colour from the configuration, as a CSS variable.
export function applyAccent(color) {
  const accent = /^#[0-9a-fA-F]{3,8}$/.test(color || '') ? color : '#00b3ff';
  document.documentElement.style.setProperty('--accent', accent);
}
