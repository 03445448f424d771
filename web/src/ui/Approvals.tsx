// Pending approvals of every chat, shown over everything until answered: the tool, the reason, the
// arguments and two large buttons. The page title blinks and a phone vibrates when a new one comes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { argsText } from '../lib/format';
import { answerApproval, selectSession, useStore, type Approval } from '../state';
import { Button, useDialogFocus } from './common';
import { Icon } from './icons';

const BASE_TITLE = 'Velmora AI';

function useAttention(count: number) {
  const seen = useRef(0);
  useEffect(() => {
    if (count > seen.current) navigator.vibrate?.([180, 90, 180]);
    seen.current = count;
    if (!count) {
      document.title = BASE_TITLE;
      return;
    }
    let on = false;
    const timer = setInterval(() => {
      on = !on;
      document.title = on ? `⚠ Нужно подтверждение (${count})` : BASE_TITLE;
    }, 1000);
    return () => {
      clearInterval(timer);
      document.title = BASE_TITLE;
    };
  }, [count]);
}

export function Approvals() {
  const approvals = useStore((s) => s.approvals);
  const [hidden, setHidden] = useState<string | null>(null); // the approval the user put aside to look around
  useAttention(approvals.length);
  if (!approvals.length) return null;
  const a = approvals[0];
  if (hidden === a.id)
    return (
      <button type="button" class="approval-pill" onClick={() => setHidden(null)}>
        <Icon name="shield" size={18} /> Нужно подтверждение{approvals.length > 1 ? ` (${approvals.length})` : ''}
      </button>
    );
  return <ApprovalSheet key={a.id} approval={a} more={approvals.length - 1} onHide={() => setHidden(a.id)} />;
}

// The sheet holds the keyboard until answered or put aside (Escape puts it aside too).
function ApprovalSheet({ approval: a, more, onHide }: { approval: Approval; more: number; onHide(): void }) {
  const sessions = useStore((s) => s.sessions);
  const [busy, setBusy] = useState<string | null>(null);
  const ref = useDialogFocus<HTMLElement>(onHide);
  const chatTitle = sessions.find((s) => s.id === a.session)?.title;
  const answer = async (allow: boolean) => {
    setBusy(a.id + allow);
    await answerApproval(a.id, allow);
    setBusy(null);
  };
  return (
    <div class="approval-backdrop">
      <section ref={ref} tabIndex={-1} class="approval" role="alertdialog" aria-modal="true" aria-labelledby="approval-title" aria-describedby="approval-reason">
        <header class="approval-head">
          <span class="approval-badge">
            <Icon name="shield" size={22} />
          </span>
          <div>
            <h2 id="approval-title">Разрешить действие?</h2>
            <p class="approval-where">
              {chatTitle ? (
                <a
                  href="#chat"
                  onClick={() => {
                    selectSession(a.session);
                  }}
                >
                  {chatTitle}
                </a>
              ) : (
                'Агент'
              )}{' '}
              просит: <b>{a.title}</b>
            </p>
          </div>
          {more ? <span class="approval-more">ещё {more}</span> : null}
          <button type="button" class="approval-hide" aria-label="Свернуть" title="Свернуть, чтобы посмотреть экран или чат" onClick={onHide}>
            <Icon name="chevron" size={20} />
          </button>
        </header>
        <p class="approval-reason" id="approval-reason">
          {a.reason || 'Действие требует подтверждения'}
        </p>
        <pre class="approval-args" aria-label="Аргументы">{argsText(a.args)}</pre>
        <div class="approval-actions">
          <Button tone="danger" icon="x" busy={busy === a.id + 'false'} disabled={!!busy} onClick={() => answer(false)} data-autofocus>
            Отклонить
          </Button>
          <Button tone="ok" icon="check" busy={busy === a.id + 'true'} disabled={!!busy} onClick={() => answer(true)}>
            Разрешить
          </Button>
        </div>
      </section>
    </div>
  );
}
