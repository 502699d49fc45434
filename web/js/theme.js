// The interface size from the configuration (`ui_scale`, 1 is normal), as a CSS variable that
// every size of the interface follows.
export const UI_SCALES = [0.85, 1, 1.15, 1.3, 1.5];

export function applyScale(scale) {
  const value = UI_SCALES.includes(Number(scale)) ? Number(scale) : 1;
  document.documentElement.style.setProperty('--ui-scale', String(value));
}

// The accent colour from the configuration, as a CSS variable.
export function applyAccent(color) {
  const accent = /^#[0-9a-fA-F]{3,8}$/.test(color || '') ? color : '#00b3ff';
  document.documentElement.style.setProperty('--accent', accent);
}
