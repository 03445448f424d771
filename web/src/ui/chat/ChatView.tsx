// The open chat: its header with the model, the run state and token usage, the messages with their times
// and actions, and the message field; Esc stops the run, Ctrl+N (or Ctrl+Shift+O) starts a new chat.
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { activity, buildItems, lastExchange, runFigures, type Item, type RunEndItem } from '../../lib/chat-model';
import { thousands } from '../../lib/format';
import { agentName } from '../../lib/external';
import { renderMarkdown } from '../../lib/markdown';
import { apiUrl } from '../../lib/token';
import { connection, providerProblem, selectSession, toast, useStore, type Chat } from '../../state';
import { copyText, IconButton, Spinner, useDialogFocus } from '../common';
import { Icon, Logo } from '../icons';
import { Composer, type ComposerHandle } from './Composer';
import { EditMessage } from './EditMessage';
import { MessageActions } from './MessageActions';
import { ModelPicker } from './ModelPicker';
import { useWindows } from '../system';
import { ToolCard } from './ToolCard';
import { TakeoverButton } from '../TakeoverButton';

// The third names the system's own text editor.
function examples(windows: boolean): string[] {
  return [
    'Сделай снимок экрана и расскажи, что на нём открыто',
    'Сколько свободного места на дисках?',
    windows ? 'Открой Блокнот и напиши список дел на завтра' : 'Открой текстовый редактор и напиши список дел на завтра',
    'Какие программы сейчас занимают больше всего памяти?',
  ];
}

// A code block's copy button (put there by renderMarkdown) copies the block's text.
function copyCode(e: MouseEvent) {
  const button = (e.target as Element).closest('.code-copy');
  const code = button?.nextElementSibling;
  if (code) copyText(code.textContent ?? '');
}

const Markdown = memo(function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div class="markdown" onClick={copyCode} dangerouslySetInnerHTML={{ __html: html }} />;
});

// A run's figures, and after the chat's last run failed the button that takes it up again: "Повторить"
// asks for the failed step anew, "Продолжить" goes on past the step limit as "продолжай" written would.
function RunEnd({ item, sid, idle }: { item: RunEndItem; sid: string; idle: boolean }) {
  const [busy, setBusy] = useState(false);
  const takeUp = async () => {
    setBusy(true);
    try {
      if (item.next === 'continue') await connection.request({ type: 'chat', session: sid, text: 'продолжай' });
      else await connection.request({ type: 'run.retry', session: sid });
    } catch (error) {
      toast((error as Error).message, 'error');
    } finally {
      setBusy(false);
    }
  };
  const figures = runFigures(item.ms, item.usage);
  return (
    <div class="run-end">
      {figures ? <span title="Время и токены этого запуска: ввод → вывод">{figures}</span> : null}
      {item.next && idle ? (
        <button type="button" class="btn" disabled={busy} onClick={takeUp}>
          {item.next === 'continue' ? 'Продолжить' : 'Повторить'}
        </button>
      ) : null}
    </div>
  );
}

type MessageProps = {
  item: Item;
  sid: string;
  running: boolean;
  external: boolean;
  pendingIds: Set<string>;
  onImage(url: string): void;
  // On the chat's last exchange while it is idle: the owner's message may be edited, the answer asked anew.
  editable: boolean;
  editing: boolean;
  onEdit(editing: boolean): void;
  regenerable: boolean;
};

function Message({ item, sid, running, external, pendingIds, onImage, editable, editing, onEdit, regenerable }: MessageProps) {
  switch (item.kind) {
    case 'run-end':
      return <RunEnd item={item} sid={sid} idle={!running && !external} />;
    case 'user':
      if (editing) return <EditMessage sid={sid} text={item.text} onDone={() => onEdit(false)} />;
      return (
        <div class="msg msg-user">
          <div class="bubble">
            {item.images.length ? (
              <div class="msg-images">
                {item.images.map((iid) => {
                  const url = apiUrl(`/api/image/${sid}/${iid}`);
                  return (
                    <button type="button" class="thumb" key={iid} onClick={() => onImage(url)} aria-label="Открыть изображение">
                      <img src={url} alt="Изображение из сообщения" loading="lazy" />
                    </button>
                  );
                })}
              </div>
            ) : null}
            {item.text ? <div class="msg-text">{item.text}</div> : null}
          </div>
          <MessageActions t={item.t} text={item.text} onEdit={editable ? () => onEdit(true) : undefined} />
        </div>
      );
    case 'assistant':
      return (
        <div class={'msg msg-assistant' + (item.streaming ? ' streaming' : '')}>
          <div class="avatar" aria-hidden="true">
            <Logo size={28} />
          </div>
          <div class="msg-body">
            <Markdown text={item.text} />
            {item.streaming ? <span class="caret" aria-hidden="true" /> : null}
            {item.stopped ? <div class="msg-cut">Ответ прерван</div> : null}
            {item.streaming ? null : <MessageActions t={item.t} text={item.text} regenerate={regenerable ? sid : undefined} />}
          </div>
        </div>
      );
    case 'error':
      // The owner's own stop is no failure: said in a neutral voice, as a notice is.
      if (item.stopped)
        return (
          <div class="msg msg-notice" role="status">
            <Icon name="info" size={18} />
            <span>{item.text}</span>
          </div>
        );
      return (
        <div class="msg msg-error" role="alert">
          <Icon name="info" size={18} />
          <span>{item.text}</span>
        </div>
      );
    case 'notice':
      return (
        <div class="msg msg-notice" role="status">
          <Icon name="info" size={18} />
          <span>{item.text}</span>
        </div>
      );
    case 'tool':
      return (
        <ToolCard
          item={item}
          session={sid}
          running={running}
          pending={!!item.approval && item.approval.allowed === undefined && pendingIds.has(item.approval.id)}
          onImage={onImage}
        />
      );
  }
}

function Welcome({ onPick }: { onPick(text: string): void }) {
  const status = useStore((s) => s.status);
  const windows = useWindows();
  return (
    <div class="welcome">
      <Logo size={56} />
      <h1>Чем помочь?</h1>
      <p>
        Опишите задачу — агент выполнит её на компьютере{status?.pc_name ? ` «${status.pc_name}»` : ''}: сделает снимки экрана, нажмёт
        нужные кнопки, найдёт файлы и запустит команды. Опасные действия он сначала покажет вам.
      </p>
      <div class="examples">
        {examples(windows).map((text) => (
          <button type="button" key={text} class="example" onClick={() => onPick(text)}>
            <Icon name="spark" size={16} />
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

function KeyWarning() {
  const problem = useStore(providerProblem);
  if (!problem) return null;
  return (
    <a class="banner banner-warn" href="#settings">
      <Icon name="key" size={18} />
      <span>{problem} Откройте настройки, чтобы агент смог работать.</span>
    </a>
  );
}

function ImageViewer({ url, onClose }: { url: string; onClose(): void }) {
  const ref = useDialogFocus<HTMLDivElement>(onClose);
  return (
    <div ref={ref} class="lightbox" role="dialog" aria-modal="true" aria-label="Изображение" onClick={onClose}>
      <img src={url} alt="Изображение" />
      <IconButton icon="x" label="Закрыть" class="lightbox-close" onClick={onClose} />
    </div>
  );
}

function isOpenTool(item: Item | undefined): boolean {
  return item?.kind === 'tool' && !item.result;
}

const NO_CHAT: Chat = { events: [], loaded: true, running: false, usage: null, stream: null, model: '', provider: '' };

export function ChatView({ onMenu }: { onMenu(): void }) {
  const current = useStore((s) => s.current);
  const chat = useStore((s) => (s.current ? s.chats[s.current] : undefined)) ?? NO_CHAT;
  const sessions = useStore((s) => s.sessions);
  const approvals = useStore((s) => s.approvals);
  const online = useStore((s) => s.conn === 'online');
  const [viewing, setViewing] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [atBottom, setAtBottom] = useState(true);
  const [editing, setEditing] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const composer = useRef<ComposerHandle | null>(null);

  const items = useMemo(() => buildItems(chat.events, chat.stream), [chat.events, chat.stream]);
  const pendingIds = useMemo(() => new Set(approvals.map((a) => a.id)), [approvals]);
  const title = sessions.find((s) => s.id === current)?.title ?? 'Новый чат';
  const external = sessions.find((s) => s.id === current)?.external;
  const doing = activity(items, chat.running, pendingIds);
  const idle = !chat.running && !external && online;
  const last = useMemo(() => lastExchange(items), [items]);

  // Follow the newest message while the reader is at the bottom.
  useLayoutEffect(() => {
    const el = list.current;
    if (el && atBottom) el.scrollTop = el.scrollHeight;
  }, [items, atBottom]);

  useEffect(() => {
    setAtBottom(true);
    setEditing(null);
  }, [current]);

  // Esc stops the run unless a dialog is open (it closes the dialog); Ctrl+N starts a new chat, and
  // Ctrl+Shift+O too, since browsers keep Ctrl+N for a new window.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented && current && chat.running) {
        if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
        connection.command({ type: 'stop', session: current }).catch((error) => toast(error.message, 'error'));
      } else if ((e.ctrlKey || e.metaKey) && !e.altKey && ((e.code === 'KeyN' && !e.shiftKey) || (e.code === 'KeyO' && e.shiftKey))) {
        e.preventDefault();
        selectSession(null);
        composer.current?.setText('');
      }
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, [current, chat.running]);

  const onScroll = () => {
    const el = list.current;
    if (el) setAtBottom(el.scrollHeight - el.scrollTop - el.clientHeight < 80);
  };

  return (
    <div
      class={'chat' + (dragging ? ' dragging' : '')}
      onDragOver={(e) => {
        if (e.dataTransfer?.types.includes('Files')) {
          e.preventDefault();
          setDragging(true);
        }
      }}
      onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop={(e) => {
        e.preventDefault();
        setDragging(false);
        if (e.dataTransfer?.files.length) composer.current?.addFiles(e.dataTransfer.files);
      }}
    >
      <header class="chat-head">
        <IconButton icon="menu" label="Чаты" class="only-phone" onClick={onMenu} />
        <div class="chat-title">
          <h1>{title}</h1>
          <div class="chat-sub">
            {chat.running ? (
              <span class="run-state" aria-live="polite">
                <Spinner size={12} /> {doing}
              </span>
            ) : (
              <ModelPicker />
            )}
          </div>
        </div>
        {chat.usage && (chat.usage.input || chat.usage.output) ? (
          <div class="usage" title="Токены, потраченные в этом чате">
            <span>
              <small>ввод</small> {thousands(chat.usage.input)}
            </span>
            <span>
              <small>вывод</small> {thousands(chat.usage.output)}
            </span>
            {chat.usage.cache_read ? <span title="Токены ввода, прочитанные из кэша модели"><small>из кэша</small> {thousands(chat.usage.cache_read)}</span> : null}
          </div>
        ) : null}
        <TakeoverButton />
      </header>
      <KeyWarning />
      <div class="messages" ref={list} onScroll={onScroll}>
        {current && !chat.loaded && !chat.events.length ? (
          <div class="loading">
            <Spinner size={22} />
          </div>
        ) : items.length === 0 ? (
          <Welcome onPick={(text) => composer.current?.setText(text)} />
        ) : (
          // A new list after a cut: what the cut removed is never diffed into what comes after it.
          <div class="message-column" key={chat.cuts ?? 0}>
            {items.map((item) => (
              <Message
                key={item.id}
                item={item}
                sid={current ?? ''}
                running={chat.running}
                external={!!external}
                pendingIds={pendingIds}
                onImage={setViewing}
                editable={idle && item.id === last.message}
                editing={editing === item.id}
                onEdit={(on) => setEditing(on ? item.id : null)}
                regenerable={idle && item.id === last.answer}
              />
            ))}
            {chat.running && !chat.stream?.text && !isOpenTool(items[items.length - 1]) ? (
              <div class="msg msg-assistant thinking" aria-label="Агент думает">
                <div class="avatar" aria-hidden="true">
                  <Logo size={28} />
                </div>
                <div class="dots">
                  <span />
                  <span />
                  <span />
                </div>
              </div>
            ) : null}
          </div>
        )}
      </div>
      {!atBottom ? (
        <button type="button" class="to-bottom" aria-label="К последнему сообщению" onClick={() => setAtBottom(true)}>
          <Icon name="down" size={18} />
        </button>
      ) : null}
      {external ? (
        <p class="external-note" role="note">
          <Icon name="link" size={16} /> Это чат внешнего агента {agentName(external)}: он сам вызывает инструменты через MCP, опасные
          действия ждут вашего подтверждения. «Остановить» прекращает его вызовы, пока он не подключится заново.
        </p>
      ) : null}
      <Composer session={current} running={chat.running} online={online} bind={(h) => (composer.current = h)} />
      {dragging ? (
        <div class="drop-hint">
          <Icon name="image" size={32} />
          Отпустите, чтобы прикрепить
        </div>
      ) : null}
      {viewing ? <ImageViewer url={viewing} onClose={() => setViewing(null)} /> : null}
    </div>
  );
}
