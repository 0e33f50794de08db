// A store that lives for the whole run of the page (outside any component),
// so a generation keeps going and shows again after the user leaves its page
// and comes back. Mounted pages subscribe a re-render callback.
import { useEffect, useReducer } from "react";

export interface Store<S> {
  get(): S;
  /** Merges a change and notifies every subscriber. */
  set(change: Partial<S>): void;
  subscribe(callback: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const subscribers = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      state = { ...state, ...change };
      for (const callback of [...subscribers]) callback();
    },
    subscribe(callback) {
      subscribers.add(callback);
      return () => subscribers.delete(callback);
    },
  };
}

/** The store's state, re-rendering the component after every change while it is mounted. */
export function useStore<S>(store: Store<S>): S {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => store.subscribe(rerender), [store]);
  return store.get();
}
