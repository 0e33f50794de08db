// The media catalogues the creation pages share (image models, sizes, scene
// presets, video models) and the small rules around them: which model a run
// uses, whether a prompt holds a web address, the hint under a failed
// drawing, the waiting clock, and the reel storyboard. Labels, descriptions
// and hints are Chinese sources for `t`; ids go to the back end unchanged.

export interface MediaModel {
  id: string;
  label: string;
  desc: string;
  recommend: boolean;
  /** Image models: whether it can edit a given picture (unset counts as yes). */
  edit?: boolean;
}

export const IMAGE_MODELS: readonly MediaModel[] = [
  {
    id: "gpt-image-2",
    label: "GPT Image 2 · OpenAI",
    recommend: true,
    edit: true,
    desc: "最稳定、最听话，改图 / 多图融合最强，标准图还最便宜。",
  },
  {
    id: "qwen-image-2.0",
    label: "通义千问图片 2.0 · 阿里",
    recommend: false,
    edit: false,
    desc: "最稳的备胎：阿里国内直连（不过任何中转商），图存国内 OSS 下载最快，中文字体表现好。只能画新图，不能改图。",
  },
  {
    id: "seedream-4-0",
    label: "Seedream 4.0 · 字节",
    recommend: false,
    edit: true,
    desc: "画风讨喜、中文听得懂，改图也支持。审核比较宽松，真人照片改图被拒时用它。",
  },
];

export const IMAGE_SIZES: readonly MediaModel[] = [
  { id: "1024x1024", label: "1:1 方图", recommend: true, desc: "正方形，头像 / 图标 / 通用，所有模型都吃，最稳。" },
  {
    id: "1024x1536",
    label: "2:3 竖图",
    recommend: false,
    desc: "竖版海报 / 手机壁纸 / 朋友圈长图（要印刷竖版选它，再缩放到 600×900）。",
  },
  { id: "1536x2048", label: "3:4 竖图", recommend: false, desc: "短视频 / 抖音 / 视频号封面图常用比例，人像竖图首选。" },
  { id: "1536x1024", label: "3:2 横图", recommend: false, desc: "横版 banner / 电脑壁纸 / 封面。" },
  {
    id: "auto",
    label: "自动（gpt-image-2）",
    recommend: false,
    desc: "让模型自己挑支持的尺寸，最不易报「尺寸不支持」；个别国产模型可能不认，那就选上面的固定档。",
  },
];

export const VIDEO_MODELS: readonly MediaModel[] = [
  {
    id: "doubao-seedance-2-0-mini-260615",
    label: "Seedance Mini · 火山（快·省·推荐）",
    recommend: true,
    desc: "字节豆包视频模型，国内直连稳定，中文理解好，日常短视频 / 表情包首选。支持「首帧图→视频」(图生视频)。",
  },
  {
    id: "doubao-seedance-2-0-fast-260128",
    label: "Seedance Fast · 火山（更清晰）",
    recommend: false,
    desc: "画质与动作细节更好，质量 / 价格平衡档。支持图生视频。",
  },
  {
    id: "doubao-seedance-2-0-260128",
    label: "Seedance Pro · 火山（最高质量）",
    recommend: false,
    desc: "最高清最精细，适合要发布 / 商用的成片，最费额度。支持图生视频。",
  },
];

export const canEdit = (model: MediaModel): boolean => model.edit !== false;

/** The model a drawing run uses: with references an editing model, unless a typed-in id was chosen. */
export function runModel(chosen: string, withRefs: boolean): string {
  if (!withRefs) return chosen;
  const known = IMAGE_MODELS.find((m) => m.id === chosen);
  if (!known || canEdit(known)) return chosen;
  return IMAGE_MODELS.find(canEdit)?.id ?? chosen;
}

const ADDRESS =
  /https?:\/\/\S|(?:^|[^A-Za-z0-9-])[A-Za-z0-9][A-Za-z0-9-]*\.(?:com|cn|net|org|io|co|shop|top|xyz|vip|cc)(?:\.[A-Za-z]{2})?(?![A-Za-z0-9])/i;
const ABOUT_SITE = /梳理|介绍|简介|资料|信息|了解|查一下|查查|看看这个|根据.{0,6}?(?:网站|官网|链接)|这家公司|这个公司|他们公司|公司业务|公司的业务/;

/** Whether a prompt holds a web address. */
export const holdsAddress = (prompt: string): boolean => ADDRESS.test(prompt);
/** Whether a prompt asks the image model about a web site it cannot open. */
export const asksAboutSite = (prompt: string): boolean => holdsAddress(prompt) && ABOUT_SITE.test(prompt);

/** The hint under a failed drawing, or null. */
export function failureHint(error: string, model: string): string | null {
  if (/\(28\)|timed out|超时/.test(error)) return null;
  if (/境外\s*CDN|下载失败/.test(error)) {
    return "这张图出出来了，但存在境外图床、你的网络下载不回来。换成「GPT Image 2」重试——它直接返回图片，不走图床。";
  }
  if (/太频繁|限流|rate.?limit|繁忙|忙不过来|\b429\b|overloaded/i.test(error)) {
    return model.startsWith("gpt-image")
      ? "这是「GPT Image 2」的海外上游被限速了，不是你点太快，等多久都一样。点上面的模型下拉换成「Seedream 4.0」或「通义千问图片」（国产直连）就能出图。"
      : "这个模型的上游这会儿被限速了。点上面的模型下拉换一个模型再试。";
  }
  return "可以点上面的模型下拉换一个模型再试（不同模型的上游是独立的，一个挂了另一个通常还在）。";
}

/** Waiting seconds as shown: "{s}s" under a minute, else "{m}:{ss}". */
export function waitText(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** File names the pages take as pictures. */
export const isImagePath = (path: string): boolean => /\.(png|jpe?g|webp|gif|bmp)$/i.test(path);

/** A summary cut to 200 characters for a failure report. */
export const reportSummary = (text: string): string => Array.from(text).slice(0, 200).join("");

/** A video model id as shown: without a trailing "-generate-001". */
export const shownVideoModel = (id: string): string => id.replace(/-generate-001$/, "");

export interface Shot {
  image: string;
  motion: string;
}

/** The storyboard's shots: one per line, "picture::motion"; lines without a picture are skipped. */
export function parseStoryboard(text: string): Shot[] {
  const shots: Shot[] = [];
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line) continue;
    const parts = line.split("::");
    const image = (parts[0] ?? "").trim();
    if (!image) continue;
    shots.push({ image, motion: (parts[1] ?? "").trim() });
  }
  return shots;
}

export const PRESET_CATEGORIES = ["🔥 爆款", "🛒 商用", "🧑 人像", "🛠 实用"] as const;

export interface Preset {
  id: string;
  cat: (typeof PRESET_CATEGORIES)[number];
  emoji: string;
  label: string;
  needsRef: boolean;
  size: string;
  hint?: string;
  prompt: string;
}
