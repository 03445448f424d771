// The list of chats: a new chat, a search over the chats, the chats newest first with their time, rename
// in place and delete, and the colour theme at the bottom.
import { useState } from 'preact/hooks';
import { agentName } from '../../lib/external';
import { when } from '../../lib/format';
import { connection, selectSession, toast, useStore } from '../../state';
import { Button, IconButton, useConfirm } from '../common';
import { ThemePicker } from '../ThemePicker';
import { ChatSearch } from './ChatSearch';

export function SessionList({ onPicked }: { onPicked?(): void }) {
  const sessions = useStore((s) => s.sessions);
  const current = useStore((s) => s.current);
  const chats = useStore((s) => s.chats);
  const approvals = useStore((s) => s.approvals);
  const [editing, setEditing] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [confirm, confirmView] = useConfirm();
  const [searching, setSearching] = useState(false);

  const pick = (sid: string | null) => {
    selectSession(sid);
    onPicked?.();
  };

  const rename = async (sid: string) => {
    const text = title.trim();
    setEditing(null);
    if (!text) return;
    await connection.command({ type: 'session.rename', session: sid, title: text }).catch((e) => toast(e.message, 'error'));
  };

  const remove = async (sid: string, name: string) => {
    if (!(await confirm(`Удалить чат «${name}»? Его история пропадёт безвозвратно.`, 'Удалить'))) return;
    if (current === sid) selectSession(null);
    await connection.command({ type: 'session.delete', session: sid }).catch((e) => toast(e.message, 'error'));
  };

  return (
    <nav class="sessions" aria-label="Чаты">
      <div class="sessions-head">
        <Button tone="primary" icon="plus" class="new-chat" onClick={() => pick(null)}>
          Новый чат
        </Button>
      </div>
      <ChatSearch onPicked={pick} onActive={setSearching} />
      <ul class="session-list" hidden={searching}>
        {sessions.length === 0 ? <li class="sessions-empty">Здесь появятся ваши чаты</li> : null}
        {sessions.map((s) => {
          const running = chats[s.id]?.running;
          const waiting = approvals.some((a) => a.session === s.id);
          return (
            <li key={s.id} class={'session' + (s.id === current ? ' active' : '')}>
              {editing === s.id ? (
                <form
                  class="session-rename"
                  onSubmit={(e) => {
                    e.preventDefault();
                    rename(s.id);
                  }}
                >
                  <input
                    value={title}
                    maxLength={80}
                    aria-label="Название чата"
                    ref={(el) => el?.focus()}
                    onInput={(e) => setTitle(e.currentTarget.value)}
                    onBlur={() => rename(s.id)}
                    onKeyDown={(e) => e.key === 'Escape' && setEditing(null)}
                  />
                </form>
              ) : (
                <button type="button" class="session-main" onClick={() => pick(s.id)} aria-current={s.id === current ? 'page' : undefined}>
                  <span class="session-title">
                    {waiting ? <span class="dot dot-warn" title="Ждёт подтверждения" /> : running ? <span class="dot dot-live" title="Агент работает" /> : null}
                    {s.title}
                    {s.external ? (
                      <span class="session-external" title={`Внешний агент ${agentName(s.external)} (MCP)`}>
                        MCP
                      </span>
                    ) : null}
                  </span>
                  <span class="session-meta">
                    {when(s.updated)}
                    {s.messages ? ` · ${s.messages}` : ''}
                  </span>
                </button>
              )}
              {editing !== s.id ? (
                <span class="session-tools">
                  <IconButton
                    icon="pencil"
                    label="Переименовать"
                    onClick={() => {
                      setTitle(s.title);
                      setEditing(s.id);
                    }}
                  />
                  <IconButton icon="trash" label="Удалить" onClick={() => remove(s.id, s.title)} />
                </span>
              ) : null}
            </li>
          );
        })}
      </ul>
      <div class="sessions-foot">
        <ThemePicker />
      </div>
      {confirmView}
    </nav>
  );
}
