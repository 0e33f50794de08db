// The maker cloud's picture and video models and picture sizes, in the order
// the pages offer them (the first of each list is the default).

export interface MediaModel {
  id: string;
  label: string;
  recommended: boolean;
  /** Pictures: whether the model can edit a given picture. Videos: whether it takes a first frame. */
  withImage: boolean;
  desc: string;
}

export interface ImageSize {
  id: string;
  label: string;
  recommended: boolean;
  desc: string;
}

export const IMAGE_MODELS: readonly MediaModel[] = [
  { id: "gpt-image-2", label: "GPT Image 2 · OpenAI", recommended: true, withImage: true, desc: "最稳定、最听话，改图 / 多图融合最强，标准图还最便宜。" },
  { id: "qwen-image-2.0", label: "通义千问图片 2.0 · 阿里", recommended: false, withImage: false, desc: "最稳的备胎：阿里国内直连（不过任何中转商），图存国内 OSS 下载最快，中文字体表现好。只能画新图，不能改图。" },
  { id: "seedream-4-0", label: "Seedream 4.0 · 字节", recommended: false, withImage: true, desc: "画风讨喜、中文听得懂，改图也支持。审核比较宽松，真人照片改图被拒时用它。" },
];

export const IMAGE_SIZES: readonly ImageSize[] = [
  { id: "1024x1024", label: "1:1 方图", recommended: true, desc: "正方形，头像 / 图标 / 通用，所有模型都吃，最稳。" },
  { id: "1024x1536", label: "2:3 竖图", recommended: false, desc: "竖版海报 / 手机壁纸 / 朋友圈长图（要印刷竖版选它，再缩放到 600×900）。" },
  { id: "1536x2048", label: "3:4 竖图", recommended: false, desc: "短视频 / 抖音 / 视频号封面图常用比例，人像竖图首选。" },
  { id: "1536x1024", label: "3:2 横图", recommended: false, desc: "横版 banner / 电脑壁纸 / 封面。" },
  { id: "auto", label: "自动（gpt-image-2）", recommended: false, desc: "让模型自己挑支持的尺寸，最不易报「尺寸不支持」；个别国产模型可能不认，那就选上面的固定档。" },
];

export const VIDEO_MODELS: readonly MediaModel[] = [
  { id: "doubao-seedance-2-0-mini-260615", label: "Seedance Mini · 火山（快·省·推荐）", recommended: true, withImage: true, desc: "字节豆包视频模型，国内直连稳定，中文理解好，日常短视频 / 表情包首选。支持「首帧图→视频」(图生视频)。" },
  { id: "doubao-seedance-2-0-fast-260128", label: "Seedance Fast · 火山（更清晰）", recommended: false, withImage: true, desc: "画质与动作细节更好，质量 / 价格平衡档。支持图生视频。" },
  { id: "doubao-seedance-2-0-260128", label: "Seedance Pro · 火山（最高质量）", recommended: false, withImage: true, desc: "最高清最精细，适合要发布 / 商用的成片，最费额度。支持图生视频。" },
];
