// The local models page's pure parts: sizes, the progress bar, model names.

export interface Hardware {
  ram_total_mb?: number;
  gpu_name?: string | null;
  gpu_vram_mb?: number;
  gpu_accelerated?: boolean;
  cpu_cores?: number;
  recommend?: {
    model: string;
    model_label: string;
    size_gb: number;
    note: string;
    can_run_decent: boolean;
    alternatives?: Array<{ model: string; label: string; size_gb: number; note: string }>;
  };
}

export interface EngineStatus {
  installed: boolean;
  version?: string | null;
  models?: string[];
}

export const FALLBACK_MODEL = "qwen2.5:7b";
export const OLLAMA_DOWNLOAD_URL = "https://ollama.com/download";
export const OLLAMA_LIBRARY_URL = "https://ollama.com/library";

/** A size in MB as whole GB ("16 GB"); zero or missing is "—". */
export function formatGb(mb: number | null | undefined): string {
  if (!mb || !Number.isFinite(mb) || mb <= 0) return "—";
  return `${Math.round(mb / 1024)} GB`;
}

/** The progress bar's width in percent for a progress line. */
export function progressPercent(line: string): number {
  const m = /约\s*(\d+(?:\.\d+)?)\s*%/.exec(line);
  if (m) return Math.min(99, Math.max(3, Number(m[1])));
  if (line.includes("安装")) return 96;
  if (line.includes("下载完成")) return 92;
  return 5;
}

const MODEL_NAME = /^[A-Za-z0-9][A-Za-z0-9._:/-]*$/;

/** Whether a model name may go on an `ollama pull` command line. */
export function validModelName(name: string): boolean {
  return MODEL_NAME.test(name);
}

/** The model name an imported .gguf file gets: its base name, made safe, at most 64 characters. */
export function ggufModelName(path: string): string {
  const base = path.split(/[/\\]/).pop() || "model";
  const name = Array.from(base.replace(/\.gguf$/i, "").replace(/[^A-Za-z0-9._:-]/g, "-"))
    .slice(0, 64)
    .join("");
  return name || "my-model";
}
