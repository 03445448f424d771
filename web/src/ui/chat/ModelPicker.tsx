// The model of the active provider, chosen in the chat's header: the service's list or a typed name,
// saved to the settings at once.
import { useEffect, useRef, useState } from 'preact/hooks';
import { connection, saveConfig, useStore } from '../../state';
import { Spinner } from '../common';
import { Icon } from '../icons';

export function ModelPicker() {
  const config = useStore((s) => s.config);
  const status = useStore((s) => s.status);
  const [open, setOpen] = useState(false);
  const [models, setModels] = useState<{ busy: boolean; list: string[]; error?: string }>({ busy: false, list: [] });
  const [typed, setTyped] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const pid = config?.active_provider ?? '';
  const provider = config?.providers[pid];
  const current = provider?.model || status?.model || '';

  useEffect(() => {
    if (!open) return;
    setModels((m) => ({ ...m, busy: true, error: undefined }));
    connection
      .request({ type: 'models.list', provider: pid }, 120_000)
      .then((reply) => setModels({ busy: false, list: reply.models ?? [], error: reply.error || undefined }))
      .catch((error: Error) => setModels({ busy: false, list: [], error: error.message }));
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    const onDown = (e: PointerEvent) => box.current && !box.current.contains(e.target as Node) && setOpen(false);
    addEventListener('keydown', onKey);
    addEventListener('pointerdown', onDown);
    return () => {
      removeEventListener('keydown', onKey);
      removeEventListener('pointerdown', onDown);
    };
  }, [open, pid]);

  if (!config || !provider) return null;

  const choose = async (model: string) => {
    const name = model.trim();
    if (!name) return;
    setOpen(false);
    if (name !== current) await saveConfig({ providers: { [pid]: { model: name } } });
  };

  const names = [...new Set([...(current ? [current] : []), ...models.list, ...(provider.suggested_models ?? [])])];

  const shown = `${status?.provider ?? provider.title} · ${current || 'модель не выбрана'}`;
  return (
    <div class="model-picker" ref={box}>
      {/* The name read out starts with the text shown, so that a spoken command finds the button. */}
      <button type="button" class="model-button" aria-haspopup="dialog" aria-expanded={open} aria-label={`${shown} — выбрать модель`} onClick={() => {
          setTyped('');
          setOpen(!open);
        }}>
        <span class="model-name">{shown}</span>
        <Icon name="chevron" size={14} />
      </button>
      {open ? (
        <div class="model-menu" role="dialog" aria-label="Выбор модели">
          <form
            class="model-typed"
            onSubmit={(e) => {
              e.preventDefault();
              choose(typed);
            }}
          >
            <input value={typed} placeholder="Другая модель: название" aria-label="Название модели" onInput={(e) => setTyped(e.currentTarget.value)} />
            <button type="submit" class="btn btn-primary" disabled={!typed.trim()}>
              Выбрать
            </button>
          </form>
          {models.busy ? (
            <div class="model-wait">
              <Spinner size={14} /> Загружаю список…
            </div>
          ) : null}
          {models.error ? <p class="model-error">{models.error}</p> : null}
          <ul class="model-list" aria-label="Модели">
            {names
              .filter((m) => m.toLowerCase().includes(typed.trim().toLowerCase()))
              .map((m) => (
                <li key={m}>
                  <button type="button" class={'model-option' + (m === current ? ' on' : '')} aria-current={m === current ? 'true' : undefined} onClick={() => choose(m)}>
                    {m}
                    {m === current ? <Icon name="check" size={14} /> : null}
                  </button>
                </li>
              ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
