// The owner's last message opened for an edit: sending it replaces the message and what followed it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { connection, toast } from '../../state';
import { Button } from '../common';
import { coarsePointer } from './Composer';

export function EditMessage({ sid, text, onDone }: { sid: string; text: string; onDone(): void }) {
  const [value, setValue] = useState(text);
  const [busy, setBusy] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = Math.min(el.scrollHeight, 320) + 'px';
  }, [value]);

  const send = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await connection.request({ type: 'run.edit', session: sid, text: value });
      onDone();
    } catch (error) {
      toast((error as Error).message, 'error');
      setBusy(false);
    }
  };

  return (
    <form
      class="msg-edit"
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <textarea
        ref={area}
        value={value}
        aria-label="Новый текст"
        onInput={(e) => setValue(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            onDone();
          } else if (e.key === 'Enter' && !e.shiftKey && !coarsePointer && !e.isComposing) {
            e.preventDefault();
            send();
          }
        }}
      />
      <div class="msg-edit-actions">
        <Button tone="ghost" onClick={onDone}>
          Отмена
        </Button>
        <Button type="submit" tone="primary" busy={busy}>
          Отправить
        </Button>
      </div>
    </form>
  );
}
