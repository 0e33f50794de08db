// The online feed's file: a list of items, or an object whose `items` is that
// list. Only items with a title are kept; fields of the wrong type are dropped,
// and so are links that are no web address.

export interface FeedItem {
  title: string;
  tag?: string;
  summary?: string;
  date?: string;
  url?: string;
  slug?: string;
}

function text(value: unknown): string | undefined {
  if (typeof value === "string") return value || undefined;
  if (typeof value === "number") return String(value);
  return undefined;
}

/**
 * A link the system browser may open: http and https only. The feed comes from
 * outside the program; a file:, javascript: or custom-scheme address would
 * hand the opener something other than a web page.
 */
function webLink(value: unknown): string | undefined {
  const raw = text(value)?.trim();
  if (!raw) return undefined;
  try {
    const url = new URL(raw);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : undefined;
  } catch {
    return undefined;
  }
}

/** The feed's items, or null when the text is not JSON. */
export function parseFeed(raw: unknown): FeedItem[] | null {
  let data: unknown = raw;
  if (typeof raw === "string") {
    try {
      data = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  const list = Array.isArray(data)
    ? data
    : data !== null && typeof data === "object" && Array.isArray((data as { items?: unknown }).items)
      ? (data as { items: unknown[] }).items
      : [];
  const items: FeedItem[] = [];
  for (const entry of list) {
    if (entry === null || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    const title = text(e.title);
    if (!title) continue;
    items.push({ title, tag: text(e.tag), summary: text(e.summary), date: text(e.date), url: webLink(e.url), slug: text(e.slug) });
  }
  return items;
}
