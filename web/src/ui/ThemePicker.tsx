// The colour theme: dark, light or the system's, for this browser.
import { useState } from 'preact/hooks';
import { setTheme, themeChoice, THEMES, type ThemeChoice } from '../lib/theme';

export function ThemePicker() {
  const [choice, setChoice] = useState<ThemeChoice>(themeChoice);
  return (
    <div class="theme-picker" role="radiogroup" aria-label="Тема">
      {THEMES.map((t) => (
        <button
          type="button"
          key={t.value}
          role="radio"
          aria-checked={choice === t.value}
          class={'theme-option' + (choice === t.value ? ' on' : '')}
          onClick={() => {
            setTheme(t.value);
            setChoice(t.value);
          }}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}
