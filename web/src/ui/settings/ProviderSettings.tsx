// Model providers: which one the agent uses, and for each its key, endpoint and model, with the list of
// models the service offers and a test request.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Config, ProviderView } from '../../lib/protocol';
import { connection, saveConfig } from '../../state';
import { Badge, Button, Card, Field, useConfirm } from '../common';
import { Icon } from '../icons';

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
        <ul class="provider-list" role="listbox" aria-label="Провайдеры">
          {ids.map((id) => {
            const p = config.providers[id];
            return (
              <li key={id}>
                <button type="button" role="option" aria-selected={id === editing} class={'provider-row' + (id === editing ? ' selected' : '')} onClick={() => setEditing(id)}>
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

function ProviderEditor({ id, provider, active }: { id: string; provider: ProviderView; active: boolean }) {
  const [draft, setDraft] = useState(() => draftOf(provider));
  const [saving, setSaving] = useState(false);
  const [test, setTest] = useState<Test>({ busy: false });
  const [models, setModels] = useState<Models>({ busy: false });
  const [confirm, confirmView] = useConfirm();
  const stored = useRef(draftOf(provider));

  // Settings changed elsewhere replace the fields the user has not touched.
  useEffect(() => {
    const before = stored.current;
    const now = draftOf(provider);
    stored.current = now;
    setDraft((d) => ({
      key: d.key,
      base_url: d.base_url === before.base_url ? now.base_url : d.base_url,
      model: d.model === before.model ? now.model : d.model,
    }));
  }, [provider.base_url, provider.model]);

  const dirty = draft.key.trim() !== '' || draft.base_url !== (provider.base_url ?? '') || draft.model !== (provider.model ?? '');
  const suggestions = useMemo(() => [...new Set([...(provider.suggested_models ?? []), ...(models.list ?? [])])], [provider, models.list]);

  const patchOf = () => {
    const entry: Record<string, unknown> = { base_url: draft.base_url.trim(), model: draft.model.trim() };
    if (draft.key.trim()) entry.api_key = draft.key.trim();
    return { providers: { [id]: entry } };
  };

  const save = async () => {
    setSaving(true);
    if (await saveConfig(patchOf())) setDraft((d) => ({ ...d, key: '' }));
    setSaving(false);
  };

  const runTest = async () => {
    if (dirty && !(await saveConfig(patchOf()))) return;
    setDraft((d) => ({ ...d, key: '' }));
    setTest({ busy: true });
    try {
      const reply = await connection.request({ type: 'provider.test', provider: id }, 120_000);
      setTest({ busy: false, ok: reply.ok, text: reply.text || (reply.ok ? '' : 'Нет ответа за 90 секунд') });
    } catch (error) {
      setTest({ busy: false, ok: false, text: (error as Error).message });
    }
  };

  const loadModels = async () => {
    if (dirty && !(await saveConfig(patchOf()))) return;
    setDraft((d) => ({ ...d, key: '' }));
    setModels({ busy: true });
    try {
      const reply = await connection.request({ type: 'models.list', provider: id }, 120_000);
      setModels({ busy: false, list: reply.models ?? [], error: reply.error || undefined });
    } catch (error) {
      setModels({ busy: false, error: (error as Error).message });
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
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          save();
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
          >
            <div class="input-with-button">
              <input
                type="password"
                autocomplete="off"
                value={draft.key}
                placeholder={provider.has_key ? provider.api_key_hint : 'Вставьте ключ'}
                onInput={(e) => setDraft({ ...draft, key: e.currentTarget.value })}
              />
              {provider.has_key ? (
                <Button tone="ghost" icon="trash" onClick={clearKey}>
                  Удалить ключ
                </Button>
              ) : null}
            </div>
          </Field>
        )}
        <Field label="Адрес API" hint={provider.default_base_url ? `Пусто — ${provider.default_base_url}` : 'Например, http://127.0.0.1:8000/v1'}>
          <input value={draft.base_url} placeholder={provider.default_base_url || 'https://…/v1'} inputMode="url" onInput={(e) => setDraft({ ...draft, base_url: e.currentTarget.value })} />
        </Field>
        <Field label="Модель" hint={provider.model ? undefined : 'Пусто — модель по умолчанию этого провайдера'}>
          <div class="input-with-button">
            <input value={draft.model} list={`models-${id}`} placeholder={provider.suggested_models?.[0] ?? 'название модели'} onInput={(e) => setDraft({ ...draft, model: e.currentTarget.value })} />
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
              <button type="button" key={m} class={'chip' + (m === draft.model ? ' on' : '')} onClick={() => setDraft({ ...draft, model: m })}>
                {m}
              </button>
            ))}
          </div>
        ) : null}
        {models.error ? <p class="error-text">{models.error}</p> : null}
        {models.list && !models.error ? <p class="muted small">Сервис предлагает {models.list.length} моделей.</p> : null}
        <div class="form-actions">
          <Button tone="ghost" icon="bolt" busy={test.busy} onClick={runTest}>
            Проверить
          </Button>
          <Button type="submit" tone="primary" busy={saving} disabled={!dirty}>
            Сохранить
          </Button>
        </div>
        {test.text !== undefined && !test.busy ? (
          <div class={'test-result ' + (test.ok ? 'ok' : 'fail')} role="status">
            <Icon name={test.ok ? 'check' : 'x'} size={16} />
            <span>{test.ok ? `Модель ответила: ${test.text}` : test.text || 'Ошибка'}</span>
          </div>
        ) : null}
      </form>
      {confirmView}
    </Card>
  );
}
