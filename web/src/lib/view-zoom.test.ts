import { describe, expect, it } from 'vitest';
import { clampView, fitSize, followPoint, pinchView, trackpadDelta, twoFingerKind } from './view-zoom';

// A phone in portrait: a 390x700 stage showing a 16:9 frame 390x219.375 at scale 1.
const stage = { w: 390, h: 700 };
const fitted = fitSize(stage, { w: 1280, h: 720 });
const p = (x: number, y: number) => ({ x, y });

describe('fitSize', () => {
  it.each([
    [{ w: 390, h: 700 }, { w: 1280, h: 720 }, { w: 390, h: 219.375 }],
    [{ w: 844, h: 390 }, { w: 1280, h: 720 }, { w: 693.333, h: 390 }],
    [{ w: 844, h: 390 }, { w: 0, h: 0 }, { w: 0, h: 0 }],
  ])('%o with a %o frame', (s, frame, expected) => {
    const got = fitSize(s, frame);
    expect(got.w).toBeCloseTo(expected.w, 2);
    expect(got.h).toBeCloseTo(expected.h, 2);
  });
});

describe('clampView', () => {
  it.each([
    ['scale 1 is centred', { x: 50, y: 50, scale: 1 }, { x: 0, y: 240.3125, scale: 1 }],
    ['no smaller than fitted', { x: 0, y: 0, scale: 0.3 }, { x: 0, y: 240.3125, scale: 1 }],
    ['no larger than the limit', { x: 0, y: 0, scale: 50 }, { x: 0, y: 0, scale: 6 }],
    ['enlarged: no gap at the left or top', { x: 40, y: 10, scale: 4 }, { x: 0, y: 0, scale: 4 }],
    ['enlarged: no gap at the right or bottom', { x: -5000, y: -5000, scale: 4 }, { x: 390 - 1560, y: 700 - 877.5, scale: 4 }],
    ['wider than the stage but not taller: centred vertically', { x: -100, y: 0, scale: 2 }, { x: -100, y: (700 - 438.75) / 2, scale: 2 }],
  ])('%s', (_, view, expected) => {
    expect(clampView(view, stage, fitted)).toEqual(expected);
  });
});

describe('pinchView', () => {
  const start = clampView({ x: 0, y: 0, scale: 1 }, stage, fitted);
  it('keeps the point between the fingers under them while it enlarges', () => {
    // Fingers 100 px apart around (195, 350), spread to 300 px: three times as large.
    const view = pinchView(start, p(145, 350), p(245, 350), p(45, 350), p(345, 350), stage, fitted);
    expect(view.scale).toBe(3);
    const under = (v: typeof view, at: { x: number; y: number }) => ({ x: (at.x - v.x) / v.scale, y: (at.y - v.y) / v.scale });
    expect(under(view, p(195, 350)).x).toBeCloseTo(under(start, p(195, 350)).x);
    expect(under(view, p(195, 350)).y).toBeCloseTo(under(start, p(195, 350)).y);
  });

  it('moves the picture with the fingers, within its edges', () => {
    const zoomed = { x: -400, y: -100, scale: 4 };
    const moved = pinchView(zoomed, p(100, 300), p(200, 300), p(150, 340), p(250, 340), stage, fitted);
    expect(moved).toEqual({ x: -350, y: -60, scale: 4 });
    const far = pinchView(zoomed, p(100, 300), p(200, 300), p(900, 300), p(1000, 300), stage, fitted);
    expect(far.x).toBe(0);
  });
});

describe('followPoint', () => {
  const zoomed = { x: -400, y: -100, scale: 4 };
  it.each([
    ['inside: nothing moves', p(150, 100), zoomed],
    ['near the right edge: the view follows', p(200, 100), { ...zoomed, x: -440 }],
    ['near the top: the view follows', p(150, 10), { ...zoomed, y: -10 }],
    ['beyond the top: as far as the edge allows', p(150, 1), { ...zoomed, y: 0 }],
  ])('%s', (_, point, expected) => {
    expect(followPoint(zoomed, point, stage, fitted, 30)).toEqual(expected);
  });
});

describe('twoFingerKind', () => {
  it.each([
    ['too early', p(100, 100), p(200, 100), p(105, 102), p(205, 102), null],
    ['spreading', p(100, 100), p(200, 100), p(80, 100), p(220, 100), 'pinch'],
    ['moving together', p(100, 100), p(200, 100), p(100, 140), p(202, 141), 'scroll'],
  ])('%s', (_, a0, b0, a1, b1, expected) => {
    expect(twoFingerKind(a0, b0, a1, b1)).toBe(expected);
  });
});

describe('trackpadDelta', () => {
  it.each([
    ['slow: one to one on the picture', 10, 0, 100, 2, { x: 20, y: 0 }],
    ['faster: farther', 40, 30, 50, 1, { x: 40 * 2.5, y: 30 * 2.5 }],
    ['a flick: at most three times', 300, 0, 16, 1, { x: 900, y: 0 }],
    ['two small moves delivered together are not a flick', 2, 0, 0, 1, { x: 2, y: 0 }],
  ])('%s', (_, dx, dy, ms, ratio, expected) => {
    const got = trackpadDelta(dx, dy, ms, ratio);
    expect(got.x).toBeCloseTo(expected.x);
    expect(got.y).toBeCloseTo(expected.y);
  });
});
