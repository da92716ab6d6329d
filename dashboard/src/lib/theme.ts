// Applies the appearance group to the page: theme, scale and compact mode.
import type { Appearance } from '../api/types';

export function applyAppearance(appearance: Partial<Appearance> | undefined): void {
  if (!appearance) return;
  const root = document.documentElement;
  if (typeof appearance.theme === 'string') root.dataset.theme = appearance.theme;
  if (typeof appearance.scale === 'number' && appearance.scale > 0)
    root.style.fontSize = `${appearance.scale * 100}%`;
  root.classList.toggle('compact', appearance.compact === true);
}
