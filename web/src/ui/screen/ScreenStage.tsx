// The picture of the PC's screen and the hands on it. A mouse works directly: a click clicks where it
// points (left, double or right, by the chosen mode; the right button clicks right), a drag drags, the
// wheel scrolls, keys typed while the picture has the focus go to the PC. Fingers either touch directly
// (a tap clicks there, a long press clicks right, a slide drags) or use the picture as a trackpad (one
// finger moves the PC's pointer by its motion, a tap clicks, a two-finger tap clicks right, a long press
// then a slide drags). In both, two fingers spreading zoom the picture and move it, two fingers moving
// together scroll, except on an enlarged picture under direct touch, where they move it (the trackpad's
// view follows its pointer instead); while zoomed, a double tap shows the whole picture again.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { keyInput, toScreen, WheelNotches } from '../../lib/screen-math';
import { clampView, fitSize, fittedView, followPoint, pinchView, trackpadDelta, twoFingerKind, type Point, type Size, type View } from '../../lib/view-zoom';
import { connection } from '../../state';
import type { ClientMessageOf } from '../../lib/protocol';

export type ClickMode = 'left' | 'double' | 'right';
export type TouchMode = 'direct' | 'trackpad';

const DRAG_START_PX = 8;
const TAP_MOVE_PX = 10;
const LONG_PRESS_MS = 550;
const TAP_MS = 300;
const DOUBLE_TAP_MS = 260;
const SCROLL_STEP_PX = 40;
const MOVE_EVERY_MS = 30;
const FOLLOW_MARGIN_PX = 36;

function input(message: Omit<ClientMessageOf<'input'>, 'type'>) {
  connection.send({ type: 'input', ...message });
}

function buttonName(button: number): string {
  return button === 2 ? 'right' : button === 1 ? 'middle' : 'left';
}

type One = {
  id: number;
  start: Point;
  last: Point;
  lastAt: number;
  startAt: number;
  button: number;
  moved: boolean;
  dragging: boolean;
  done: boolean;
  timer: ReturnType<typeof setTimeout> | null;
};

type Two = { a0: Point; b0: Point; view0: View; kind: 'pinch' | 'scroll' | null; scrollY: number; startAt: number };

type Props = {
  canvas: { current: HTMLCanvasElement | null };
  screen: [number, number];
  frame: Size; // the size of the frames drawn (the screen's until the first)
  frames: number;
  mode: ClickMode;
  touch: TouchMode;
  control: boolean;
  children?: ComponentChildren;
};

export function ScreenStage({ canvas, screen, frame, frames, mode, touch, control, children }: Props) {
  const stageRef = useRef<HTMLDivElement>(null);
  const [stage, setStage] = useState<Size>({ w: 0, h: 0 });
  const fitted = fitSize(stage, frame);
  const [rawView, setRawView] = useState<View | null>(null);
  const view = rawView ? clampView(rawView, stage, fitted) : fittedView(stage, fitted);
  // The trackpad's pointer, in screen pixels; it starts in the middle of what is shown.
  const [pointer, setPointer] = useState<Point | null>(null);

  const live = useRef({ view, fitted, stage, pointer, mode, touch, control, screen });
  live.current = { view, fitted, stage, pointer, mode, touch, control, screen };

  const wheel = useRef(new WheelNotches());
  const pointers = useRef(new Map<number, Point>());
  const one = useRef<One | null>(null);
  const two = useRef<Two | null>(null);
  const lastTap = useRef<{ at: number; where: Point; timer: ReturnType<typeof setTimeout> } | null>(null);
  const moveSent = useRef({ at: 0, timer: null as ReturnType<typeof setTimeout> | null });
  const typed = useRef({ text: '', timer: null as ReturnType<typeof setTimeout> | null });

  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setStage({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (touch !== 'trackpad') setPointer(null);
  }, [touch]);

  // Until the first frame the canvas keeps the screen's proportions.
  useLayoutEffect(() => {
    const el = canvas.current;
    if (el && !frames) {
      el.width = screen[0];
      el.height = screen[1];
    }
  }, [screen[0], screen[1]]);

  const stagePoint = (p: Point): Point => {
    const box = stageRef.current!.getBoundingClientRect();
    return { x: p.x - box.left, y: p.y - box.top };
  };

  // A page position as a pixel of the PC's screen, through the picture as shown (zoom included).
  const at = (p: Point) => {
    const box = canvas.current!.getBoundingClientRect();
    return toScreen(p.x - box.left, p.y - box.top, box.width, box.height, live.current.screen);
  };
  const client = (e: { clientX: number; clientY: number }): Point => ({ x: e.clientX, y: e.clientY });

  const setView = (next: View) => setRawView(next);

  const trackpadPointer = (): Point => {
    const { pointer, view, fitted, stage, screen } = live.current;
    if (pointer) return pointer;
    if (!fitted.w) return { x: Math.floor(screen[0] / 2), y: Math.floor(screen[1] / 2) };
    const cx = (stage.w / 2 - view.x) / (fitted.w * view.scale);
    const cy = (stage.h / 2 - view.y) / (fitted.h * view.scale);
    return { x: Math.floor(Math.min(1, Math.max(0, cx)) * screen[0]), y: Math.floor(Math.min(1, Math.max(0, cy)) * screen[1]) };
  };

  const pointerInput = (action: 'click' | 'down' | 'up' | 'move' | 'scroll', extra: Omit<ClientMessageOf<'input'>, 'type' | 'action'> = {}) => {
    const p = trackpadPointer();
    input({ action, x: Math.round(p.x), y: Math.round(p.y), ...extra });
  };

  // Pointer moves go at most every MOVE_EVERY_MS; the last position always goes.
  const sendMove = () => {
    const m = moveSent.current;
    if (m.timer) return;
    const wait = Math.max(0, MOVE_EVERY_MS - (performance.now() - m.at));
    m.timer = setTimeout(() => {
      m.timer = null;
      m.at = performance.now();
      pointerInput('move');
    }, wait);
  };

  const moveTrackpad = (dx: number, dy: number, ms: number) => {
    const { view, fitted, stage, screen } = live.current;
    if (!fitted.w) return;
    const d = trackpadDelta(dx, dy, ms, screen[0] / (fitted.w * view.scale));
    const p = trackpadPointer();
    const next = { x: Math.min(screen[0] - 1, Math.max(0, p.x + d.x)), y: Math.min(screen[1] - 1, Math.max(0, p.y + d.y)) };
    live.current.pointer = next;
    setPointer(next);
    if (view.scale > 1) {
      const shown = { x: (next.x / screen[0]) * fitted.w, y: (next.y / screen[1]) * fitted.h };
      setView(followPoint(view, shown, stage, fitted, FOLLOW_MARGIN_PX));
    }
    sendMove();
  };

  const flushTyping = () => {
    const t = typed.current;
    if (t.timer) clearTimeout(t.timer);
    t.timer = null;
    if (t.text) input({ action: 'type', text: t.text });
    t.text = '';
  };

  // A direct tap: at once, except while zoomed, where a second tap soon after shows the whole picture.
  const directTap = (where: Point, clientPoint: Point, button: number) => {
    const { mode, view } = live.current;
    const click = () => {
      const pos = at(clientPoint);
      if (button === 2 || (button === 0 && mode === 'right')) input({ action: 'click', ...pos, button: 'right' });
      else if (button === 1) input({ action: 'click', ...pos, button: 'middle' });
      else input({ action: 'click', ...pos, button: 'left', double: mode === 'double' });
    };
    const prev = lastTap.current;
    if (prev && performance.now() - prev.at < DOUBLE_TAP_MS && Math.hypot(prev.where.x - where.x, prev.where.y - where.y) < 40) {
      clearTimeout(prev.timer);
      lastTap.current = null;
      setRawView(null);
      return;
    }
    if (view.scale <= 1) {
      click();
      return;
    }
    lastTap.current = {
      at: performance.now(),
      where,
      timer: setTimeout(() => {
        lastTap.current = null;
        click();
      }, DOUBLE_TAP_MS),
    };
  };

  const endOne = (g: One, cancelled: boolean) => {
    if (g.timer) clearTimeout(g.timer);
    const { touch } = live.current;
    const trackpad = touch === 'trackpad' && g.button === -1;
    if (g.dragging) {
      if (trackpad) pointerInput('up', { button: 'left' });
      else input({ action: 'up', ...at(g.last), button: buttonName(Math.max(0, g.button)) });
      return;
    }
    if (g.done || cancelled) return;
    flushTyping();
    if (trackpad) {
      if (!g.moved && performance.now() - g.startAt < TAP_MS) pointerInput('click', { button: 'left' });
      return;
    }
    directTap(stagePoint(g.start), g.start, Math.max(0, g.button));
  };

  const onPointerDown = (e: PointerEvent) => {
    if (!control) return;
    canvas.current?.focus({ preventScroll: true });
    e.preventDefault();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const isTouch = e.pointerType === 'touch';
    if (isTouch && pointers.current.size === 2) {
      // A second finger: the one-finger gesture ends (a drag lets go) and a two-finger one begins.
      const g = one.current;
      if (g) {
        if (g.timer) clearTimeout(g.timer);
        if (g.dragging) endOne(g, true);
        one.current = null;
      }
      const [a, b] = [...pointers.current.values()].map(stagePoint);
      two.current = { a0: a, b0: b, view0: live.current.view, kind: null, scrollY: (a.y + b.y) / 2, startAt: performance.now() };
      return;
    }
    if (pointers.current.size > 1) return;
    two.current = null;
    const now = performance.now();
    const p = { x: e.clientX, y: e.clientY };
    // A touch in trackpad mode is marked by the button -1: it works on the trackpad's pointer.
    const trackpad = isTouch && live.current.touch === 'trackpad';
    const g: One = { id: e.pointerId, start: p, last: p, lastAt: now, startAt: now, button: trackpad ? -1 : e.button, moved: false, dragging: false, done: false, timer: null };
    if (isTouch) {
      g.timer = setTimeout(() => {
        if (g.moved || g.done || one.current !== g) return;
        navigator.vibrate?.(30);
        if (trackpad) {
          // A long press holds the left button: the slide that follows drags.
          g.dragging = true;
          pointerInput('down', { button: 'left' });
        } else {
          g.done = true;
          input({ action: 'click', ...at(g.start), button: 'right' });
        }
      }, LONG_PRESS_MS);
    }
    one.current = g;
  };

  const onPointerMove = (e: PointerEvent) => {
    if (!control || !pointers.current.has(e.pointerId)) return;
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const t = two.current;
    if (t) {
      if (pointers.current.size < 2) return;
      const [a, b] = [...pointers.current.values()].map(stagePoint);
      // Enlarged under direct touch, two fingers always move the picture: scrolling is for the whole view.
      t.kind ??= live.current.touch === 'direct' && t.view0.scale > 1 ? 'pinch' : twoFingerKind(t.a0, t.b0, a, b);
      if (t.kind === 'pinch') {
        const { stage, fitted } = live.current;
        setView(pinchView(t.view0, t.a0, t.b0, a, b, stage, fitted));
      } else if (t.kind === 'scroll') {
        const y = (a.y + b.y) / 2;
        const steps = Math.trunc((y - t.scrollY) / SCROLL_STEP_PX);
        if (steps) {
          t.scrollY += steps * SCROLL_STEP_PX;
          if (live.current.touch === 'trackpad') pointerInput('scroll', { amount: steps });
          else input({ action: 'scroll', amount: steps, ...at(client(e)) });
        }
      }
      return;
    }
    const g = one.current;
    if (!g || g.id !== e.pointerId || g.done) return;
    const now = performance.now();
    const p = { x: e.clientX, y: e.clientY };
    if (g.button === -1) {
      if (!g.moved && Math.hypot(p.x - g.start.x, p.y - g.start.y) > TAP_MOVE_PX) {
        g.moved = true;
        if (!g.dragging && g.timer) clearTimeout(g.timer);
      }
      // The motion counts from where the finger went down, the first few pixels too.
      if (!g.moved) return;
      moveTrackpad(p.x - g.last.x, p.y - g.last.y, now - g.lastAt);
      g.last = p;
      g.lastAt = now;
      return;
    }
    g.last = p;
    if (!g.dragging && Math.hypot(p.x - g.start.x, p.y - g.start.y) > DRAG_START_PX) {
      g.dragging = true;
      g.moved = true;
      if (g.timer) clearTimeout(g.timer);
      input({ action: 'down', ...at(g.start), button: buttonName(g.button) });
    }
    if (g.dragging && now - g.lastAt > 40) {
      g.lastAt = now;
      input({ action: 'move', ...at(p) });
    }
  };

  const onPointerUp = (e: PointerEvent) => {
    const had = pointers.current.delete(e.pointerId);
    if (!control || !had) return;
    const t = two.current;
    if (t) {
      // Two fingers that lifted quickly without moving: the trackpad's right click.
      if (t.kind === null && e.type !== 'pointercancel' && live.current.touch === 'trackpad' && performance.now() - t.startAt < TAP_MS) {
        pointerInput('click', { button: 'right' });
      }
      t.kind = t.kind ?? 'scroll'; // the finger left behind does nothing more
      if (pointers.current.size === 0) two.current = null;
      else t.startAt = -Infinity;
      return;
    }
    const g = one.current;
    if (!g || g.id !== e.pointerId) return;
    one.current = null;
    endOne(g, e.type === 'pointercancel');
  };

  const onWheel = (e: WheelEvent) => {
    if (!live.current.control) return;
    e.preventDefault();
    const notches = wheel.current.add(e.deltaY, e.deltaMode);
    if (notches) input({ action: 'scroll', amount: notches, ...at(client(e)) });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (!control) return;
    const key = keyInput(e);
    if (!key) return;
    e.preventDefault();
    if (key.action === 'type') {
      // Letters typed quickly travel together.
      const t = typed.current;
      t.text += key.text;
      if (t.timer) clearTimeout(t.timer);
      t.timer = setTimeout(flushTyping, 120);
    } else {
      flushTyping();
      input(key);
    }
  };

  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    // Wheel listeners must not be passive to keep the page from scrolling.
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const cursor =
    touch === 'trackpad' && control && fitted.w
      ? (() => {
          const p = pointer ?? trackpadPointer();
          return { x: view.x + (p.x / screen[0]) * fitted.w * view.scale, y: view.y + (p.y / screen[1]) * fitted.h * view.scale };
        })()
      : null;

  return (
    <div
      class="screen-stage"
      ref={stageRef}
      data-scale={view.scale.toFixed(2)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onContextMenu={(e) => e.preventDefault()}
    >
      <canvas
        ref={canvas}
        class={'screen-canvas' + (control ? ' control' : '')}
        tabIndex={0}
        data-frames={frames}
        style={{ width: `${fitted.w}px`, height: `${fitted.h}px`, transform: `translate(${view.x}px, ${view.y}px) scale(${view.scale})` }}
        aria-label="Экран компьютера. Нажатия и клавиши передаются на ПК."
        onKeyDown={onKeyDown}
      />
      {cursor ? <span class="trackpad-cursor" style={{ transform: `translate(${cursor.x}px, ${cursor.y}px)` }} /> : null}
      {view.scale > 1 ? (
        <button type="button" class="zoom-chip" onPointerDown={(e) => e.stopPropagation()} onClick={() => setRawView(null)} title="Показать весь экран">
          ×{view.scale.toFixed(1).replace('.', ',')}
        </button>
      ) : null}
      {children}
    </div>
  );
}
