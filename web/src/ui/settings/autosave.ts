// Settings that save themselves: a choice is stored as it is made, typed text after a pause or when the
// field is left, and whatever is still waiting when the form goes away (another page, another provider)
// or the page is closed. Each field tells its own outcome: saving, "Сохранено" for a moment, or why it
// was refused (by the form's own check or by the program); a refused value stays in the field.
import { useEffect, useRef, useState } from 'preact/hooks';
import { applyConfig } from '../../state';
import type { SaveState } from '../common';

export type Values = Record<string, string | number | boolean>;

// How a change is saved: at once, after a pause in typing, or only when the field is left (secrets,
// which empty themselves once stored, so that a half-typed key is never kept).
export type When = 'now' | 'pause' | 'leave';

const PAUSE_MS = 800;
const SAVED_MS = 2500;

export type Autosave<T extends Values> = {
  draft: T;
  set(patch: Partial<T>, when: When): void;
  // Saves what waits; true when nothing was refused.
  flush(): Promise<boolean>;
  state(key: keyof T): SaveState;
  // Handlers for a typed field: saves when it is left or Enter is pressed.
  leave: { onBlur(): void; onKeyDown(e: KeyboardEvent): void };
};

// `stored`: the section's values as the program has them. `patchOf`: the settings change for some of the
// draft's values, or a text that says why they cannot be saved.
// `secrets`: fields that empty themselves once stored.
export function useAutosave<T extends Values>(
  stored: T,
  patchOf: (changed: Partial<T>) => Record<string, unknown> | string,
  secrets: (keyof T)[] = [],
): Autosave<T> {
  const [draft, setDraft] = useState(stored);
  const [states, setStates] = useState<Partial<Record<keyof T, SaveState>>>({});
  const current = useRef(draft);
  const waiting = useRef(new Set<keyof T>());
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const base = useRef(stored);
  const live = useRef(true);
  const makePatch = useRef(patchOf);
  makePatch.current = patchOf;

  // Values changed elsewhere replace those the user has not touched.
  const key = JSON.stringify(stored);
  useEffect(() => {
    const before = base.current;
    base.current = stored;
    setDraft((d) => {
      const next = { ...d };
      for (const k of Object.keys(stored) as (keyof T)[]) if (d[k] === before[k] && !waiting.current.has(k)) next[k] = stored[k];
      current.current = next;
      return next;
    });
  }, [key]);

  const mark = (keys: (keyof T)[], state: SaveState) => {
    if (live.current) setStates((s) => ({ ...s, ...Object.fromEntries(keys.map((k) => [k, state])) }));
  };

  // "Сохранено" goes after a moment; a newer outcome of the field stays.
  const unmarkSaved = (keys: (keyof T)[]) => {
    if (!live.current) return;
    setStates((s) => {
      const next = { ...s };
      for (const k of keys) if (next[k]?.saved) delete next[k];
      return next;
    });
  };

  // Saves what waits now; null when nothing did.
  const save = async (): Promise<boolean | null> => {
    const keys = [...waiting.current];
    waiting.current.clear();
    if (!keys.length) return null;
    const changed = Object.fromEntries(keys.map((k) => [k, current.current[k]])) as Partial<T>;
    const patch = makePatch.current(changed);
    if (typeof patch === 'string') {
      mark(keys, { error: patch });
      return false;
    }
    mark(keys, { saving: true });
    const refusal = await applyConfig(patch);
    mark(keys, refusal ? { error: refusal } : { saved: true });
    const emptied = keys.filter((k) => secrets.includes(k) && !waiting.current.has(k));
    if (!refusal && emptied.length && live.current) {
      const next = { ...current.current, ...Object.fromEntries(emptied.map((k) => [k, base.current[k]])) };
      current.current = next;
      setDraft(next);
    }
    if (!refusal) setTimeout(() => unmarkSaved(keys), SAVED_MS);
    return !refusal;
  };
  // Saves go one after the other, and a flush ends after those before it: what a field left a moment
  // ago is stored before a test of the provider starts.
  const queue = useRef<Promise<boolean>>(Promise.resolve(true));
  const flush = (): Promise<boolean> => {
    clearTimeout(timer.current);
    const run = queue.current.then(async (earlier) => (await save()) ?? earlier);
    queue.current = run;
    return run;
  };
  const flushRef = useRef(flush);
  flushRef.current = flush;

  // Nothing typed is lost: what waits goes when the form goes or the page is closed.
  useEffect(() => {
    const onHide = () => flushRef.current();
    addEventListener('pagehide', onHide);
    return () => {
      removeEventListener('pagehide', onHide);
      live.current = false;
      flushRef.current();
    };
  }, []);

  const set = (patch: Partial<T>, when: When) => {
    const next = { ...current.current, ...patch };
    current.current = next;
    setDraft(next);
    for (const k of Object.keys(patch) as (keyof T)[]) waiting.current.add(k);
    clearTimeout(timer.current);
    if (when === 'now') flush();
    else if (when === 'pause') timer.current = setTimeout(flush, PAUSE_MS);
  };

  return {
    draft,
    set,
    flush,
    state: (k) => states[k] ?? {},
    leave: {
      onBlur: () => flush(),
      onKeyDown: (e) => {
        if (e.key === 'Enter' && !(e.target instanceof HTMLTextAreaElement)) {
          e.preventDefault();
          flush();
        }
      },
    },
  };
}
