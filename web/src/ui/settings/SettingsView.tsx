// Settings, in tabs: the model providers, the agent, internet access, the server, and the program itself.
import { useState } from 'preact/hooks';
import type { Config } from '../../lib/protocol';
import { saveToken } from '../../lib/token';
import { connection, saveConfig, toast, useStore } from '../../state';
import { Badge, Button, Card, CopyButton, Field, IconButton, SaveNote, Toggle, useConfirm } from '../common';
import { Icon, type IconName } from '../icons';
import { RelayBadge, TunnelBadge } from '../StatusView';
import { useWindows } from '../system';
import { useAutosave } from './autosave';
import { McpSettings } from './McpSettings';
import { ProviderSettings } from './ProviderSettings';

const SAFETY_MODES: { value: string; title: string; text: string }[] = [
  { value: 'strict', title: 'Строгий', text: 'Спрашивать обо всём, что меняет систему или файлы' },
  { value: 'ask', title: 'Обычный', text: 'Спрашивать только об опасных действиях (удаление, выключение…)' },
  { value: 'off', title: 'Без вопросов', text: 'Агент делает всё сам. Только если вы полностью доверяете модели' },
];

function number(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

const WHOLE_FIELDS: Record<string, string> = {
  max_steps: 'Предел шагов',
  max_tokens: 'Предел токенов',
  screenshot_width: 'Ширина снимка экрана',
  keep_screenshots: 'Снимков экрана в запросе',
  control_idle_seconds: 'Возврат управления агенту',
};

// The agent's values as the program takes them: whole numbers from the typed texts (empty is 0, and for
// keep_screenshots and control_idle_seconds the default, 3 and 60, as 0 is a value of its own there:
// every screenshot, never by itself).
function agentPatch(changed: Record<string, string | boolean>): Record<string, unknown> | string {
  const agent: Record<string, unknown> = { ...changed };
  for (const [key, name] of Object.entries(WHOLE_FIELDS)) {
    if (!(key in changed)) continue;
    const text = String(changed[key]).trim();
    const value = text === '' ? (key === 'keep_screenshots' || key === 'control_idle_seconds' ? null : 0) : Number(text);
    if (value !== null && (!Number.isInteger(value) || value < 0)) return `${name}: нужно целое число`;
    agent[key] = value;
  }
  return { agent };
}

function AgentSettings({ config }: { config: Config }) {
  const a = config.agent;
  const windows = useWindows();
  const form = useAutosave(
    {
      safety_mode: a.safety_mode ?? 'ask',
      max_steps: number(a.max_steps),
      max_tokens: number(a.max_tokens),
      screenshot_width: number(a.screenshot_width),
      keep_screenshots: number(a.keep_screenshots),
      control_idle_seconds: number(a.control_idle_seconds),
      effort: a.effort ?? '',
      fallbacks: a.fallbacks !== false,
      language: a.language ?? 'ru',
      extra_instructions: a.extra_instructions ?? '',
    },
    agentPatch,
  );
  const { draft, set, state, leave } = form;
  const typed = (key: keyof typeof draft) => ({
    value: String(draft[key]),
    onInput: (e: { currentTarget: HTMLInputElement | HTMLTextAreaElement }) => set({ [key]: e.currentTarget.value }, 'pause'),
    ...leave,
  });
  return (
    <div class="form">
      <Card title="Подтверждения" icon="shield" actions={<SaveNote state={state('safety_mode')} />}>
        <div class="radio-cards" role="radiogroup" aria-label="Режим подтверждений">
          {SAFETY_MODES.map((m) => (
            <label key={m.value} class={'radio-card' + (draft.safety_mode === m.value ? ' on' : '')}>
              <input type="radio" name="safety_mode" value={m.value} checked={draft.safety_mode === m.value} onChange={() => set({ safety_mode: m.value }, 'now')} />
              <b>{m.title}</b>
              <span>{m.text}</span>
            </label>
          ))}
        </div>
        {state('safety_mode').error ? (
          <p class="field-error" role="alert">
            {state('safety_mode').error}
          </p>
        ) : null}
      </Card>
      <Card title="Работа агента" icon="cpu">
        <div class="field-grid">
          <Field label="Предел шагов" hint="Сколько раз подряд агент может обратиться к модели (0 — 60)" state={state('max_steps')}>
            <input type="number" min={0} inputMode="numeric" {...typed('max_steps')} />
          </Field>
          <Field label="Предел токенов ответа" hint="0 — 8192" state={state('max_tokens')}>
            <input type="number" min={0} inputMode="numeric" {...typed('max_tokens')} />
          </Field>
          <Field label="Ширина снимка экрана, px" hint="Снимки для модели уменьшаются до этой ширины (0 — 1280)" state={state('screenshot_width')}>
            <input type="number" min={0} inputMode="numeric" {...typed('screenshot_width')} />
          </Field>
          <Field label="Снимков экрана в запросе" hint="Сколько последних снимков видит модель; более старые заменяются пометкой (пусто — 3, 0 — все)" state={state('keep_screenshots')}>
            <input type="number" min={0} inputMode="numeric" {...typed('keep_screenshots')} />
          </Field>
          <Field label="Возврат управления агенту, с" hint="Через сколько секунд без вашего ввода управление возвращается агенту (пусто — 60, 0 — только кнопкой)" state={state('control_idle_seconds')}>
            <input type="number" min={0} max={3600} inputMode="numeric" {...typed('control_idle_seconds')} />
          </Field>
          <Field label="Язык ответов" state={state('language')}>
            <select value={draft.language} onChange={(e) => set({ language: e.currentTarget.value }, 'now')}>
              <option value="ru">Русский</option>
              <option value="en">English</option>
              {!['ru', 'en'].includes(draft.language) ? <option value={draft.language}>{draft.language}</option> : null}
            </select>
          </Field>
          <Field label="Усилие рассуждений (Claude)" hint="Только для новых моделей Anthropic" state={state('effort')}>
            <select value={draft.effort} onChange={(e) => set({ effort: e.currentTarget.value }, 'now')}>
              <option value="">по умолчанию</option>
              <option value="low">низкое</option>
              <option value="medium">среднее</option>
              <option value="high">высокое</option>
              {!['', 'low', 'medium', 'high'].includes(draft.effort) ? <option value={draft.effort}>{draft.effort}</option> : null}
            </select>
          </Field>
        </div>
        <Toggle checked={draft.fallbacks} onChange={(v) => set({ fallbacks: v }, 'now')} label="Запасные модели (Claude)" hint="При перегрузке сервис может ответить другой моделью" />
        <Field label="Дополнительные указания" hint="Добавляются к системной подсказке агента" state={state('extra_instructions')}>
          <textarea rows={4} placeholder={windows ? 'Например: мои документы лежат в D:\\Работа' : 'Например: мои документы лежат в ~/Работа'} {...typed('extra_instructions')} />
        </Field>
      </Card>
    </div>
  );
}

function AccessSettings({ config }: { config: Config }) {
  const status = useStore((s) => s.status);
  const relay = useAutosave(
    { relay_url: config.access.relay_url ?? '', relay_id: config.access.relay_id ?? '', relay_key: '' },
    (changed) => ({ access: Object.fromEntries(Object.entries(changed).map(([k, v]) => [k, k === 'relay_key' ? v : String(v).trim()])) }),
    ['relay_key'],
  );
  const [switching, setSwitching] = useState(false);
  const keySet = config.access.relay_key === '•••';
  const tunnel = status?.tunnel;
  const { draft, set, state, leave } = relay;
  return (
    <div class="form">
      <Card title="Туннель Cloudflare" icon="globe" actions={tunnel ? <TunnelBadge tunnel={tunnel} /> : null}>
        <Toggle
          checked={!!config.access.cloudflare}
          disabled={switching}
          onChange={async (v) => {
            setSwitching(true);
            await saveConfig({ access: { cloudflare: v } });
            setSwitching(false);
          }}
          label="Доступ из интернета через туннель"
          hint="Бесплатный временный адрес *.trycloudflare.com, без регистрации. Адрес меняется при каждом запуске."
        />
        {tunnel?.url ? (
          <div class="address">
            <code>{tunnel.url}</code>
            <CopyButton text={tunnel.url} />
          </div>
        ) : null}
        {tunnel?.error ? <p class="error-text">{tunnel.error}</p> : null}
      </Card>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          relay.flush();
        }}
      >
        <Card title="Свой ретранслятор" icon="link" actions={<RelayBadge relay={status?.relay ?? null} />}>
          <p class="muted">Постоянный доступ через ваш сервер-ретранслятор. Заполните все три поля.</p>
          <Field label="Адрес ретранслятора" state={state('relay_url')}>
            <input value={draft.relay_url} placeholder="wss://relay.example.com" inputMode="url" onInput={(e) => set({ relay_url: e.currentTarget.value }, 'pause')} {...leave} />
          </Field>
          <div class="field-grid">
            <Field label="Идентификатор ПК" state={state('relay_id')}>
              <input value={draft.relay_id} onInput={(e) => set({ relay_id: e.currentTarget.value }, 'pause')} {...leave} />
            </Field>
            <Field label="Ключ" hint={keySet ? 'Ключ сохранён. Введите новый, чтобы заменить.' : undefined} state={state('relay_key')}>
              <input type="password" autocomplete="off" value={draft.relay_key} placeholder={keySet ? '•••' : ''} onInput={(e) => set({ relay_key: e.currentTarget.value }, 'leave')} {...leave} />
            </Field>
          </div>
          {status?.relay?.error ? <p class="error-text">{status.relay.error}</p> : null}
        </Card>
      </form>
    </div>
  );
}

// The listening address as the program takes it, with the port checked first.
function serverPatch(changed: Record<string, string>): Record<string, unknown> | string {
  const server: Record<string, unknown> = {};
  if ('pc_name' in changed) server.pc_name = changed.pc_name.trim();
  if ('host' in changed) server.host = changed.host.trim() || '0.0.0.0';
  if ('port' in changed) {
    const port = Number(changed.port);
    if (!Number.isInteger(port) || port < 1 || port > 65535) return 'Порт — целое число от 1 до 65535';
    server.port = port;
  }
  return { server };
}

function ServerSettings({ config }: { config: Config }) {
  const note = useStore((s) => s.configNote);
  const { draft, set, state, leave } = useAutosave(
    { pc_name: config.server.pc_name ?? '', host: config.server.host ?? '0.0.0.0', port: String(config.server.port ?? '') },
    serverPatch,
  );
  const [shown, setShown] = useState(false);
  const [regenerating, setRegenerating] = useState(false);
  const [confirm, confirmView] = useConfirm();
  const token = config.server.token;
  // The page itself shows whether the program still listens on another port than the stored one.
  const servedPort = location.port && /^[\d.]+$|^localhost$/.test(location.hostname) ? Number(location.port) : null;
  const restartNeeded = !!note || (servedPort !== null && servedPort !== Number(config.server.port));

  const regenerate = async () => {
    if (!(await confirm('Сменить токен? Телефоны и браузеры, подключённые по старому токену, придётся подключить заново.', 'Сменить токен'))) return;
    setRegenerating(true);
    try {
      const reply = await connection.request({ type: 'token.regenerate' });
      saveToken(reply.token);
      toast('Токен изменён. Подключите телефоны заново через QR-код.', 'ok');
    } catch (error) {
      toast((error as Error).message, 'error');
    }
    setRegenerating(false);
  };

  return (
    <div class="form">
      <Card title="Сервер" icon="screen">
        <Field label="Имя компьютера" hint="Показывается на телефоне и в QR-коде" state={state('pc_name')}>
          <input value={draft.pc_name} onInput={(e) => set({ pc_name: e.currentTarget.value }, 'pause')} {...leave} />
        </Field>
        <div class="field-grid">
          <Field label="Адрес прослушивания" hint="0.0.0.0 — все сети, 127.0.0.1 — только этот ПК" state={state('host')}>
            <input value={draft.host} onInput={(e) => set({ host: e.currentTarget.value }, 'pause')} {...leave} />
          </Field>
          <Field label="Порт" state={state('port')}>
            <input type="number" min={1} max={65535} inputMode="numeric" value={draft.port} onInput={(e) => set({ port: e.currentTarget.value }, 'pause')} {...leave} />
          </Field>
        </div>
        <p class={restartNeeded ? 'banner banner-warn' : 'muted small'}>
          <Icon name="restart" size={16} /> {restartNeeded ? note || 'Порт изменится после перезапуска программы.' : 'Адрес и порт вступают в силу после перезапуска программы.'}
        </p>
      </Card>
      <Card title="Токен доступа" icon="key">
        <p class="muted">Токен открывает доступ к компьютеру. Он входит в QR-коды и ссылки для телефона.</p>
        <div class="address">
          <code class="token">{shown ? token : '•'.repeat(Math.min(token.length, 32))}</code>
          <IconButton icon={shown ? 'x' : 'key'} label={shown ? 'Скрыть' : 'Показать'} onClick={() => setShown(!shown)} />
          <CopyButton text={token} />
        </div>
        <div class="form-actions">
          <Button tone="danger" icon="restart" busy={regenerating} onClick={regenerate}>
            Сменить токен
          </Button>
        </div>
      </Card>
      {confirmView}
    </div>
  );
}

function ProgramSettings({ config }: { config: Config }) {
  const status = useStore((s) => s.status);
  const windows = useWindows();
  const [firewallBusy, setFirewallBusy] = useState(false);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const setUi = (patch: Record<string, boolean>) => saveConfig({ ui: patch });
  const system = windows ? 'Windows' : 'системой';
  return (
    <div class="form">
      <Card title="Интерфейс" icon="sliders">
        <Toggle checked={config.ui.open_window_on_start !== false} onChange={(v) => setUi({ open_window_on_start: v })} label="Открывать окно при запуске" />
        <Toggle checked={config.ui.notify !== false} onChange={(v) => setUi({ notify: v })} label="Уведомления" hint={windows ? 'Показывать уведомления Windows' : 'Показывать уведомления рабочего стола'} />
        <Toggle
          checked={!!config.ui.autostart}
          disabled={autostartBusy}
          onChange={async (v) => {
            setAutostartBusy(true);
            await connection.command({ type: 'autostart', enabled: v }).then(
              () => toast(v ? `Программа будет запускаться вместе с ${system}` : 'Автозапуск выключен', 'ok'),
              (e) => toast(e.message, 'error'),
            );
            setAutostartBusy(false);
          }}
          label={`Запускать вместе с ${system}`}
        />
      </Card>
      {/* The program knows no firewall to set on this system: nothing to offer. */}
      {status?.firewall === null || status?.firewall === undefined ? null : (
        <Card title="Брандмауэр" icon="shield" actions={status.firewall ? <Badge tone="ok">разрешено</Badge> : <Badge tone="warn">нет правила</Badge>}>
          <p class="muted">Чтобы телефон в локальной сети мог подключиться, брандмауэр должен пропускать порт {config.server.port}.</p>
          <div class="form-actions">
            <Button
              icon="shield"
              busy={firewallBusy}
              onClick={async () => {
                setFirewallBusy(true);
                try {
                  const reply = await connection.request({ type: 'firewall.allow' });
                  if (reply.ok) toast('Правило брандмауэра добавлено', 'ok');
                  else toast('Правило брандмауэра не добавлено: запрос прав администратора отклонён, или netsh не смог его записать', 'error');
                } catch (error) {
                  toast((error as Error).message, 'error');
                }
                setFirewallBusy(false);
              }}
            >
              Разрешить в брандмауэре
            </Button>
          </div>
        </Card>
      )}
    </div>
  );
}

const TABS: { id: string; title: string; icon: IconName }[] = [
  { id: 'model', title: 'Модель', icon: 'spark' },
  { id: 'agent', title: 'Агент', icon: 'cpu' },
  { id: 'access', title: 'Доступ', icon: 'globe' },
  { id: 'server', title: 'Сервер', icon: 'screen' },
  { id: 'program', title: 'Программа', icon: 'sliders' },
  { id: 'mcp', title: 'MCP', icon: 'link' },
];

export function SettingsView() {
  const config = useStore((s) => s.config);
  const [tab, setTab] = useState(() => sessionStorage.getItem('velmora.settings-tab') ?? 'model');
  if (!config) return null;
  const choose = (id: string) => {
    setTab(id);
    sessionStorage.setItem('velmora.settings-tab', id);
  };
  return (
    <div class="page settings-page">
      <div class="page-head">
        <h1>Настройки</h1>
      </div>
      <div class="tabs" role="tablist" aria-label="Разделы настроек">
        {TABS.map((t) => (
          <button type="button" key={t.id} role="tab" aria-selected={tab === t.id} class={'tab' + (tab === t.id ? ' on' : '')} onClick={() => choose(t.id)}>
            <Icon name={t.icon} size={16} />
            {t.title}
          </button>
        ))}
      </div>
      <div role="tabpanel">
        {tab === 'model' ? <ProviderSettings config={config} /> : null}
        {tab === 'agent' ? <AgentSettings config={config} /> : null}
        {tab === 'access' ? <AccessSettings config={config} /> : null}
        {tab === 'server' ? <ServerSettings config={config} /> : null}
        {tab === 'program' ? <ProgramSettings config={config} /> : null}
        {tab === 'mcp' ? <McpSettings config={config} /> : null}
      </div>
    </div>
  );
}
