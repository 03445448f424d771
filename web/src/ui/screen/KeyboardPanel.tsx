// Typing and key combinations for the PC, for phones and for keys the browser keeps for itself. It opens
// on demand with the text field focused, so that a phone shows its keyboard at once.
import { useEffect, useRef, useState } from 'preact/hooks';
import { connection, toast } from '../../state';
import { Button, IconButton } from '../common';
import type { ClientMessageOf } from '../../lib/protocol';
import { useWindows } from '../system';

// Keys of every system; WINDOWS_KEYS only where Windows gives them their meaning.
const KEYS: [string, string][] = [
  ['Enter', 'enter'],
  ['Esc', 'esc'],
  ['Tab', 'tab'],
  ['⌫', 'backspace'],
  ['Del', 'delete'],
  ['←', 'left'],
  ['↑', 'up'],
  ['↓', 'down'],
  ['→', 'right'],
  ['Win', 'win'],
  ['Alt+Tab', 'alt+tab'],
  ['Ctrl+C', 'ctrl+c'],
  ['Ctrl+V', 'ctrl+v'],
  ['Ctrl+Z', 'ctrl+z'],
  ['Ctrl+A', 'ctrl+a'],
  ['Alt+F4', 'alt+f4'],
  ['Ctrl+Shift+Esc', 'ctrl+shift+esc'],
];
const WINDOWS_KEYS: [string, string][] = [['Win+D', 'win+d']];

async function send(message: Omit<ClientMessageOf<'input'>, 'type'>) {
  await connection.command({ type: 'input', ...message }).catch((e) => toast(e.message, 'error'));
}

export function KeyboardPanel({ onClose }: { onClose(): void }) {
  const [text, setText] = useState('');
  const [combo, setCombo] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus({ preventScroll: true }), []);
  const keys = useWindows() ? [...KEYS, ...WINDOWS_KEYS] : KEYS;
  return (
    <div class="keyboard-panel" role="dialog" aria-label="Клавиатура">
      <IconButton icon="x" label="Закрыть клавиатуру" class="keyboard-close" onClick={onClose} />
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!text) return;
          send({ action: 'type', text });
          setText('');
        }}
      >
        <input ref={field} value={text} enterKeyHint="send" placeholder="Текст для ПК" aria-label="Текст для ввода на ПК" onInput={(e) => setText(e.currentTarget.value)} />
        <Button type="submit" tone="primary" icon="text" disabled={!text}>
          Напечатать
        </Button>
      </form>
      <div class="key-grid">
        {keys.map(([label, pressed]) => (
          <button type="button" key={pressed} class="key" onClick={() => send({ action: 'key', keys: pressed })}>
            {label}
          </button>
        ))}
      </div>
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!combo.trim()) return;
          send({ action: 'key', keys: combo.trim() });
        }}
      >
        <input value={combo} placeholder="Сочетание: ctrl+shift+s" aria-label="Сочетание клавиш" onInput={(e) => setCombo(e.currentTarget.value)} />
        <Button type="submit" icon="keyboard" disabled={!combo.trim()}>
          Нажать
        </Button>
      </form>
    </div>
  );
}
