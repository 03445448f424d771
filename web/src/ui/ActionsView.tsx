// Quick actions: one tap runs a command on the PC at once, without the model; each answer is listed.
import { useState } from 'preact/hooks';
import { connection } from '../state';
import { Badge, Button, Card, IconButton, useConfirm } from './common';
import { Icon, type IconName } from './icons';
import { useWindows } from './system';

type Action = { action: string; label: string; icon: IconName; confirm?: string; tone?: 'danger' };

const GROUPS: { title: string; icon: IconName; actions: Action[] }[] = [
  {
    title: 'Питание',
    icon: 'power',
    actions: [
      { action: 'lock', label: 'Заблокировать', icon: 'lock' },
      { action: 'sleep', label: 'Сон', icon: 'moon' },
      { action: 'hibernate', label: 'Гибернация', icon: 'snow', confirm: 'Перевести компьютер в гибернацию?' },
      { action: 'restart', label: 'Перезагрузить', icon: 'restart', confirm: 'Перезагрузить компьютер? Несохранённые данные пропадут.', tone: 'danger' },
      { action: 'shutdown', label: 'Выключить', icon: 'power', confirm: 'Выключить компьютер? Несохранённые данные пропадут.', tone: 'danger' },
      { action: 'cancel_shutdown', label: 'Отменить выключение', icon: 'cancel' },
    ],
  },
  {
    title: 'Звук и медиа',
    icon: 'volumeUp',
    actions: [
      { action: 'volume_down', label: 'Тише', icon: 'volume' },
      { action: 'volume_up', label: 'Громче', icon: 'volumeUp' },
      { action: 'mute', label: 'Без звука', icon: 'mute' },
      { action: 'previous', label: 'Предыдущий', icon: 'prev' },
      { action: 'play_pause', label: 'Пауза / играть', icon: 'playPause' },
      { action: 'next', label: 'Следующий', icon: 'next' },
    ],
  },
  {
    title: 'Сведения',
    icon: 'info',
    actions: [
      { action: 'system_info', label: 'О системе', icon: 'cpu' },
      { action: 'windows', label: 'Открытые окна', icon: 'windows' },
      { action: 'clipboard_get', label: 'Буфер обмена', icon: 'clipboard' },
    ],
  },
];

type InputAction = { action: string; label: string; icon: IconName; placeholder: string; button: string; multiline?: boolean };

// The commands with a text of their own; the shell is the system's: PowerShell on Windows, the user's
// shell elsewhere.
function inputs(windows: boolean): InputAction[] {
  return [
    { action: 'open_url', label: 'Открыть адрес или файл', icon: 'globe', placeholder: windows ? 'https://… или C:\\путь\\к\\файлу' : 'https://… или /путь/к/файлу', button: 'Открыть' },
    { action: 'type', label: 'Напечатать текст', icon: 'text', placeholder: 'Текст появится там, где стоит курсор', button: 'Напечатать' },
    { action: 'keys', label: 'Нажать клавиши', icon: 'keyboard', placeholder: windows ? 'ctrl+shift+esc' : 'ctrl+alt+t', button: 'Нажать' },
    { action: 'clipboard_set', label: 'Записать в буфер обмена', icon: 'clipboard', placeholder: 'Текст для буфера обмена', button: 'Записать' },
    windows
      ? { action: 'shell', label: 'PowerShell', icon: 'terminal', placeholder: 'Get-Process | Sort-Object CPU -Descending | Select-Object -First 5', button: 'Выполнить', multiline: true }
      : { action: 'shell', label: 'Команда оболочки', icon: 'terminal', placeholder: 'ps aux --sort=-%cpu | head -5', button: 'Выполнить', multiline: true },
  ];
}

const LABELS: Record<string, string> = Object.fromEntries([
  ...GROUPS.flatMap((g) => g.actions.map((a) => [a.action, a.label])),
  ['volume_set', 'Громкость'],
]);

type Result = { id: number; action: string; ok: boolean; text: string; at: Date };

let resultId = 0;

export function ActionsView() {
  const windows = useWindows();
  const commands = inputs(windows);
  const labels: Record<string, string> = { ...LABELS, ...Object.fromEntries(commands.map((i) => [i.action, i.label])) };
  const [results, setResults] = useState<Result[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [volume, setVolume] = useState(50);
  const [confirm, confirmView] = useConfirm();

  const run = async (action: string, value?: string | number) => {
    setBusy(action);
    let result: Result;
    try {
      const reply = await connection.request({ type: 'quick', action, ...(value !== undefined ? { value } : {}) }, 200_000);
      result = { id: ++resultId, action, ok: reply.ok, text: reply.text, at: new Date() };
    } catch (error) {
      result = { id: ++resultId, action, ok: false, text: (error as Error).message, at: new Date() };
    }
    setResults((old) => [result, ...old].slice(0, 20));
    setBusy(null);
  };

  const tap = async (a: Action) => {
    if (a.confirm && !(await confirm(a.confirm, a.label))) return;
    run(a.action);
  };

  return (
    <div class="page actions-page">
      <div class="page-head">
        <h1>Быстрые действия</h1>
        <p>Выполняются сразу, без модели и без подтверждений.</p>
      </div>
      <div class="actions-layout">
        <div class="actions-main">
          {GROUPS.map((group) => (
            <Card key={group.title} title={group.title} icon={group.icon}>
              <div class="action-grid">
                {group.actions.map((a) => (
                  <button type="button" key={a.action} class={'action' + (a.tone === 'danger' ? ' action-danger' : '')} onClick={() => tap(a)} disabled={busy === a.action}>
                    <Icon name={a.icon} size={22} />
                    <span>{a.label}</span>
                  </button>
                ))}
              </div>
              {group.icon === 'volumeUp' ? (
                <form
                  class="volume-row"
                  onSubmit={(e) => {
                    e.preventDefault();
                    run('volume_set', volume);
                  }}
                >
                  <Icon name="volume" size={18} />
                  <input type="range" min={0} max={100} step={5} value={volume} aria-label="Уровень громкости" onInput={(e) => setVolume(Number(e.currentTarget.value))} />
                  <b class="volume-value">{volume}%</b>
                  <Button type="submit" busy={busy === 'volume_set'}>
                    Установить
                  </Button>
                </form>
              ) : null}
            </Card>
          ))}
          <Card title="Команды" icon="terminal">
            <div class="input-actions">
              {commands.map((i) => {
                const value = values[i.action] ?? '';
                return (
                  <form
                    key={i.action}
                    class="input-action"
                    onSubmit={(e) => {
                      e.preventDefault();
                      if (value.trim()) run(i.action, value);
                    }}
                  >
                    <label>
                      <span class="input-action-label">
                        <Icon name={i.icon} size={16} /> {i.label}
                      </span>
                      {i.multiline ? (
                        <textarea rows={2} value={value} placeholder={i.placeholder} onInput={(e) => setValues({ ...values, [i.action]: e.currentTarget.value })} />
                      ) : (
                        <input value={value} placeholder={i.placeholder} onInput={(e) => setValues({ ...values, [i.action]: e.currentTarget.value })} />
                      )}
                    </label>
                    <Button type="submit" busy={busy === i.action} disabled={!value.trim()}>
                      {i.button}
                    </Button>
                  </form>
                );
              })}
            </div>
          </Card>
        </div>
        <Card
          title="Ответы"
          icon="info"
          class="results-card"
          actions={results.length ? <IconButton icon="trash" label="Очистить" onClick={() => setResults([])} /> : null}
        >
          {results.length === 0 ? <p class="muted">Здесь появится ответ компьютера на каждое действие.</p> : null}
          <ul class="results" aria-live="polite">
            {results.map((r) => (
              <li key={r.id} class="result" data-action={r.action}>
                <div class="result-head">
                  <b>{labels[r.action] ?? r.action}</b>
                  <Badge tone={r.ok ? 'ok' : 'danger'}>{r.ok ? 'выполнено' : 'ошибка'}</Badge>
                  <span class="muted">{r.at.toLocaleTimeString('ru-RU')}</span>
                </div>
                {r.text ? <pre class="result-text">{r.text}</pre> : null}
              </li>
            ))}
          </ul>
        </Card>
      </div>
      {confirmView}
    </div>
  );
}
