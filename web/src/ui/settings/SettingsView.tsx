// Settings, in tabs: the model providers, the agent, internet access, the server, and the program itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Config } from '../../lib/protocol';
import { saveToken } from '../../lib/token';
import { connection, saveConfig, toast, useStore } from '../../state';
import { Badge, Button, Card, CopyButton, Field, IconButton, Toggle, useConfirm } from '../common';
import { Icon, type IconName } from '../icons';
import { RelayBadge, TunnelBadge } from '../StatusView';
import { McpSettings } from './McpSettings';
import { ProviderSettings } from './ProviderSettings';

type Values = Record<string, string | number | boolean>;

// A form over one settings section: fields the user has not touched follow changes made elsewhere.
function useDraft<T extends Values>(stored: T): [T, (patch: Partial<T>) => void, boolean, () => void] {
  const [draft, setDraft] = useState(stored);
  const base = useRef(stored);
  const key = JSON.stringify(stored);
  useEffect(() => {
    const before = base.current;
    base.current = stored;
    setDraft((d) => {
      const next = { ...d };
      for (const k of Object.keys(stored) as (keyof T)[]) if (d[k] === before[k]) next[k] = stored[k];
      return next;
    });
  }, [key]);
  const dirty = (Object.keys(stored) as (keyof T)[]).some((k) => String(draft[k]) !== String(stored[k]));
  return [draft, (patch) => setDraft((d) => ({ ...d, ...patch })), dirty, () => setDraft(stored)];
}

function SaveBar({ dirty, busy, onReset }: { dirty: boolean; busy: boolean; onReset(): void }) {
  return (
    <div class="form-actions">
      {dirty ? (
        <Button tone="ghost" onClick={onReset}>
          Отменить
        </Button>
      ) : null}
      <Button type="submit" tone="primary" busy={busy} disabled={!dirty}>
        Сохранить
      </Button>
    </div>
  );
}

function useSaving(): [boolean, (patch: Record<string, unknown>) => Promise<boolean>] {
  const [busy, setBusy] = useState(false);
  return [
    busy,
    async (patch) => {
      setBusy(true);
      const ok = await saveConfig(patch);
      setBusy(false);
      return ok;
    },
  ];
}

const SAFETY_MODES: { value: string; title: string; text: string }[] = [
  { value: 'strict', title: 'Строгий', text: 'Спрашивать обо всём, что меняет систему или файлы' },
  { value: 'ask', title: 'Обычный', text: 'Спрашивать только об опасных действиях (удаление, выключение…)' },
  { value: 'off', title: 'Без вопросов', text: 'Агент делает всё сам. Только если вы полностью доверяете модели' },
];

function number(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

function AgentSettings({ config }: { config: Config }) {
  const a = config.agent;
  const [draft, set, dirty, reset] = useDraft({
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
  });
  const [busy, save] = useSaving();
  const submit = () => {
    const whole = (v: string) => (v.trim() === '' ? 0 : Number(v));
    for (const [name, value] of [
      ['Предел шагов', draft.max_steps],
      ['Предел токенов', draft.max_tokens],
      ['Ширина скриншота', draft.screenshot_width],
      ['Скриншотов в запросе', draft.keep_screenshots],
      ['Возврат управления агенту', draft.control_idle_seconds],
    ] as const) {
      if (!Number.isInteger(whole(value)) || whole(value) < 0) {
        toast(`${name}: нужно целое число`, 'error');
        return;
      }
    }
    save({
      agent: {
        ...draft,
        max_steps: whole(draft.max_steps),
        max_tokens: whole(draft.max_tokens),
        screenshot_width: whole(draft.screenshot_width),
        // Empty is the default (3); 0 is a value of its own: every screenshot.
        keep_screenshots: draft.keep_screenshots.trim() === '' ? null : Number(draft.keep_screenshots),
        // Empty is the default (60 s); 0 is a value of its own: never by itself.
        control_idle_seconds: draft.control_idle_seconds.trim() === '' ? null : Number(draft.control_idle_seconds),
      },
    });
  };
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <Card title="Подтверждения" icon="shield">
        <div class="radio-cards" role="radiogroup" aria-label="Режим подтверждений">
          {SAFETY_MODES.map((m) => (
            <label key={m.value} class={'radio-card' + (draft.safety_mode === m.value ? ' on' : '')}>
              <input type="radio" name="safety_mode" value={m.value} checked={draft.safety_mode === m.value} onChange={() => set({ safety_mode: m.value })} />
              <b>{m.title}</b>
              <span>{m.text}</span>
            </label>
          ))}
        </div>
      </Card>
      <Card title="Работа агента" icon="cpu">
        <div class="field-grid">
          <Field label="Предел шагов" hint="Сколько раз подряд агент может обратиться к модели (0 — 60)">
            <input type="number" min={0} inputMode="numeric" value={draft.max_steps} onInput={(e) => set({ max_steps: e.currentTarget.value })} />
          </Field>
          <Field label="Предел токенов ответа" hint="0 — 8192">
            <input type="number" min={0} inputMode="numeric" value={draft.max_tokens} onInput={(e) => set({ max_tokens: e.currentTarget.value })} />
          </Field>
          <Field label="Ширина скриншота, px" hint="Снимки для модели уменьшаются до этой ширины (0 — 1280)">
            <input type="number" min={0} inputMode="numeric" value={draft.screenshot_width} onInput={(e) => set({ screenshot_width: e.currentTarget.value })} />
          </Field>
          <Field label="Скриншотов в запросе" hint="Сколько последних снимков видит модель; более старые заменяются пометкой (пусто — 3, 0 — все)">
            <input type="number" min={0} inputMode="numeric" value={draft.keep_screenshots} onInput={(e) => set({ keep_screenshots: e.currentTarget.value })} />
          </Field>
          <Field label="Возврат управления агенту, с" hint="Через сколько секунд без вашего ввода управление возвращается агенту (пусто — 60, 0 — только кнопкой)">
            <input type="number" min={0} max={3600} inputMode="numeric" value={draft.control_idle_seconds} onInput={(e) => set({ control_idle_seconds: e.currentTarget.value })} />
          </Field>
          <Field label="Язык ответов">
            <select value={draft.language} onChange={(e) => set({ language: e.currentTarget.value })}>
              <option value="ru">Русский</option>
              <option value="en">English</option>
              {!['ru', 'en'].includes(draft.language) ? <option value={draft.language}>{draft.language}</option> : null}
            </select>
          </Field>
          <Field label="Усилие рассуждений (Claude)" hint="Только для новых моделей Anthropic">
            <select value={draft.effort} onChange={(e) => set({ effort: e.currentTarget.value })}>
              <option value="">по умолчанию</option>
              <option value="low">низкое</option>
              <option value="medium">среднее</option>
              <option value="high">высокое</option>
              {!['', 'low', 'medium', 'high'].includes(draft.effort) ? <option value={draft.effort}>{draft.effort}</option> : null}
            </select>
          </Field>
        </div>
        <Toggle checked={draft.fallbacks} onChange={(v) => set({ fallbacks: v })} label="Запасные модели (Claude)" hint="При перегрузке сервис может ответить другой моделью" />
        <Field label="Дополнительные указания" hint="Добавляются к системной подсказке агента">
          <textarea rows={4} value={draft.extra_instructions} placeholder="Например: мои документы лежат в D:\Работа" onInput={(e) => set({ extra_instructions: e.currentTarget.value })} />
        </Field>
      </Card>
      <SaveBar dirty={dirty} busy={busy} onReset={reset} />
    </form>
  );
}

function AccessSettings({ config }: { config: Config }) {
  const status = useStore((s) => s.status);
  const [draft, set, dirty, reset] = useDraft({ relay_url: config.access.relay_url ?? '', relay_id: config.access.relay_id ?? '', relay_key: '' });
  const [busy, save] = useSaving();
  const [switching, setSwitching] = useState(false);
  const keySet = config.access.relay_key === '•••';
  const tunnel = status?.tunnel;
  const relayDirty = dirty && (draft.relay_url !== (config.access.relay_url ?? '') || draft.relay_id !== (config.access.relay_id ?? '') || draft.relay_key !== '');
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
          const patch: Record<string, string> = { relay_url: draft.relay_url.trim(), relay_id: draft.relay_id.trim() };
          if (draft.relay_key) patch.relay_key = draft.relay_key;
          save({ access: patch }).then((ok) => ok && set({ relay_key: '' }));
        }}
      >
        <Card title="Свой ретранслятор" icon="link" actions={<RelayBadge relay={status?.relay ?? null} />}>
          <p class="muted">Постоянный доступ через ваш сервер-ретранслятор. Заполните все три поля.</p>
          <Field label="Адрес ретранслятора">
            <input value={draft.relay_url} placeholder="wss://relay.example.com" inputMode="url" onInput={(e) => set({ relay_url: e.currentTarget.value })} />
          </Field>
          <div class="field-grid">
            <Field label="Идентификатор ПК">
              <input value={draft.relay_id} onInput={(e) => set({ relay_id: e.currentTarget.value })} />
            </Field>
            <Field label="Ключ" hint={keySet ? 'Ключ сохранён. Введите новый, чтобы заменить.' : undefined}>
              <input type="password" autocomplete="off" value={draft.relay_key} placeholder={keySet ? '•••' : ''} onInput={(e) => set({ relay_key: e.currentTarget.value })} />
            </Field>
          </div>
          {status?.relay?.error ? <p class="error-text">{status.relay.error}</p> : null}
          <SaveBar dirty={relayDirty} busy={busy} onReset={reset} />
        </Card>
      </form>
    </div>
  );
}

function ServerSettings({ config }: { config: Config }) {
  const note = useStore((s) => s.configNote);
  const [draft, set, dirty, reset] = useDraft({ pc_name: config.server.pc_name ?? '', host: config.server.host ?? '0.0.0.0', port: String(config.server.port ?? '') });
  const [busy, save] = useSaving();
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
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const port = Number(draft.port);
          if (!Number.isInteger(port) || port < 1 || port > 65535) {
            toast('Порт — целое число от 1 до 65535', 'error');
            return;
          }
          save({ server: { pc_name: draft.pc_name.trim(), host: draft.host.trim() || '0.0.0.0', port } });
        }}
      >
        <Card title="Сервер" icon="screen">
          <Field label="Имя компьютера" hint="Показывается на телефоне и в QR-коде">
            <input value={draft.pc_name} onInput={(e) => set({ pc_name: e.currentTarget.value })} />
          </Field>
          <div class="field-grid">
            <Field label="Адрес прослушивания" hint="0.0.0.0 — все сети, 127.0.0.1 — только этот ПК">
              <input value={draft.host} onInput={(e) => set({ host: e.currentTarget.value })} />
            </Field>
            <Field label="Порт">
              <input type="number" min={1} max={65535} inputMode="numeric" value={draft.port} onInput={(e) => set({ port: e.currentTarget.value })} />
            </Field>
          </div>
          <p class={restartNeeded ? 'banner banner-warn' : 'muted small'}>
            <Icon name="restart" size={16} /> {restartNeeded ? note || 'Порт изменится после перезапуска программы.' : 'Адрес и порт вступают в силу после перезапуска программы.'}
          </p>
          <SaveBar dirty={dirty} busy={busy} onReset={reset} />
        </Card>
      </form>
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
  const [firewallBusy, setFirewallBusy] = useState(false);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const setUi = (patch: Record<string, boolean>) => saveConfig({ ui: patch });
  return (
    <div class="form">
      <Card title="Интерфейс" icon="sliders">
        <Toggle checked={config.ui.open_window_on_start !== false} onChange={(v) => setUi({ open_window_on_start: v })} label="Открывать окно при запуске" />
        <Toggle checked={config.ui.notify !== false} onChange={(v) => setUi({ notify: v })} label="Уведомления" hint="Показывать уведомления Windows" />
        <Toggle
          checked={!!config.ui.autostart}
          disabled={autostartBusy}
          onChange={async (v) => {
            setAutostartBusy(true);
            await connection.command({ type: 'autostart', enabled: v }).then(
              () => toast(v ? 'Программа будет запускаться вместе с Windows' : 'Автозапуск выключен', 'ok'),
              (e) => toast(e.message, 'error'),
            );
            setAutostartBusy(false);
          }}
          label="Запускать вместе с Windows"
        />
      </Card>
      <Card title="Брандмауэр" icon="shield" actions={status?.firewall === true ? <Badge tone="ok">разрешено</Badge> : status?.firewall === false ? <Badge tone="warn">нет правила</Badge> : <Badge>неизвестно</Badge>}>
        <p class="muted">Чтобы телефон в локальной сети мог подключиться, брандмауэр должен пропускать порт {config.server.port}.</p>
        <div class="form-actions">
          <Button
            icon="shield"
            busy={firewallBusy}
            onClick={async () => {
              setFirewallBusy(true);
              try {
                const reply = await connection.request({ type: 'firewall.allow' });
                toast(reply.ok ? 'Правило брандмауэра добавлено' : 'Не удалось добавить правило брандмауэра', reply.ok ? 'ok' : 'error');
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
