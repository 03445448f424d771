// One tool call in the chat: title and state, its arguments, the approval when one is asked, then the
// result text, the pictures it produced and how long it took.
import { useState } from 'preact/hooks';
import type { ToolItem } from '../../lib/chat-model';
import { argsSummary, argsText, duration } from '../../lib/format';
import { apiUrl } from '../../lib/token';
import { agentName } from '../../lib/external';
import { answerApproval } from '../../state';
import { Badge, Button, Spinner } from '../common';
import { Icon } from '../icons';

type Props = { item: ToolItem; session: string; running: boolean; pending: boolean; onImage(url: string): void };

function state(item: ToolItem, running: boolean, pending: boolean) {
  if (item.result?.declined) return { tone: 'danger' as const, text: 'Отклонено' };
  if (item.result?.held) return { tone: 'warn' as const, text: 'Управление у владельца' };
  if (item.result?.isError) return { tone: 'danger' as const, text: 'Ошибка' };
  if (item.result) return { tone: 'ok' as const, text: 'Готово' };
  if (pending) return { tone: 'warn' as const, text: 'Ждёт подтверждения' };
  if (running) return { tone: 'accent' as const, text: 'Выполняется' };
  return { tone: 'muted' as const, text: 'Прервано' };
}

export function ToolCard({ item, session, running, pending, onImage }: Props) {
  const [open, setOpen] = useState(false);
  const [answering, setAnswering] = useState<boolean | null>(null);
  const st = state(item, running, pending);
  const summary = argsSummary(item.args);
  const result = item.result;
  const answer = async (allow: boolean) => {
    if (!item.approval) return;
    setAnswering(allow);
    await answerApproval(item.approval.id, allow);
    setAnswering(null);
  };
  return (
    <div class={`tool-card tool-${st.tone}${pending ? ' tool-pending' : ''}`} data-call={item.call}>
      <button type="button" class="tool-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span class="tool-icon">{!result && running && !pending ? <Spinner size={14} /> : <Icon name={pending ? 'shield' : 'terminal'} size={16} />}</span>
        <span class="tool-title">{item.title}</span>
        {item.external ? (
          <span class="tool-external" title={`Вызов внешнего агента ${agentName(item.external)} через MCP`}>
            MCP · {agentName(item.external)}
          </span>
        ) : null}
        {summary && !open ? <span class="tool-summary">{summary}</span> : <span class="tool-summary" />}
        {result?.ms !== undefined ? <span class="tool-ms">{duration(result.ms)}</span> : null}
        <Badge tone={st.tone}>{st.text}</Badge>
        <Icon name="chevron" size={16} class={'tool-chevron' + (open ? ' open' : '')} />
      </button>
      {pending && item.approval ? (
        <div class="tool-approval">
          <p>
            <Icon name="shield" size={16} /> {item.approval.reason || 'Действие требует подтверждения'}
          </p>
          <div class="tool-approval-actions">
            <Button tone="danger" icon="x" busy={answering === false} disabled={answering !== null} onClick={() => answer(false)}>
              Отклонить
            </Button>
            <Button tone="ok" icon="check" busy={answering === true} disabled={answering !== null} onClick={() => answer(true)}>
              Разрешить
            </Button>
          </div>
        </div>
      ) : null}
      {open ? (
        <div class="tool-body">
          <div class="tool-section-label">Аргументы · {item.name}</div>
          <pre class="tool-pre">{argsText(item.args) || '—'}</pre>
          {item.approval && !pending ? (
            <div class="tool-note">
              Подтверждение: {item.approval.allowed === true ? 'разрешено' : item.approval.allowed === false ? 'отклонено' : 'без ответа'}
              {item.approval.reason ? ` · ${item.approval.reason}` : ''}
            </div>
          ) : null}
          {result ? (
            <>
              <div class="tool-section-label">Результат</div>
              <pre class={'tool-pre' + (result.isError ? ' tool-pre-error' : '')}>{result.text || '(пусто)'}</pre>
            </>
          ) : null}
        </div>
      ) : result?.isError && !result.declined ? (
        <div class="tool-error-line">{result.text.split('\n')[0]}</div>
      ) : result?.held ? (
        <div class="tool-note">Не выполнено: ПК управляет владелец. Агент ждёт, пока управление не вернётся.</div>
      ) : null}
      {result?.images.length ? (
        <div class="tool-images">
          {result.images.map((iid) => {
            const url = apiUrl(`/api/image/${session}/${iid}`);
            return (
              <button type="button" key={iid} class="thumb" onClick={() => onImage(url)} aria-label="Открыть изображение">
                <img src={url} alt="Снимок, сделанный инструментом" loading="lazy" />
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
