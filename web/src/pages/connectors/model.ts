// The connectors page's record of `list_connectors`, read leniently, and the
// rules for where a connector counts as attached.

export interface McpToolRow {
  id: string;
  name: string;
  available: boolean;
}

export interface ConnectorRow {
  id: string;
  name: string;
  desc: string;
  category: string;
  needsDir: boolean;
  /** Attached to Claude Code (the older single-tool answer). */
  installed: boolean;
  /** Tool id → attached there; null when the reply has no such map. */
  installedIn: Record<string, boolean> | null;
}

export interface ConnectorsReply {
  tools: McpToolRow[];
  connectors: ConnectorRow[];
}

/** The tools shown before a reply arrives and when a reply lists none. */
export const DEFAULT_TOOLS: readonly McpToolRow[] = [
  { id: "claude", name: "Claude Code", available: true },
  { id: "codex", name: "Codex", available: false },
  { id: "openclaw", name: "OpenClaw", available: false },
];

export const DEFAULT_TOOL_ID = "claude";

type Json = Record<string, unknown>;

function isObject(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

export function normalizeReply(raw: unknown): ConnectorsReply {
  const r: Json = isObject(raw) ? raw : {};
  const tools = Array.isArray(r.tools)
    ? r.tools
        .filter(isObject)
        .map((x) => ({ id: text(x.id), name: text(x.name) || text(x.id), available: x.available === true }))
        .filter((x) => x.id !== "")
    : [...DEFAULT_TOOLS];
  const connectors = (Array.isArray(r.connectors) ? r.connectors : [])
    .filter(isObject)
    .map((c) => {
      let installedIn: Record<string, boolean> | null = null;
      if (isObject(c.installed_in)) {
        installedIn = {};
        for (const [k, v] of Object.entries(c.installed_in)) installedIn[k] = v === true;
      }
      return {
        id: text(c.id),
        name: text(c.name) || text(c.id),
        desc: text(c.desc),
        category: text(c.category),
        needsDir: c.needs_dir === true,
        installed: c.installed === true,
        installedIn,
      };
    })
    .filter((c) => c.id !== "");
  return { tools, connectors };
}

/** Whether the connector is attached to the tool. */
export function enabledIn(c: ConnectorRow, toolId: string): boolean {
  if (c.installedIn !== null && Object.prototype.hasOwnProperty.call(c.installedIn, toolId)) {
    return c.installedIn[toolId] === true;
  }
  return toolId === "claude" && c.installed;
}

/** The selection after a reload: kept while that tool is available, else the first available one; unchanged when none is. */
export function pickTool(current: string, tools: readonly McpToolRow[]): string {
  if (tools.some((x) => x.id === current && x.available)) return current;
  return tools.find((x) => x.available)?.id ?? current;
}

/** The first other available tool the connector is attached to, when it is not attached to the selected one. */
export function attachedElsewhere(c: ConnectorRow, selected: string, tools: readonly McpToolRow[]): McpToolRow | null {
  if (enabledIn(c, selected)) return null;
  return tools.find((x) => x.id !== selected && x.available && enabledIn(c, x.id)) ?? null;
}
