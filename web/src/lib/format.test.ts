import { describe, expect, it } from 'vitest';
import { counted } from './format';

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
