// The message field: text that grows with its content, pictures pasted, dropped or picked, Enter to send
// (Shift+Enter for a new line; on touch screens Enter makes a new line), and the stop button while the
// agent works.
import { useEffect, useRef, useState } from 'preact/hooks';
import { toAttachment, type Attachment } from '../../lib/images';
import { connection, providerProblem, selectSession, store, toast } from '../../state';
import { IconButton } from '../common';
import { Icon } from '../icons';

// On touch screens Enter makes a new line: the send button sends.
export const coarsePointer = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;

export type ComposerHandle = { addFiles(files: Iterable<File>): void; setText(text: string): void };

type Props = { session: string | null; running: boolean; online: boolean; bind(handle: ComposerHandle): void };

export function Composer({ session, running, online, bind }: Props) {
  const [text, setText] = useState('');
  const [images, setImages] = useState<Attachment[]>([]);
  const [sending, setSending] = useState(false);
  const [stopping, setStopping] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);

  const addFiles = async (files: Iterable<File>) => {
    const list = [...files];
    const made = (await Promise.all(list.map((f) => toAttachment(f).catch(() => null)))).filter((a): a is Attachment => !!a);
    if (made.length < list.length) toast('Можно прикрепить только изображения', 'error');
    if (made.length) setImages((old) => [...old, ...made]);
  };

  bind({
    addFiles,
    setText: (t) => {
      setText(t);
      area.current?.focus();
    },
  });

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = Math.min(el.scrollHeight, 240) + 'px';
  }, [text]);

  useEffect(() => {
    if (!running) setStopping(false);
  }, [running]);

  const send = async () => {
    const body = text.trim();
    if ((!body && !images.length) || sending || running) return;
    // A message the agent cannot answer is not sent: no chat is made for it, and the text stays.
    const problem = providerProblem(store.get());
    if (problem) {
      toast(`${problem} Откройте Настройки → Модель.`, 'error');
      return;
    }
    setSending(true);
    try {
      const reply = await connection.request({
        type: 'chat',
        session: session ?? '',
        text,
        images: images.map(({ media_type, data }) => ({ media_type, data })),
      });
      setText('');
      setImages([]);
      if (reply.session !== session) selectSession(reply.session);
    } catch (error) {
      toast((error as Error).message, 'error');
    } finally {
      setSending(false);
    }
  };

  const stop = () => {
    if (!session) return;
    setStopping(true);
    connection.command({ type: 'stop', session }).catch((e) => toast(e.message, 'error'));
  };

  const canSend = online && !sending && (text.trim() !== '' || images.length > 0);

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      {images.length ? (
        <div class="attachments">
          {images.map((img, i) => (
            <div class="attachment" key={i}>
              <img src={img.url} alt={img.name} />
              <button type="button" aria-label={`Убрать ${img.name}`} onClick={() => setImages(images.filter((_, j) => j !== i))}>
                <Icon name="x" size={14} />
              </button>
            </div>
          ))}
        </div>
      ) : null}
      <div class="composer-row">
        <IconButton icon="image" label="Прикрепить изображение" onClick={() => picker.current?.click()} />
        <input
          ref={picker}
          type="file"
          accept="image/*"
          multiple
          hidden
          onChange={(e) => {
            const files = e.currentTarget.files;
            if (files) addFiles(files);
            e.currentTarget.value = '';
          }}
        />
        <textarea
          ref={area}
          rows={1}
          value={text}
          placeholder={online ? 'Что сделать на компьютере?' : 'Нет связи с ПК…'}
          aria-label="Сообщение"
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !coarsePointer && !e.isComposing) {
              e.preventDefault();
              send();
            }
          }}
          onPaste={(e) => {
            const files = [...(e.clipboardData?.files ?? [])].filter((f) => f.type.startsWith('image/'));
            if (files.length) {
              e.preventDefault();
              addFiles(files);
            }
          }}
        />
        {running ? (
          <button type="button" class="send-btn stop" aria-label="Остановить" title="Остановить" onClick={stop} disabled={stopping}>
            <span class="stop-square" />
          </button>
        ) : (
          <button type="submit" class="send-btn" aria-label="Отправить" title="Отправить" disabled={!canSend}>
            <Icon name="send" size={20} />
          </button>
        )}
      </div>
    </form>
  );
}
