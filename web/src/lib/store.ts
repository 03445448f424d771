// A small observable store: one immutable state object, updated by functions, read by components
// through `useStore(selector)`, which re-renders a component only when its selected value changes.
import { useEffect, useReducer, useRef } from 'preact/hooks';

export class Store<S> {
  private listeners = new Set<() => void>();
  constructor(private state: S) {}

  get(): S {
    return this.state;
  }

  set(update: Partial<S> | ((s: S) => Partial<S>)): void {
    const patch = typeof update === 'function' ? update(this.state) : update;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export function makeHook<S>(store: Store<S>) {
  return function useStore<T>(select: (s: S) => T): T {
    const [, rerender] = useReducer((n: number) => n + 1, 0);
    const selected = select(store.get());
    const last = useRef(selected);
    const selector = useRef(select);
    last.current = selected;
    selector.current = select;
    useEffect(() => {
      const check = () => {
        if (!Object.is(selector.current(store.get()), last.current)) rerender(0);
      };
      const unsubscribe = store.subscribe(check);
      check(); // a change between the render and this subscription
      return unsubscribe;
    }, []);
    return selected;
  };
}
