// Model providers: which one the agent uses, and for each its key, endpoint and model, with the list of
// models the service offers and a test request.
import { useMemo, useState } from 'preact/hooks';
import type { Config, ProviderView } from '../../lib/protocol';
import { counted } from '../../lib/format';
import { connection, saveConfig, store } from '../../state';
import { Badge, Button, Card, Field, useConfirm } from '../common';
import { Icon } from '../icons';
import { useAutosave } from './autosave';

type Draft = { key: string; base_url: string; model: string };
type Test = { busy: boolean; ok?: boolean; text?: string };
type Models = { busy: boolean; list?: string[]; error?: string };

function draftOf(p: ProviderView): Draft {
  return { key: '', base_url: p.base_url ?? '', model: p.model ?? '' };
}

export function ProviderSettings({ config }: { config: Config }) {
  const [editing, setEditing] = useState(config.active_provider);
  const provider = config.providers[editing] ?? config.providers[config.active_provider];
  const ids = Object.keys(config.providers);
  return (
    <div class="providers">
      <Card title="Провайдер" icon="spark" class="provider-list-card">
        <select class="provider-select" aria-label="Провайдер" value={editing} onChange={(e) => setEditing(e.currentTarget.value)}>
          {ids.map((id) => (
            <option key={id} value={id}>
              {config.providers[id].title}
              {id === config.active_provider ? ' — активен' : ''}
            </option>
          ))}
        </select>
        <ul class="provider-list" aria-label="Провайдеры">
          {ids.map((id) => {
            const p = config.providers[id];
            return (
              <li key={id}>
                <button type="button" aria-current={id === editing ? 'true' : undefined} class={'provider-row' + (id === editing ? ' selected' : '')} onClick={() => setEditing(id)}>
                  <span class="provider-name">{p.title}</span>
                  <span class="provider-badges">
                    {id === config.active_provider ? <Badge tone="accent">активен</Badge> : null}
                    {p.has_key ? <Badge tone="ok">ключ</Badge> : p.no_key ? <Badge>без ключа</Badge> : null}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      </Card>
      {provider ? <ProviderEditor key={editing} id={editing} provider={provider} active={editing === config.active_provider} /> : null}
    </div>
  );
}

// What a test or model list was made against: a result made against another address or key is stale.
function reachOf(p: ProviderView): string {
  return JSON.stringify([p.base_url ?? '', p.api_key_hint ?? '', !!p.has_key]);
}

function ProviderEditor({ id, provider, active }: { id: string; provider: ProviderView; active: boolean }) {
  const [test, setTest] = useState<Test & { reach?: string; model?: string }>({ busy: false });
  const [models, setModels] = useState<Models & { reach?: string }>({ busy: false });
  const [confirm, confirmView] = useConfirm();
  const form = useAutosave(
    draftOf(provider),
    (changed) => {
      const entry: Record<string, unknown> = {};
      if (changed.base_url !== undefined) entry.base_url = changed.base_url.trim();
      if (changed.model !== undefined) entry.model = changed.model.trim();
      if (changed.key !== undefined && changed.key.trim()) entry.api_key = changed.key.trim();
      return { providers: { [id]: entry } };
    },
    ['key'],
  );
  const { draft, set, state, leave, flush } = form;
  const reach = reachOf(provider);
  const suggestions = useMemo(() => [...new Set([...(provider.suggested_models ?? []), ...(models.list ?? [])])], [provider, models.list]);
  const shownModels: Models = models.reach === reach ? models : { busy: models.busy };
  const shownTest: Test = test.reach === reach && test.model === (provider.model ?? '') ? test : { busy: test.busy };

  const runTest = async () => {
    if (!(await flush())) return;
    const at = { reach: reachOf(store.get().config?.providers[id] ?? provider), model: store.get().config?.providers[id]?.model ?? '' };
    setTest({ busy: true, ...at });
    try {
      const reply = await connection.request({ type: 'provider.test', provider: id }, 120_000);
      setTest({ busy: false, ok: reply.ok, text: reply.text || (reply.ok ? '' : 'Нет ответа за 90 секунд'), ...at });
    } catch (error) {
      setTest({ busy: false, ok: false, text: (error as Error).message, ...at });
    }
  };

  const loadModels = async () => {
    if (!(await flush())) return;
    const at = reachOf(store.get().config?.providers[id] ?? provider);
    setModels({ busy: true, reach: at });
    try {
      const reply = await connection.request({ type: 'models.list', provider: id }, 120_000);
      setModels({ busy: false, list: reply.models ?? [], error: reply.error || undefined, reach: at });
    } catch (error) {
      setModels({ busy: false, error: (error as Error).message, reach: at });
    }
  };

  const clearKey = async () => {
    if (!(await confirm(`Удалить сохранённый ключ «${provider.title}»?`, 'Удалить ключ'))) return;
    await saveConfig({ providers: { [id]: { clear_key: true } } });
  };

  const makeActive = () => saveConfig({ active_provider: id });

  return (
    <Card
      title={provider.title}
      icon="key"
      class="provider-editor"
      actions={active ? <Badge tone="accent">используется агентом</Badge> : <Button tone="primary" onClick={makeActive}>Сделать активным</Button>}
    >
      {/* A form, for the key field's sake (browsers look for passwords in forms); Enter saves. */}
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          flush();
        }}
      >
        {provider.no_key ? (
          <p class="muted">Локальный сервер: ключ не нужен.</p>
        ) : (
          <Field
            label="Ключ API"
            hint={
              <>
                {provider.has_key ? `Сохранён ключ ${provider.api_key_hint}. Введите новый, чтобы заменить.` : 'Ключ хранится на ПК в зашифрованном виде.'}
                {provider.key_url ? (
                  <>
                    {' '}
                    <a href={provider.key_url} target="_blank" rel="noopener noreferrer">
                      Где взять ключ
                    </a>
                  </>
                ) : null}
              </>
            }
            state={state('key')}
          >
            <div class="input-with-button">
              <input
                type="password"
                autocomplete="off"
                value={draft.key}
                placeholder={provider.has_key ? provider.api_key_hint : 'Вставьте ключ'}
                onInput={(e) => set({ key: e.currentTarget.value }, 'leave')}
                {...leave}
              />
              {provider.has_key ? (
                <Button tone="ghost" icon="trash" onClick={clearKey}>
                  Удалить ключ
                </Button>
              ) : null}
            </div>
          </Field>
        )}
        <Field label="Адрес API" hint={provider.default_base_url ? `Пусто — ${provider.default_base_url}` : 'Например, http://127.0.0.1:8000/v1'} state={state('base_url')}>
          <input value={draft.base_url} placeholder={provider.default_base_url || 'https://…/v1'} inputMode="url" onInput={(e) => set({ base_url: e.currentTarget.value }, 'pause')} {...leave} />
        </Field>
        <Field label="Модель" hint={provider.model ? undefined : 'Пусто — модель по умолчанию этого провайдера'} state={state('model')}>
          <div class="input-with-button">
            <input value={draft.model} list={`models-${id}`} placeholder={provider.suggested_models?.[0] ?? 'название модели'} onInput={(e) => set({ model: e.currentTarget.value }, 'pause')} {...leave} />
            <Button tone="ghost" icon="restart" busy={models.busy} onClick={loadModels}>
              Список моделей
            </Button>
          </div>
          <datalist id={`models-${id}`}>
            {suggestions.map((m) => (
              <option key={m} value={m} />
            ))}
          </datalist>
        </Field>
        {suggestions.length ? (
          <div class="chips" aria-label="Модели">
            {suggestions.slice(0, 40).map((m) => (
              <button type="button" key={m} class={'chip' + (m === draft.model ? ' on' : '')} onClick={() => set({ model: m }, 'now')}>
                {m}
              </button>
            ))}
          </div>
        ) : null}
        {shownModels.error ? <p class="error-text">{shownModels.error}</p> : null}
        {shownModels.list && !shownModels.error ? <p class="muted small">Сервис предлагает {counted(shownModels.list.length, ['модель', 'модели', 'моделей'])}.</p> : null}
        <div class="form-actions">
          <Button tone="ghost" icon="bolt" busy={test.busy} onClick={runTest}>
            Проверить
          </Button>
        </div>
        {shownTest.text !== undefined && !shownTest.busy ? (
          <div class={'test-result ' + (shownTest.ok ? 'ok' : 'fail')} role="status">
            <Icon name={shownTest.ok ? 'check' : 'x'} size={16} />
            <span>{shownTest.ok ? `Модель ответила: ${shownTest.text}` : shownTest.text || 'Ошибка'}</span>
          </div>
        ) : null}
      </form>
      {confirmView}
    </Card>
  );
}
