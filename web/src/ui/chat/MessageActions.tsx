// The line under a message: its time, a copy of its text, and on the chat's last exchange the edit of the
// owner's message or another answer from the model.
import { useState } from 'preact/hooks';
import { stamp } from '../../lib/format';
import { connection, toast } from '../../state';
import { copyText, IconButton } from '../common';

type Props = { t?: number; text: string; onEdit?(): void; regenerate?: string };

export function MessageActions({ t, text, onEdit, regenerate }: Props) {
  const [busy, setBusy] = useState(false);
  const again = async () => {
    setBusy(true);
    try {
      await connection.request({ type: 'run.regenerate', session: regenerate ?? '' });
    } catch (error) {
      toast((error as Error).message, 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="msg-actions">
      {t ? (
        <time class="msg-time" dateTime={new Date(t * 1000).toISOString()} title={new Date(t * 1000).toLocaleString('ru-RU')}>
          {stamp(t)}
        </time>
      ) : null}
      {text ? <IconButton icon="copy" label="Копировать" onClick={() => copyText(text)} /> : null}
      {onEdit ? <IconButton icon="pencil" label="Изменить" onClick={onEdit} /> : null}
      {regenerate ? <IconButton icon="restart" label="Ответить заново" disabled={busy} onClick={again} /> : null}
    </div>
  );
}
