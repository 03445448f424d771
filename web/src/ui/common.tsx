// Small building blocks shared by the screens.
import type { ComponentChildren, JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { dismissToast, toast, useStore } from '../state';
import { Icon, type IconName } from './icons';

export function Spinner({ size = 16 }: { size?: number }) {
  return <span class="spinner" style={{ width: size, height: size }} role="status" aria-label="Загрузка" />;
}

type ButtonProps = JSX.HTMLAttributes<HTMLButtonElement> & {
  icon?: IconName;
  tone?: 'primary' | 'danger' | 'ghost' | 'plain' | 'ok';
  busy?: boolean;
  disabled?: boolean;
  type?: 'button' | 'submit';
};

export function Button({ icon, tone = 'plain', busy, children, class: className, type = 'button', ...rest }: ButtonProps) {
  return (
    <button type={type} class={`btn btn-${tone}${className ? ' ' + className : ''}`} {...rest} disabled={rest.disabled || busy}>
      {busy ? <Spinner size={14} /> : icon ? <Icon name={icon} size={18} /> : null}
      {children ? <span>{children}</span> : null}
    </button>
  );
}

export function IconButton({ icon, label, class: className, ...rest }: JSX.HTMLAttributes<HTMLButtonElement> & { icon: IconName; label: string; disabled?: boolean }) {
  return (
    <button type="button" class={'icon-btn' + (className ? ' ' + className : '')} aria-label={label} title={label} {...rest}>
      <Icon name={icon} />
    </button>
  );
}

export function Toggle({ checked, onChange, label, hint, disabled }: { checked: boolean; onChange(v: boolean): void; label: string; hint?: string; disabled?: boolean }) {
  return (
    <label class={'toggle' + (disabled ? ' disabled' : '')}>
      <span class="toggle-text">
        <span>{label}</span>
        {hint ? <small>{hint}</small> : null}
      </span>
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span class="toggle-track" aria-hidden="true">
        <span class="toggle-thumb" />
      </span>
    </label>
  );
}

// How saving a value went: saving, saved a moment ago, or the reason it was refused.
export type SaveState = { saving?: boolean; saved?: boolean; error?: string };

export function SaveNote({ state }: { state?: SaveState }) {
  if (state?.saving) return <Spinner size={12} />;
  if (!state?.saved) return null;
  return (
    <span class="save-note" role="status">
      <Icon name="check" size={14} /> Сохранено
    </span>
  );
}

export function Field({ label, hint, children, state }: { label: string; hint?: ComponentChildren; children: ComponentChildren; state?: SaveState }) {
  return (
    <label class={'field' + (state?.error ? ' field-refused' : '')}>
      <span class="field-label">
        {label}
        <SaveNote state={state} />
      </span>
      {children}
      {state?.error ? (
        <span class="field-error" role="alert">
          {state.error}
        </span>
      ) : null}
      {hint ? <span class="field-hint">{hint}</span> : null}
    </label>
  );
}

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Pages on plain http outside localhost have no clipboard API: fall back to a hidden text field.
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
  toast('Скопировано', 'ok');
}

export function CopyButton({ text, label = 'Копировать' }: { text: string; label?: string }) {
  return <IconButton icon="copy" label={label} onClick={() => copyText(text)} />;
}

export function Card({ title, icon, children, actions, class: className }: { title?: string; icon?: IconName; children: ComponentChildren; actions?: ComponentChildren; class?: string }) {
  return (
    <section class={'card' + (className ? ' ' + className : '')}>
      {title ? (
        <header class="card-head">
          {icon ? <Icon name={icon} /> : null}
          <h2>{title}</h2>
          {actions ? <div class="card-actions">{actions}</div> : null}
        </header>
      ) : null}
      {children}
    </section>
  );
}

export function Badge({ tone = 'muted', children }: { tone?: 'ok' | 'warn' | 'danger' | 'muted' | 'accent'; children: ComponentChildren }) {
  return <span class={`badge badge-${tone}`}>{children}</span>;
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The open dialogs, the newest last: only that one answers the keyboard.
const openDialogs: object[] = [];

// A dialog takes the keyboard focus when it opens (its [data-autofocus] control, else its first one)
// and keeps it: Tab goes round its own controls, Escape calls `onEscape`; when it closes, the focus goes
// back where it was.
export function useDialogFocus<T extends HTMLElement>(onEscape: () => void) {
  const ref = useRef<T>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // Before the first paint, so that no key pressed meanwhile goes to the page behind.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const me = {};
    openDialogs.push(me);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const controls = () => [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)];
    (dialog.querySelector<HTMLElement>('[data-autofocus]') ?? controls()[0] ?? dialog).focus();
    const onKey = (e: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== me) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        escape.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const list = controls();
      const at = list.indexOf(document.activeElement as HTMLElement);
      e.preventDefault();
      if (!list.length) return;
      const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? list.length - 1 : 1)) % list.length;
      list[next].focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      openDialogs.splice(openDialogs.indexOf(me), 1);
      if (before?.isConnected) before.focus();
    };
  }, []);
  return ref;
}

export function Modal({ title, onClose, children, wide }: { title: string; onClose(): void; children: ComponentChildren; wide?: boolean }) {
  const ref = useDialogFocus<HTMLDivElement>(onClose);
  return (
    <div class="modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} tabIndex={-1} class={'modal' + (wide ? ' modal-wide' : '')} role="dialog" aria-modal="true" aria-label={title}>
        <header class="modal-head">
          <h2>{title}</h2>
          <IconButton icon="x" label="Закрыть" onClick={onClose} />
        </header>
        {children}
      </div>
    </div>
  );
}

// A confirmation asked inside the page (window.confirm is blocked in some embedded browsers).
export function useConfirm(): [(text: string, yes: string) => Promise<boolean>, ComponentChildren] {
  const [ask, setAsk] = useState<{ text: string; yes: string; done(v: boolean): void } | null>(null);
  const confirm = (text: string, yes: string) => new Promise<boolean>((done) => setAsk({ text, yes, done }));
  const close = (v: boolean) => {
    ask?.done(v);
    setAsk(null);
  };
  const view = ask ? (
    <Modal title="Подтверждение" onClose={() => close(false)}>
      <p class="confirm-text">{ask.text}</p>
      <div class="modal-actions">
        <Button onClick={() => close(false)} data-autofocus>
          Отмена
        </Button>
        <Button tone="danger" onClick={() => close(true)}>
          {ask.yes}
        </Button>
      </div>
    </Modal>
  ) : null;
  return [confirm, view];
}

export function Toasts() {
  const toasts = useStore((s) => s.toasts);
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} class={`toast toast-${t.tone}`} onClick={() => dismissToast(t.id)}>
          {t.text}
        </div>
      ))}
    </div>
  );
}

export function EmptyState({ icon, title, children }: { icon: IconName; title: string; children?: ComponentChildren }) {
  return (
    <div class="empty">
      <div class="empty-icon">
        <Icon name={icon} size={28} />
      </div>
      <h3>{title}</h3>
      {children}
    </div>
  );
}
