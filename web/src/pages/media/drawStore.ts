// The draw page's composer, kept for the whole run in one store: a drawing
// keeps going when the user leaves the page and shows again on return.
import { createStore } from "../../store";
import { IMAGE_MODELS, IMAGE_SIZES } from "./catalog";

export const MAX_REFS = 4;

export interface DrawItem {
  id: number;
  prompt: string;
  model: string;
  size?: string;
  src?: string;
  revised?: string;
  error?: string;
}

export interface ImageRecord {
  b64?: string;
  url?: string;
  model?: string;
  fallback_from?: string;
}

export interface DrawComposer {
  busy: boolean;
  pendingPrompt: string;
  pendingRefs: string[];
  prompt: string;
  model: string;
  size: string;
  quality: "medium" | "high";
  refs: string[];
  urlWarned: boolean;
  /** Counts finished runs: whichever page is mounted when one ends reloads the history. */
  runs: number;
}

export const drawStore = createStore<DrawComposer>({
  busy: false,
  pendingPrompt: "",
  pendingRefs: [],
  prompt: "",
  model: IMAGE_MODELS[0]!.id,
  size: IMAGE_SIZES[0]!.id,
  quality: "medium",
  refs: [],
  urlWarned: false,
  runs: 0,
});
