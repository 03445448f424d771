import { describe, expect, it } from 'vitest';
import { keyInput, toScreen, WheelNotches } from './screen-math';

const key = (k: string, code = '', mods: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }> = {}) => ({
  key: k,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('toScreen', () => {
  it.each([
    // shown at 960x540 on a 1920x1080 screen
    [480, 270, 960, 540, [1920, 1080], { x: 960, y: 540 }],
    [0, 0, 960, 540, [1920, 1080], { x: 0, y: 0 }],
    [960, 540, 960, 540, [1920, 1080], { x: 1919, y: 1079 }], // the far edge stays on the screen
    [-5, 600, 960, 540, [1920, 1080], { x: 0, y: 1079 }],
    [100, 50, 400, 300, [1024, 768], { x: 256, y: 128 }],
  ] as const)('(%d, %d) on %dx%d', (x, y, w, h, screen, expected) => {
    expect(toScreen(x, y, w, h, [...screen] as [number, number])).toEqual(expected);
  });
});

describe('WheelNotches', () => {
  it('gives whole notches, up is positive, and keeps the rest', () => {
    const wheel = new WheelNotches();
    expect(wheel.add(-60, 0)).toBe(0);
    expect(wheel.add(-60, 0)).toBe(1);
    expect(wheel.add(300, 0)).toBe(-2); // 20 left over plus 300 down
    expect(wheel.add(3, 1)).toBe(-1); // lines
  });
});

describe('keyInput', () => {
  it.each([
    [key('a', 'KeyA'), { action: 'type', text: 'a' }],
    [key('Ж', 'Semicolon', { shiftKey: true }), { action: 'type', text: 'Ж' }],
    [key('Enter', 'Enter'), { action: 'key', keys: 'enter' }],
    [key('с', 'KeyC', { ctrlKey: true }), { action: 'key', keys: 'ctrl+c' }], // Russian layout
    [key('Escape', 'Escape', { ctrlKey: true, shiftKey: true }), { action: 'key', keys: 'ctrl+shift+esc' }],
    [key('Tab', 'Tab', { shiftKey: true }), { action: 'key', keys: 'shift+tab' }],
    [key('F5', 'F5'), { action: 'key', keys: 'f5' }],
    [key(' ', 'Space'), { action: 'type', text: ' ' }],
    [key(' ', 'Space', { ctrlKey: true }), { action: 'key', keys: 'ctrl+space' }],
    [key('d', 'KeyD', { metaKey: true }), { action: 'key', keys: 'win+d' }],
    [key('Shift', 'ShiftLeft', { shiftKey: true }), null],
  ])('%o', (e, expected) => {
    expect(keyInput(e)).toEqual(expected);
  });
});
