// Zip listing and slide text, read with fflate.
import type { PreviewUnit } from "./contract";

export const ZIP_LIMIT = 52_428_800;

export interface ZipEntry {
  name: string;
  size: number;
  dir: boolean;
}

/** The archive's entries sorted by name, without unpacking their content. */
export async function listZip(bytes: Uint8Array): Promise<ZipEntry[]> {
  const { unzipSync } = await import("fflate");
  const entries: ZipEntry[] = [];
  unzipSync(bytes, {
    filter: (file) => {
      entries.push({ name: file.name, size: file.originalSize, dir: file.name.endsWith("/") });
      return false;
    },
  });
  return entries.sort((a, b) => a.name.localeCompare(b.name));
}

function decodeXml(text: string): string {
  return text
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#(\d+);/g, (_, n: string) => String.fromCodePoint(Number(n)))
    .replace(/&#x([0-9a-f]+);/gi, (_, n: string) => String.fromCodePoint(parseInt(n, 16)))
    .replace(/&amp;/g, "&");
}

/** One unit per slide of a .pptx, in slide-number order, with the slide's text. */
export async function pptxSlides(bytes: Uint8Array, label: (n: number) => string, empty: string): Promise<PreviewUnit[]> {
  const { unzipSync, strFromU8 } = await import("fflate");
  const files = unzipSync(bytes, { filter: (f) => /^ppt\/slides\/slide\d+\.xml$/.test(f.name) });
  const slides = Object.keys(files)
    .map((name) => ({ name, n: Number(/slide(\d+)\.xml$/.exec(name)![1]) }))
    .sort((a, b) => a.n - b.n);
  return slides.map((s, i) => {
    const xml = strFromU8(files[s.name]!);
    const runs = [...xml.matchAll(/<a:t(?:\s[^>]*)?>([\s\S]*?)<\/a:t>/g)].map((m) => decodeXml(m[1]!));
    const text = runs.join(" ").trim();
    return { id: String(i), index: i, label: label(i + 1), text: text || empty };
  });
}
