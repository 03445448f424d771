// The owner taking the desktop from the agent: the button that takes and hands back control, the
// banner every page shows while the owner holds it, and on the screen page the offer to take it when
// the owner's own input meets a run of the agent.
import { useEffect, useState } from 'preact/hooks';
import { releaseControl, takeControl, useStore } from '../state';
import { Button } from './common';

const OFFER_MS = 8000;

function useAgentWorking(): boolean {
  return useStore((s) => Object.values(s.chats).some((c) => c.running));
}

// `screen`: the screen page's button, shown at all times and offering the take-over on direct input;
// elsewhere it shows while a run goes or while the owner holds control.
export function TakeoverButton({ screen = false }: { screen?: boolean }) {
  const control = useStore((s) => s.control);
  const online = useStore((s) => s.conn === 'online');
  const working = useAgentWorking();
  const offered = useInputOffer(screen && working && !!control && !control.owner);
  if (!control) return null; // a program that does not know control
  if (control.owner)
    return (
      <Button icon="restart" tone="primary" class="takeover-btn" aria-label="Вернуть управление агенту" disabled={!online} onClick={releaseControl}>
        Вернуть<span class="takeover-wide"> управление</span> агенту
      </Button>
    );
  if (!screen && !working) return null;
  return (
    <span class="takeover">
      <Button icon="pointer" class="takeover-btn" disabled={!online} onClick={takeControl}>
        Взять управление
      </Button>
      {offered ? (
        <span class="takeover-offer" role="status">
          Агент работает. Взять управление?
          <Button tone="primary" onClick={takeControl}>
            Взять
          </Button>
        </span>
      ) : null}
    </span>
  );
}

// Whether to offer the take-over now: the owner pressed or typed on the live picture (or its typing
// panel) while `active`. The input itself goes on as always; the offer goes after a while.
function useInputOffer(active: boolean): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!active) {
      setShown(false);
      return;
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    const seen = (e: Event) => {
      const target = e.target as Element | null;
      if (!target?.closest?.('.screen-canvas, .keyboard-panel')) return;
      setShown(true);
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => setShown(false), OFFER_MS);
    };
    // Capture, passive: seen before the picture's own handlers, never in their way.
    document.addEventListener('pointerdown', seen, { capture: true, passive: true });
    document.addEventListener('keydown', seen, { capture: true, passive: true });
    return () => {
      document.removeEventListener('pointerdown', seen, { capture: true });
      document.removeEventListener('keydown', seen, { capture: true });
      if (timer) clearTimeout(timer);
    };
  }, [active]);
  return shown;
}

// On every page while the owner holds control.
export function ControlBanner() {
  const control = useStore((s) => s.control);
  if (!control?.owner) return null;
  return (
    <div class="control-banner" role="status">
      <span>Управление у владельца{control.client ? ` (${control.client})` : ''}</span>
      <button type="button" class="link" onClick={releaseControl}>
        Вернуть агенту
      </button>
    </div>
  );
}
