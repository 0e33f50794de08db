// The page's local storage, the one place that reads and writes it. Storage
// that cannot be read or written (no quota left, storage turned off) leaves
// the defaults in effect: a value that cannot be stored lasts for this page
// life only, and nothing here ever throws.

export function readText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Kept for this page life only.
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing stored to remove.
  }
}

/** Flags are stored as "1" and "0"; only "1" counts as set. */
export function readFlag(key: string): boolean {
  return readText(key) === "1";
}

export function writeFlag(key: string, on: boolean): void {
  writeText(key, on ? "1" : "0");
}

/** The stored JSON value, or undefined when missing or unreadable. */
export function readJson(key: string): unknown {
  const raw = readText(key);
  if (raw == null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

/** A stored JSON array, or empty when missing or unreadable. */
export function readArray<T>(key: string): T[] {
  const value = readJson(key);
  return Array.isArray(value) ? (value as T[]) : [];
}

/** Every stored key (none when storage cannot be read). */
export function storedKeys(): string[] {
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k != null) keys.push(k);
    }
    return keys;
  } catch {
    return [];
  }
}
