// The page's one way to keep state that outlives a component or is shared by
// several: a store holds a value, replaces it on every change and tells its
// subscribers; components read it through React's useSyncExternalStore, so
// every reader sees the same value in the same render.
import { useState, useSyncExternalStore } from "react";

export interface Store<S> {
  get(): S;
  /** Merges a change (or what the function gives for the current value) and notifies every subscriber. */
  set(change: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(callback: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const subscribers = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      const patch = typeof change === "function" ? change(state) : change;
      state = { ...state, ...patch };
      for (const callback of [...subscribers]) callback();
    },
    subscribe(callback) {
      subscribers.add(callback);
      return () => {
        subscribers.delete(callback);
      };
    },
  };
}

/** The store's value; the component renders again after every change while it is mounted. */
export function useStore<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.get);
}

/**
 * A store of one component's own, made on its first render: for a value its
 * handlers must read at once (a busy guard against a second click, a running
 * turn's items), so the handlers read `store.get()` and the render reads the
 * value, with no ref kept beside the state.
 */
export function useLocalStore<S extends object>(initial: () => S): [S, Store<S>] {
  const [store] = useState(() => createStore(initial()));
  return [useStore(store), store];
}
