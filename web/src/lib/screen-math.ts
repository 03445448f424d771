// The arithmetic of the live screen: page positions to screen pixels, wheel turns to notches, browser
// keys to the key names of the program's input.

// A point on the shown frame (in page pixels of the element) as a pixel of the PC's screen.
export function toScreen(
  offsetX: number,
  offsetY: number,
  shownWidth: number,
  shownHeight: number,
  screen: [number, number],
): { x: number; y: number } {
  const [w, h] = screen;
  const clamp = (v: number, max: number) => Math.min(Math.max(0, Math.floor(v)), Math.max(0, max - 1));
  return { x: clamp((offsetX / shownWidth) * w, w), y: clamp((offsetY / shownHeight) * h, h) };
}

// Collects wheel movement and hands out whole notches: positive turns away from the user (up).
export class WheelNotches {
  private rest = 0;
  constructor(private readonly perNotch = 100) {}

  add(deltaY: number, deltaMode: number): number {
    const pixels = deltaMode === 1 ? deltaY * 33 : deltaMode === 2 ? deltaY * 800 : deltaY;
    this.rest += -pixels;
    const notches = Math.trunc(this.rest / this.perNotch);
    this.rest -= notches * this.perNotch;
    return notches;
  }
}

const NAMED: Record<string, string> = {
  Enter: 'enter',
  Tab: 'tab',
  Escape: 'esc',
  Backspace: 'backspace',
  Delete: 'delete',
  Insert: 'insert',
  Home: 'home',
  End: 'end',
  PageUp: 'pageup',
  PageDown: 'pagedown',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
  ' ': 'space',
  CapsLock: 'capslock',
  PrintScreen: 'printscreen',
  ContextMenu: 'apps',
  Pause: 'pause',
};

const MODIFIERS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS']);

export type KeyInput = { action: 'type'; text: string } | { action: 'key'; keys: string } | null;

type KeyLike = { key: string; code: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean };

// A key press in the page as input for the PC: plain characters are typed, the rest become combinations
// such as "ctrl+shift+esc". Lone modifier presses give nothing.
export function keyInput(e: KeyLike): KeyInput {
  if (MODIFIERS.has(e.key)) return null;
  const chord = e.ctrlKey || e.altKey || e.metaKey;
  if (!chord && e.key.length === 1) return { action: 'type', text: e.key };
  let name = NAMED[e.key];
  if (!name && /^F\d{1,2}$/.test(e.key)) name = e.key.toLowerCase();
  if (!name) {
    // With ctrl or alt the key is named by its place on the keyboard, whatever the layout (ctrl+c on a
    // Russian layout is still ctrl+c).
    const letter = /^Key([A-Z])$/.exec(e.code);
    const digit = /^Digit(\d)$/.exec(e.code);
    if (letter) name = letter[1].toLowerCase();
    else if (digit) name = digit[1];
    else if (e.key.length === 1) name = e.key.toLowerCase();
  }
  if (!name) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey && (chord || name.length > 1)) parts.push('shift');
  if (e.metaKey) parts.push('win');
  parts.push(name);
  return { action: 'key', keys: parts.join('+') };
}
