import { describe, expect, it } from 'vitest';
import { clock, counted, stamp } from './format';

describe('stamp', () => {
  it('gives a message its time, with the day when it was not today', () => {
    const now = new Date(2027, 0, 4, 15, 30).getTime();
    const at = (y: number, m: number, d: number) => new Date(y, m, d, 9, 5).getTime() / 1000;
    const cases: [number, string][] = [
      [at(2027, 0, 4), clock(at(2027, 0, 4))],
      [at(2027, 0, 3), `вчера, ${clock(at(2027, 0, 3))}`],
      [at(2027, 0, 1), `1 янв., ${clock(at(2027, 0, 1))}`],
      [at(2026, 11, 30), `30 дек. 2026 г., ${clock(at(2026, 11, 30))}`],
    ];
    for (const [seconds, text] of cases) expect(stamp(seconds, now)).toBe(text);
  });
});

describe('counted', () => {
  const MODELS: [string, string, string] = ['модель', 'модели', 'моделей'];
  it.each([
    [0, '0 моделей'],
    [1, '1 модель'],
    [3, '3 модели'],
    [5, '5 моделей'],
    [11, '11 моделей'],
    [12, '12 моделей'],
    [14, '14 моделей'],
    [21, '21 модель'],
    [22, '22 модели'],
    [111, '111 моделей'],
    [101, '101 модель'],
    [1004, '1\u00a0004 модели'],
  ])('%i', (n, text) => {
    expect(counted(n, MODELS)).toBe(text);
  });
});
