// The zoom and pan of the live screen's picture on its stage: where the picture sits (its top-left in
// stage pixels) and how much it is enlarged over its fitted size. The picture fills the stage's width or
// height at scale 1; enlarged, it may be moved but never leaves a gap at an edge it overflows.

export type Size = { w: number; h: number };
export type Point = { x: number; y: number };
export type View = { x: number; y: number; scale: number };

export const MAX_SCALE = 6;

// The picture's size at scale 1: as large as the stage allows with the frame's proportions.
export function fitSize(stage: Size, frame: Size): Size {
  if (!frame.w || !frame.h || !stage.w || !stage.h) return { w: 0, h: 0 };
  const scale = Math.min(stage.w / frame.w, stage.h / frame.h);
  return { w: frame.w * scale, h: frame.h * scale };
}

// Centred along an axis where the picture is smaller than the stage, else kept over the whole stage.
export function clampView(view: View, stage: Size, fitted: Size): View {
  const scale = Math.min(MAX_SCALE, Math.max(1, view.scale));
  const axis = (pos: number, stageLen: number, len: number) =>
    len <= stageLen ? (stageLen - len) / 2 : Math.min(0, Math.max(stageLen - len, pos));
  return { scale, x: axis(view.x, stage.w, fitted.w * scale), y: axis(view.y, stage.h, fitted.h * scale) };
}

export function fittedView(stage: Size, fitted: Size): View {
  return clampView({ x: 0, y: 0, scale: 1 }, stage, fitted);
}

const mid = (a: Point, b: Point): Point => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

// Two fingers that moved from (a0, b0) to (a1, b1): the point of the picture that was between them
// stays between them, enlarged by how much farther apart they are.
export function pinchView(start: View, a0: Point, b0: Point, a1: Point, b1: Point, stage: Size, fitted: Size): View {
  const m0 = mid(a0, b0);
  const m1 = mid(a1, b1);
  const d0 = Math.max(1, distance(a0, b0));
  const scale = Math.min(MAX_SCALE, Math.max(1, (start.scale * distance(a1, b1)) / d0));
  const cx = (m0.x - start.x) / start.scale;
  const cy = (m0.y - start.y) / start.scale;
  return clampView({ scale, x: m1.x - cx * scale, y: m1.y - cy * scale }, stage, fitted);
}

// Moves an enlarged picture so that a point of it (in fitted pixels) stays `margin` inside the stage:
// the trackpad's pointer drags the view along when it nears an edge.
export function followPoint(view: View, point: Point, stage: Size, fitted: Size, margin: number): View {
  const shift = (pos: number, stageLen: number) => (pos < margin ? margin - pos : pos > stageLen - margin ? stageLen - margin - pos : 0);
  const sx = view.x + point.x * view.scale;
  const sy = view.y + point.y * view.scale;
  return clampView({ ...view, x: view.x + shift(sx, stage.w), y: view.y + shift(sy, stage.h) }, stage, fitted);
}

// Whether two fingers are spreading (a zoom) rather than moving together (a scroll), once either has
// clearly begun; null while it is too early to tell.
export function twoFingerKind(a0: Point, b0: Point, a1: Point, b1: Point): 'pinch' | 'scroll' | null {
  const spread = Math.abs(distance(a1, b1) - distance(a0, b0));
  const travel = distance(mid(a0, b0), mid(a1, b1));
  if (spread < 16 && travel < 16) return null;
  return spread > travel ? 'pinch' : 'scroll';
}

// The trackpad: a finger's motion (page pixels over `ms`) as the PC pointer's motion in screen pixels.
// Slow motion maps one to one onto the shown picture, for precise aim; faster motion goes up to three
// times as far, so that the pointer crosses the screen in one stroke.
export function trackpadDelta(dx: number, dy: number, ms: number, screenPerPagePx: number): Point {
  // Moves that arrive together (a busy page) would look like a flick: none counts as quicker than a
  // frame of a 120 Hz screen.
  const speed = Math.hypot(dx, dy) / Math.max(8, ms); // page pixels per millisecond
  const gain = Math.min(3, 1 + Math.max(0, speed - 0.25) * 2);
  return { x: dx * gain * screenPerPagePx, y: dy * gain * screenPerPagePx };
}
