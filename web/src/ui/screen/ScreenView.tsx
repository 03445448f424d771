// The live screen: frames drawn on a canvas as they arrive, the stream's rate, width and quality, and
// direct input. A tap or click clicks (left, double or right, by the chosen mode; the right button and a
// long press click right), a drag drags, the wheel or two fingers scroll, and keys pressed while the
// picture has the focus go to the PC. Positions are scaled from the shown picture to the screen's pixels.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { keyInput, toScreen, WheelNotches } from '../../lib/screen-math';
import { connection, onFrame, useStore } from '../../state';
import { Button, IconButton } from '../common';
import { Icon } from '../icons';
import { KeyboardPanel } from './KeyboardPanel';
import type { ClientMessageOf } from '../../lib/protocol';

type Settings = { fps: number; width: number; quality: number };

// On touch screens the typing panel is open from the start: there is no keyboard to type on the picture.
const touchFirst = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
type ClickMode = 'left' | 'double' | 'right';

const SETTINGS_KEY = 'velmora.screen';
const WIDTHS = [640, 960, 1280, 1600, 1920, 2560];
const DRAG_START_PX = 8;
const LONG_PRESS_MS = 550;
const SCROLL_STEP_PX = 40;

function loadSettings(): Settings {
  try {
    const saved = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '{}');
    return { fps: Number(saved.fps) || 4, width: Number(saved.width) || 1280, quality: Number(saved.quality) || 55 };
  } catch {
    return { fps: 4, width: 1280, quality: 55 };
  }
}

function input(message: Omit<ClientMessageOf<'input'>, 'type'>) {
  connection.send({ type: 'input', ...message });
}

// Draws the newest frame; frames that arrive while one is being decoded replace each other.
function useFrames(canvas: { current: HTMLCanvasElement | null }, onDrawn: (w: number, h: number) => void) {
  useEffect(() => {
    let decoding = false;
    let waiting: ArrayBuffer | null = null;
    const draw = async (data: ArrayBuffer) => {
      decoding = true;
      try {
        const bitmap = await createImageBitmap(new Blob([data], { type: 'image/jpeg' }));
        const el = canvas.current;
        if (el) {
          if (el.width !== bitmap.width || el.height !== bitmap.height) {
            el.width = bitmap.width;
            el.height = bitmap.height;
          }
          el.getContext('2d')!.drawImage(bitmap, 0, 0);
          onDrawn(bitmap.width, bitmap.height);
        }
        bitmap.close();
      } catch {
        // a damaged frame: the next one replaces it
      }
      decoding = false;
      if (waiting) {
        const next = waiting;
        waiting = null;
        draw(next);
      }
    };
    return onFrame((data) => {
      if (decoding) waiting = data;
      else draw(data);
    });
  }, []);
}

export function ScreenView() {
  const screen = useStore((s) => s.status?.screen ?? [0, 0]) as [number, number];
  const online = useStore((s) => s.conn === 'online');
  const [settings, setSettings] = useState(loadSettings);
  const [playing, setPlaying] = useState(true);
  const [mode, setMode] = useState<ClickMode>('left');
  const [control, setControl] = useState(true);
  const [keyboard, setKeyboard] = useState(touchFirst);
  const [frame, setFrame] = useState<{ w: number; h: number; count: number; fps: number } | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const times = useRef<number[]>([]);

  useFrames(canvas, (w, h) => {
    const now = performance.now();
    times.current = [...times.current.filter((t) => now - t < 3000), now];
    setFrame((f) => ({ w, h, count: (f?.count ?? 0) + 1, fps: times.current.length / 3 }));
  });

  // The stream runs while this view is open and not paused; a new connection needs a new start.
  useEffect(() => {
    if (!playing) {
      connection.send({ type: 'screen.stop' });
      return;
    }
    connection.send({ type: 'screen.start', ...settings });
    return () => connection.send({ type: 'screen.stop' });
  }, [playing, settings, online]);

  const change = (patch: Partial<Settings>) => {
    const next = { ...settings, ...patch };
    setSettings(next);
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(next));
  };

  const hasScreen = screen[0] > 0 && screen[1] > 0;

  return (
    <div class="screen-view">
      <header class="screen-toolbar">
        <Button icon={playing ? 'pause' : 'play'} tone={playing ? 'plain' : 'primary'} class="play-btn" aria-label={playing ? 'Пауза' : 'Показать'} onClick={() => setPlaying(!playing)}>
          {playing ? 'Пауза' : 'Показать'}
        </Button>
        <div class="segmented" role="radiogroup" aria-label="Действие касания">
          {(
            [
              ['left', 'mouseLeft', 'Клик'],
              ['double', 'doubleClick', 'Двойной'],
              ['right', 'mouseRight', 'Правый'],
            ] as const
          ).map(([value, icon, label]) => (
            <button type="button" key={value} role="radio" aria-checked={mode === value} class={mode === value ? 'on' : ''} onClick={() => setMode(value)} title={label}>
              <Icon name={icon} size={16} />
              <span>{label}</span>
            </button>
          ))}
        </div>
        <button
          type="button"
          class={'toggle-btn' + (control ? ' on' : '')}
          aria-pressed={control}
          title="Без управления — картинка только показывается"
          onClick={() => setControl(!control)}
        >
          <Icon name="pointer" size={16} />
          <span>Управление</span>
        </button>
        <details class="stream-settings">
          <summary aria-label="Качество">
            <Icon name="sliders" size={16} /> <span>Качество</span>
          </summary>
          <div class="stream-settings-body">
            <label>
              <span>
                Кадров в секунду <b>{settings.fps}</b>
              </span>
              <input type="range" min={0.5} max={15} step={0.5} value={settings.fps} aria-label="Кадров в секунду" onChange={(e) => change({ fps: Number(e.currentTarget.value) })} />
            </label>
            <label>
              <span>Ширина кадра</span>
              <select value={settings.width} aria-label="Ширина кадра" onChange={(e) => change({ width: Number(e.currentTarget.value) })}>
                {WIDTHS.map((w) => (
                  <option key={w} value={w}>
                    {w} px
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>
                Качество JPEG <b>{settings.quality}</b>
              </span>
              <input type="range" min={20} max={90} step={5} value={settings.quality} aria-label="Качество JPEG" onChange={(e) => change({ quality: Number(e.currentTarget.value) })} />
            </label>
          </div>
        </details>
        <span class="toolbar-spacer" />
        <span class="frame-info" aria-live="off">
          {frame ? `${frame.w}×${frame.h} · ${frame.fps.toFixed(1).replace('.', ',')} к/с` : ''}
        </span>
        <IconButton icon="keyboard" label="Клавиатура" class={keyboard ? 'on' : ''} onClick={() => setKeyboard(!keyboard)} />
        <IconButton icon="expand" label="Во весь экран" onClick={() => stage.current?.requestFullscreen?.().catch(() => undefined)} />
      </header>
      <div class="screen-stage" ref={stage}>
        {!hasScreen ? (
          <div class="screen-empty">Экран компьютера недоступен</div>
        ) : (
          <>
            <ScreenCanvas canvas={canvas} screen={screen} mode={mode} control={control} frames={frame?.count ?? 0} />
            {!frame ? <div class="screen-wait">{playing ? 'Ждём первый кадр…' : 'Показ приостановлен'}</div> : null}
          </>
        )}
      </div>
      {control && hasScreen ? (
        <p class="screen-hint">
          {mode === 'double' ? 'Касание — двойной клик' : mode === 'right' ? 'Касание — правый клик' : 'Касание — клик'} · удержание — правый клик · ведите
          пальцем, чтобы перетащить · два пальца — прокрутка
        </p>
      ) : null}
      {keyboard ? <KeyboardPanel /> : null}
    </div>
  );
}

type CanvasProps = { canvas: { current: HTMLCanvasElement | null }; screen: [number, number]; mode: ClickMode; control: boolean; frames: number };

function ScreenCanvas({ canvas, screen, mode, control, frames }: CanvasProps) {
  const wheel = useRef(new WheelNotches());
  const pointers = useRef(new Map<number, { x: number; y: number }>());
  const gesture = useRef<{
    startX: number;
    startY: number;
    dragging: boolean;
    done: boolean;
    button: number;
    timer: ReturnType<typeof setTimeout> | null;
    lastMove: number;
    scrollY: number | null;
  } | null>(null);
  const typed = useRef({ text: '', timer: null as ReturnType<typeof setTimeout> | null });

  const at = (e: { clientX: number; clientY: number }) => {
    const el = canvas.current!;
    const box = el.getBoundingClientRect();
    return toScreen(e.clientX - box.left, e.clientY - box.top, box.width, box.height, screen);
  };

  const flushTyping = () => {
    const t = typed.current;
    if (t.timer) clearTimeout(t.timer);
    t.timer = null;
    if (t.text) input({ action: 'type', text: t.text });
    t.text = '';
  };

  const onPointerDown = (e: PointerEvent) => {
    if (!control) return;
    canvas.current?.focus();
    e.preventDefault();
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    (e.currentTarget as Element).setPointerCapture(e.pointerId);
    if (pointers.current.size === 2) {
      // A second finger turns the gesture into scrolling.
      const g = gesture.current;
      if (g?.timer) clearTimeout(g.timer);
      if (g?.dragging) input({ action: 'up', ...at(e), button: 'left' });
      const ys = [...pointers.current.values()].map((p) => p.y);
      gesture.current = { startX: e.clientX, startY: e.clientY, dragging: false, done: true, button: 0, timer: null, lastMove: 0, scrollY: (ys[0] + ys[1]) / 2 };
      return;
    }
    if (pointers.current.size > 2) return;
    const g = { startX: e.clientX, startY: e.clientY, dragging: false, done: false, button: e.button, timer: null as ReturnType<typeof setTimeout> | null, lastMove: 0, scrollY: null };
    if (e.pointerType === 'touch') {
      g.timer = setTimeout(() => {
        if (!g.dragging && !g.done) {
          g.done = true;
          navigator.vibrate?.(30);
          input({ action: 'click', ...at({ clientX: g.startX, clientY: g.startY }), button: 'right' });
        }
      }, LONG_PRESS_MS);
    }
    gesture.current = g;
  };

  const onPointerMove = (e: PointerEvent) => {
    const g = gesture.current;
    if (!control || !g || !pointers.current.has(e.pointerId)) return;
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (g.scrollY !== null) {
      const ys = [...pointers.current.values()].map((p) => p.y);
      const y = ys.reduce((a, b) => a + b, 0) / ys.length;
      const steps = Math.trunc((y - g.scrollY) / SCROLL_STEP_PX);
      if (steps) {
        g.scrollY += steps * SCROLL_STEP_PX;
        input({ action: 'scroll', amount: steps, ...at(e) });
      }
      return;
    }
    if (g.done) return;
    if (!g.dragging && Math.hypot(e.clientX - g.startX, e.clientY - g.startY) > DRAG_START_PX) {
      g.dragging = true;
      if (g.timer) clearTimeout(g.timer);
      input({ action: 'down', ...at({ clientX: g.startX, clientY: g.startY }), button: buttonName(g.button) });
    }
    if (g.dragging && performance.now() - g.lastMove > 40) {
      g.lastMove = performance.now();
      input({ action: 'move', ...at(e) });
    }
  };

  const onPointerUp = (e: PointerEvent) => {
    pointers.current.delete(e.pointerId);
    const g = gesture.current;
    if (!control || !g) return;
    if (g.timer) clearTimeout(g.timer);
    if (pointers.current.size > 0) return;
    gesture.current = null;
    if (g.dragging) {
      input({ action: 'up', ...at(e), button: buttonName(g.button) });
      return;
    }
    if (g.done || e.type === 'pointercancel') return;
    flushTyping();
    const where = at({ clientX: g.startX, clientY: g.startY });
    if (g.button === 2 || (g.button === 0 && mode === 'right')) input({ action: 'click', ...where, button: 'right' });
    else if (g.button === 1) input({ action: 'click', ...where, button: 'middle' });
    else input({ action: 'click', ...where, button: 'left', double: mode === 'double' });
  };

  const onWheel = (e: WheelEvent) => {
    if (!control) return;
    e.preventDefault();
    const notches = wheel.current.add(e.deltaY, e.deltaMode);
    if (notches) input({ action: 'scroll', amount: notches, ...at(e) });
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

  // Until the first frame the canvas keeps the screen's proportions.
  useLayoutEffect(() => {
    const el = canvas.current;
    if (el && !frames) {
      el.width = screen[0];
      el.height = screen[1];
    }
  }, [screen[0], screen[1]]);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    // Wheel listeners must not be passive to keep the page from scrolling.
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  return (
    <canvas
      ref={canvas}
      class={'screen-canvas' + (control ? ' control' : '')}
      tabIndex={0}
      data-frames={frames}
      aria-label="Экран компьютера. Нажатия и клавиши передаются на ПК."
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    />
  );
}

function buttonName(button: number): string {
  return button === 2 ? 'right' : button === 1 ? 'middle' : 'left';
}
