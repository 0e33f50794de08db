// The identity page's record of `identity_status`, read leniently: a member of
// the wrong type is its empty default, and a status the back end could not
// build (a reply carrying `error`) is the not-ready status with empty lists.

export interface DiscoveryRow {
  id: string;
  label: string;
  path: string;
  linked: boolean;
  eligible: boolean;
  /** Why the tool cannot be linked; null when it can. */
  reason: string | null;
}

export interface SecretRow {
  name: string;
  configured: boolean;
}

/** The four fields the page edits. */
export interface IdentityFields {
  name: string;
  owner: string;
  role: string;
  notes: string;
}

export interface IdentityStatus {
  ready: boolean;
  blockers: string[];
  /** Where llms.txt lives; null when the status does not say. */
  llmsPath: string | null;
  discovery: DiscoveryRow[];
  linkedCount: number;
  identity: IdentityFields;
  secrets: SecretRow[];
  /** The back end's text when it could not read the status. */
  error: string | null;
}

/** The name the back end shows for an identity that has none. */
export const DEFAULT_NAME = "Kavio";

export const EMPTY_FIELDS: IdentityFields = { name: "", owner: "", role: "", notes: "" };

type Json = Record<string, unknown>;

function isObject(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

export function normalizeStatus(raw: unknown): IdentityStatus {
  const r: Json = isObject(raw) ? raw : {};
  const error = typeof r.error === "string" ? r.error : null;
  const identity: Json = isObject(r.identity) ? r.identity : {};
  const files: Json = isObject(r.files) ? r.files : {};
  const discovery = list(r.discovery)
    .filter(isObject)
    .map((d) => ({
      id: text(d.id),
      label: text(d.label) || text(d.id),
      path: text(d.path),
      linked: d.linked === true,
      eligible: d.eligible === true,
      reason: typeof d.reason === "string" && d.reason !== "" ? d.reason : null,
    }));
  const secrets = list(r.secrets)
    .filter(isObject)
    .map((s) => ({ name: text(s.name), configured: s.configured === true }))
    .filter((s) => s.name !== "");
  const linkedCount =
    typeof r.linked_count === "number" && Number.isFinite(r.linked_count)
      ? r.linked_count
      : discovery.filter((d) => d.linked).length;
  return {
    ready: error === null && r.ready === true,
    blockers: list(r.blockers).filter((b): b is string => typeof b === "string" && b !== ""),
    llmsPath: typeof files.llms === "string" && files.llms !== "" ? files.llms : null,
    discovery,
    linkedCount,
    identity: {
      name: text(identity.name),
      owner: text(identity.owner),
      role: text(identity.role),
      notes: text(identity.notes),
    },
    secrets,
    error,
  };
}

/** The form as a fresh status fills it: the default name leaves the field empty, so its placeholder shows. */
export function fieldsOf(identity: IdentityFields): IdentityFields {
  return {
    name: identity.name === DEFAULT_NAME ? "" : identity.name,
    owner: identity.owner,
    role: identity.role,
    notes: identity.notes,
  };
}
