import { describe, expect, it } from 'vitest';
import { resolveTheme } from './theme';

describe('resolveTheme', () => {
  it('follows the choice, and the system only when asked to', () => {
    const cases: [string | null, boolean, 'dark' | 'light'][] = [
      [null, true, 'dark'],
      ['dark', true, 'dark'],
      ['light', false, 'light'],
      ['system', true, 'light'],
      ['system', false, 'dark'],
      ['nonsense', true, 'dark'],
    ];
    for (const [choice, systemLight, theme] of cases) expect(resolveTheme(choice, systemLight)).toBe(theme);
  });
});
