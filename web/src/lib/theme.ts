// The colour theme: the owner's choice (dark, light or the system's), kept in localStorage and applied
// as data-theme on the root element. public/theme.js applies it before the first paint.
export type ThemeChoice = 'dark' | 'light' | 'system';

export const THEMES: { value: ThemeChoice; label: string }[] = [
  { value: 'dark', label: 'Тёмная' },
  { value: 'light', label: 'Светлая' },
  { value: 'system', label: 'Как в системе' },
];

const KEY = 'velmora.theme';
const LIGHT = '(prefers-color-scheme: light)';

export function resolveTheme(choice: string | null, systemLight: boolean): 'dark' | 'light' {
  if (choice === 'light') return 'light';
  if (choice === 'system') return systemLight ? 'light' : 'dark';
  return 'dark';
}

export function themeChoice(): ThemeChoice {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(KEY);
  } catch {
    // storage refused: the default
  }
  return THEMES.some((t) => t.value === stored) ? (stored as ThemeChoice) : 'dark';
}

function apply(): void {
  const theme = resolveTheme(themeChoice(), matchMedia(LIGHT).matches);
  document.documentElement.setAttribute('data-theme', theme);
  document.querySelector('meta[name="theme-color"]')?.setAttribute('content', theme === 'light' ? '#f6f7fb' : '#0b0f17');
}

export function setTheme(choice: ThemeChoice): void {
  try {
    localStorage.setItem(KEY, choice);
  } catch {
    // storage refused: the choice lasts for this page
  }
  apply();
}

// Follows the system while the choice is "system".
export function watchTheme(): void {
  apply();
  matchMedia(LIGHT).addEventListener('change', apply);
}
