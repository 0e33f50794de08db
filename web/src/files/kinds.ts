// Which viewer shows a file, chosen by its extension.
export type PreviewKind =
  | "image" | "html" | "pdf" | "docx" | "xlsx" | "pptx-outline" | "zip" | "psd" | "model3d" | "cad2d" | "text";

const BY_EXT: Record<string, PreviewKind> = {};
const TABLE: Array<[PreviewKind, string[]]> = [
  ["image", ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico", "avif"]],
  ["html", ["html", "htm"]],
  ["pdf", ["pdf"]],
  ["docx", ["docx", "doc"]],
  ["xlsx", ["xlsx", "xls"]],
  ["pptx-outline", ["pptx", "ppt"]],
  ["zip", ["zip"]],
  ["psd", ["psd"]],
  ["model3d", ["stl", "obj", "gltf", "glb"]],
  ["cad2d", ["dxf"]],
];
for (const [kind, exts] of TABLE) for (const ext of exts) BY_EXT[ext] = kind;

/** The lower-cased text after the last "." of the name, or "" without one. */
export function extensionOf(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  return dot < 0 ? "" : base.slice(dot + 1).toLowerCase();
}

export function kindOf(name: string): PreviewKind {
  return BY_EXT[extensionOf(name)] ?? "text";
}

/** Office formats shown as their real layout when the machine can render them to PDF. */
export const RENDERED_TO_PDF = ["pptx", "ppt", "doc", "odt", "odp"];
