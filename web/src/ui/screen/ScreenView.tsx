// The live screen: the stream's settings, the picture (video where the browser decodes it, JPEG
// elsewhere) and the hands on it, the stream's figures, and the typing panel on demand. A phone held
// sideways, or the full screen, gives the picture the whole screen; the controls fold away behind a
// handle. Where the browser has no full-screen API (iPhone) the same layer covers the page instead.
import { useEffect, useRef, useState } from 'preact/hooks';
import { connection, onFrame, onScreenMessage, useStore } from '../../state';
import { Button, IconButton } from '../common';
import { Icon } from '../icons';
import { KeyboardPanel } from './KeyboardPanel';
import { TakeoverButton } from '../TakeoverButton';
import { ScreenStage, type ClickMode, type TouchMode } from './ScreenStage';
import type { ScreenStatsMessage } from '../../lib/protocol';
import { ScreenPainter, wantedCodecs } from './screen-stream';

type Settings = { fps: number; width: number; quality: number };

const SETTINGS_KEY = 'velmora.screen';
const TOUCH_KEY = 'velmora.screen.touch';
const WIDTHS = [640, 960, 1280, 1600, 1920, 2560];
const SIDEWAYS = '(orientation: landscape) and (max-height: 540px)';

function loadSettings(): Settings {
  try {
    const saved = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '{}');
    return { fps: Number(saved.fps) || 4, width: Number(saved.width) || 1280, quality: Number(saved.quality) || 55 };
  } catch {
    return { fps: 4, width: 1280, quality: 55 };
  }
}

function loadTouchMode(): TouchMode {
  try {
    return localStorage.getItem(TOUCH_KEY) === 'trackpad' ? 'trackpad' : 'direct';
  } catch {
    return 'direct';
  }
}

function useMedia(query: string): boolean {
  const [matches, setMatches] = useState(() => typeof matchMedia === 'function' && matchMedia(query).matches);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const list = matchMedia(query);
    const changed = () => setMatches(list.matches);
    changed();
    list.addEventListener('change', changed);
    return () => list.removeEventListener('change', changed);
  }, [query]);
  return matches;
}

const CODEC_NAMES: Record<string, string> = { 'vp09.00.10.08': 'VP9', vp8: 'VP8', jpeg: 'JPEG' };
const decimal = (v: number) => v.toFixed(1).replace('.', ',');

// The stream's figures: what the program measured (bitrate, delay) and what this page drew.
function statsText(codec: string, stats: ScreenStatsMessage | null, paintedFps: number, size: { w: number; h: number }): string {
  const parts = [CODEC_NAMES[codec] ?? (codec || 'JPEG'), `${decimal(paintedFps)} к/с`];
  if (stats) parts.push(`${Math.round(stats.delay_ms)} мс`, `${Math.round(stats.kbps)} кбит/с`);
  if (size.w) parts.push(`${size.w}×${size.h}`);
  return parts.join(' · ');
}

export function ScreenView() {
  const screen = useStore((s) => s.status?.screen ?? [0, 0]) as [number, number];
  const online = useStore((s) => s.conn === 'online');
  const [settings, setSettings] = useState(loadSettings);
  const [playing, setPlaying] = useState(true);
  const [mode, setMode] = useState<ClickMode>('left');
  const [touch, setTouch] = useState<TouchMode>(loadTouchMode);
  const [control, setControl] = useState(true);
  const [keyboard, setKeyboard] = useState(false);
  const [fullscreen, setFullscreen] = useState<'none' | 'api' | 'layer'>('none');
  const [chromeOpen, setChromeOpen] = useState(false);
  const [codecs, setCodecs] = useState<string[] | null>(null);
  const [codec, setCodec] = useState('');
  const [stats, setStats] = useState<ScreenStatsMessage | null>(null);
  const [frame, setFrame] = useState<{ w: number; h: number; count: number; fps: number } | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const view = useRef<HTMLDivElement>(null);
  const times = useRef<number[]>([]);
  const sideways = useMedia(SIDEWAYS);
  const overlay = sideways || fullscreen !== 'none';

  useEffect(() => {
    wantedCodecs().then(setCodecs);
  }, []);

  // The painter lives as long as the view: frames, the format before them, and the figures.
  useEffect(() => {
    const painter = new ScreenPainter(
      () => canvas.current,
      (msg) => connection.send(msg),
      ({ width, height }) => {
        const now = performance.now();
        times.current = [...times.current.filter((t) => now - t < 3000), now];
        setFrame((f) => ({ w: width, h: height, count: (f?.count ?? 0) + 1, fps: times.current.length / 3 }));
      },
    );
    const offFrame = onFrame((data) => painter.frame(data));
    const offMessage = onScreenMessage((msg) => {
      if (msg.type === 'screen.format') {
        painter.format(msg);
        setCodec(msg.codec);
      } else if (msg.type === 'screen.stats') setStats(msg);
    });
    const visibility = () => {
      if (document.visibilityState === 'visible') painter.resume();
    };
    document.addEventListener('visibilitychange', visibility);
    return () => {
      offFrame();
      offMessage();
      document.removeEventListener('visibilitychange', visibility);
      painter.close();
    };
  }, []);

  // The stream runs while this view is open and not paused; a new connection needs a new start.
  useEffect(() => {
    if (!codecs) return;
    if (!playing) {
      connection.send({ type: 'screen.stop' });
      return;
    }
    connection.send({ type: 'screen.start', ...settings, codecs, ack: true });
    return () => connection.send({ type: 'screen.stop' });
  }, [playing, settings, online, codecs]);

  useEffect(() => {
    const changed = () => setFullscreen(document.fullscreenElement === view.current ? 'api' : (f) => (f === 'api' ? 'none' : f));
    document.addEventListener('fullscreenchange', changed);
    return () => document.removeEventListener('fullscreenchange', changed);
  }, []);

  useEffect(() => setChromeOpen(false), [overlay]);

  const toggleFullscreen = () => {
    if (fullscreen === 'api') document.exitFullscreen?.().catch(() => undefined);
    else if (fullscreen === 'layer') setFullscreen('none');
    else if (document.fullscreenEnabled && view.current?.requestFullscreen) view.current.requestFullscreen().catch(() => setFullscreen('layer'));
    else setFullscreen('layer');
  };

  const change = (patch: Partial<Settings>) => {
    const next = { ...settings, ...patch };
    setSettings(next);
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(next));
  };

  const pickTouch = (value: TouchMode) => {
    setTouch(value);
    try {
      localStorage.setItem(TOUCH_KEY, value);
    } catch {
      // private mode: the choice lasts for this page
    }
  };

  const hasScreen = screen[0] > 0 && screen[1] > 0;
  const frameSize = frame ? { w: frame.w, h: frame.h } : { w: screen[0], h: screen[1] };
  const classes = ['screen-view', overlay ? 'overlay' : '', fullscreen === 'layer' ? 'layer' : '', overlay && !chromeOpen ? 'folded' : ''];

  return (
    <div class={classes.filter(Boolean).join(' ')} ref={view}>
      <header class="screen-toolbar">
        <Button icon={playing ? 'pause' : 'play'} tone={playing ? 'plain' : 'primary'} class="play-btn" aria-label={playing ? 'Пауза' : 'Показать'} onClick={() => setPlaying(!playing)}>
          {playing ? 'Пауза' : 'Показать'}
        </Button>
        <div class="segmented" role="radiogroup" aria-label="Пальцы на картинке">
          {(
            [
              ['direct', 'touch', 'Касание'],
              ['trackpad', 'trackpad', 'Тачпад'],
            ] as const
          ).map(([value, icon, label]) => (
            <button type="button" key={value} role="radio" aria-checked={touch === value} class={touch === value ? 'on' : ''} onClick={() => pickTouch(value)} title={label}>
              <Icon name={icon} size={16} />
              <span>{label}</span>
            </button>
          ))}
        </div>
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
        <TakeoverButton screen />
        <span class="toolbar-spacer" />
        <IconButton icon="keyboard" label="Клавиатура" class={keyboard ? 'on' : ''} aria-pressed={keyboard} onClick={() => setKeyboard(!keyboard)} />
        <IconButton icon={fullscreen === 'none' ? 'expand' : 'shrink'} label={fullscreen === 'none' ? 'Во весь экран' : 'Выйти из полноэкранного режима'} onClick={toggleFullscreen} />
        {overlay ? <IconButton icon="chevron" label="Свернуть панель" class="chrome-fold" onClick={() => setChromeOpen(false)} /> : null}
      </header>
      {!hasScreen ? (
        <div class="screen-stage">
          <div class="screen-empty">Экран компьютера недоступен</div>
        </div>
      ) : (
        <ScreenStage canvas={canvas} screen={screen} frame={frameSize} frames={frame?.count ?? 0} mode={mode} touch={touch} control={control}>
          {!frame ? <div class="screen-wait">{playing ? 'Ждём первый кадр…' : 'Показ приостановлен'}</div> : null}
          <span class="screen-stats" aria-live="off" title={stats ? `Отправлено ${decimal(stats.fps)} к/с, качество ${stats.quality}` : undefined}>
            {frame ? statsText(codec, stats, frame.fps, frameSize) : ''}
          </span>
          {overlay && !chromeOpen ? (
            <button type="button" class="chrome-handle" aria-label="Панель управления" title="Панель управления" onPointerDown={(e) => e.stopPropagation()} onClick={() => setChromeOpen(true)}>
              <Icon name="sliders" size={18} />
            </button>
          ) : null}
        </ScreenStage>
      )}
      {control && hasScreen && !overlay ? (
        <p class="screen-hint">
          {touch === 'trackpad'
            ? 'Ведите пальцем — указатель · касание — клик · два пальца: касание — правый клик, ведите — прокрутка · удержание и ведите — перетащить'
            : `${mode === 'double' ? 'Касание — двойной клик' : mode === 'right' ? 'Касание — правый клик' : 'Касание — клик'} · удержание — правый клик · ведите пальцем, чтобы перетащить · два пальца — прокрутка`}
          {' · разведите два пальца — увеличить, двойное касание — весь экран'}
        </p>
      ) : null}
      {keyboard ? <KeyboardPanel onClose={() => setKeyboard(false)} /> : null}
    </div>
  );
}
