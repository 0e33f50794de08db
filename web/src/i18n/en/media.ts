// English texts of creation: the image, video, reel and QR poster pages. Keys
// are the Chinese source texts exactly as the code writes them; a key belongs
// to one area only.
const en: Record<string, string> = {
  // pages/Create.tsx
  "AI 作图": "AI Image",
  "AI 视频": "AI Video",
  "AI 海报二维码": "AI Poster QR",

  // pages/Draw.tsx
  "已加 {n} 张（上限 {max}）": "Added {n} (limit {max})",
  "最多 {n} 张参考图": "At most {n} references",
  "只能拖入图片文件": "Only image files can be dropped",
  "读取图片失败：请换一张能正常打开的 PNG/JPG 图片": "Could not read the picture: use a PNG/JPG that opens normally",
  "请先输入要画的内容": "Describe what to draw first",
  "请描述要怎么改这张图（例如：换成星空背景）": "Describe how to change the picture (e.g. a starry sky background)",
  "{from} 这次没画成，已自动换 {to} 重画好了": "{from} failed this time; {to} drew it instead",
  "出图成功": "Picture ready",
  "未拿到图片": "No picture came back",
  "出图失败：": "Drawing failed: ",
  "已保存到：": "Saved to: ",
  "松手添加参考图（图生图）": "Release to add as reference (image-to-image)",
  "输入文字即画 · 拖入参考图可改图 · 用内置 Key 计费": "Type to draw · drop a reference to edit · billed on the built-in key",
  "已清空作图记录": "Drawing history cleared",
  "描述你想要的画面，回车即画": "Describe the picture you want, press Enter to draw",
  "例如：一只穿宇航服的橘猫站在月球上，赛博朋克风，霓虹光": "e.g. an orange cat in a space suit on the moon, cyberpunk, neon light",
  "想改一张已有的图？把它拖进来当参考图": "Want to change a picture? Drop it in as a reference",
  "↓ 不知道画什么？点下方「场景模板」一键套用专业提示词": "↓ No idea what to draw? Pick a scene preset below for a ready prompt",
  "下载": "Download",
  "已把这张设为参考图，描述要怎么改（如：换成星空背景、衣服改红色）": "Set as the reference; describe the change (e.g. a starry sky, a red coat)",
  "用它改图": "Edit this",
  "已填回提示词，改几个字或直接点生成": "Prompt restored; tweak it or press Generate",
  "再画一版": "Draw again",
  "提示词已复制": "Prompt copied",
  "改写：": "Rewritten: ",
  "正在按参考图改图…": "Editing from the reference…",
  "正在生成…": "Generating…",
  " 已等待 {v}": " waited {v}",
  "切到别的页面也不会中断": "leaving this page does not stop it",
  " · 文字多 / 要求细的图较慢，最长约 10 分钟，请耐心等": " · detailed pictures take longer, up to about 10 minutes",
  "收起场景预设，把空间让给对话": "Collapse the presets to give the conversation room",
  "展开场景预设": "Show the scene presets",
  "场景预设": "Scene presets",
  "不会写提示词？点开挑一个": "Not sure what to write? Open and pick one",
  "需图": "needs photo",
  "知道了": "Got it",
  "参考图（图生图）：": "References (image-to-image): ",
  "添加参考图（也可直接拖入或粘贴）": "Add a reference (or drop / paste one)",
  "描述要怎么改这张图（回车发送）": "Describe how to change the picture (Enter to send)",
  "描述要画的画面，回车即画（Shift+Enter 换行；可拖/粘贴参考图）":
    "Describe the picture, Enter to draw (Shift+Enter for a new line; drop / paste references)",
  "改图模型（只列支持改图的；默认 GPT Image 2 最听话）": "Editing model (only those that can edit; GPT Image 2 follows best)",
  "作图模型（看优缺点自己选；某个模型的上游挂了就换一个）": "Image model (pick by strengths; switch if one is down)",
  "画质：标准省钱；高清更精细，但约 4 倍价钱": "Quality: standard saves money; HD is finer but about 4× the price",
  "标准": "Standard",
  "已切高清：更精细，但约 4 倍价钱；通用配图用标准即可": "Switched to HD: finer, about 4× the price; standard is fine for most pictures",
  "高清": "HD",
  "出图尺寸（可手填任意尺寸；拿不准就选「自动」）": "Picture size (type any size; pick \"Auto\" when unsure)",
  "手填尺寸，如 1024x1536，回车确认": "Type a size such as 1024x1536, Enter to confirm",
  "出图中": "Drawing",
  "改图": "Edit",
  "生成": "Generate",

  // pages/QrMerge.tsx
  "生成中…": "Generating…",

  // pages/Video.tsx
  "生成中 {pct}": "Generating {pct}",
  "只能用图片当首帧": "Only a picture can be the first frame",
  "请先输入要生成的视频画面": "Describe the video first",
  "提交中…": "Submitting…",
  "视频生成完成": "Video ready",
  "视频生成失败：": "Video failed: ",
  "图生视频": "Image to video",
  "松手设为首帧图（图生视频）": "Release to set as first frame (image-to-video)",
  "文字生成视频 · 拖入首帧图可图生视频 · 异步出片约 1～3 分钟": "Text to video · drop a first frame for image-to-video · about 1–3 minutes",
  "已清空视频记录": "Video history cleared",
  "描述你想要的视频画面，回车即生成": "Describe the video you want, press Enter to generate",
  "例如：一只橘猫宇航员在月球上慢跑，电影感，星空背景": "e.g. an orange cat astronaut jogging on the moon, cinematic, starry sky",
  "视频较慢，出片约 1～3 分钟，切走也不中断": "Videos take about 1–3 minutes; leaving does not stop them",
  "读取视频失败：": "Could not read the video: ",
  "播放视频": "Play video",
  "生成中…（重开后已自动续跑，约 1～3 分钟）": "Generating… (resumed after restart, about 1–3 minutes)",
  " · 视频较慢，切到别的页面也不会中断": " · videos are slow; leaving this page does not stop it",
  "首帧图（图生视频）：": "First frame (image-to-video): ",
  "设首帧图做图生视频（也可拖入或粘贴）": "Set a first frame for image-to-video (or drop / paste one)",
  "描述首帧怎么动（回车生成图生视频）": "Describe how the first frame moves (Enter to generate)",
  "描述要生成的视频画面，回车即生成（可拖/粘贴首帧图）": "Describe the video, Enter to generate (drop / paste a first frame)",
  "视频模型（看优缺点自己选）": "Video model (pick by strengths)",
  "生成中": "Generating",
  "生成视频": "Generate video",

  // pages/media/ModelPicker.tsx
  "或手填模型 id，回车确认": "Or type a model id, Enter to confirm",

  // pages/media/catalog.ts
  "1:1 方图": "1:1 square",
  "2:3 竖图": "2:3 portrait",
  "3:4 竖图": "3:4 portrait",
  "3:2 横图": "3:2 landscape",
  "自动（gpt-image-2）": "Auto (gpt-image-2)",
  "🔥 爆款": "🔥 Trending",
  "🛒 商用": "🛒 Business",
  "🧑 人像": "🧑 Portrait",
  "🛠 实用": "🛠 Utility",

  // pages/media/presets.ts
  "3D 手办": "3D figure",
  "乐高小人": "LEGO minifigure",
  "表情包/贴纸": "Stickers",
  "Logo 设计": "Logo design",
  "中文海报": "Chinese poster",

  // pages/media/shared.tsx
  "滚轮缩放 · 拖拽移动 · 双击复位 · Esc 关闭": "Wheel to zoom · drag to move · double-click to reset · Esc to close",
  "把作图 / 视频能力打包成技能，复制说明或导出文件夹，给 OpenClaw / ClawX / Claude Code 等任意 AI 调用":
    "Pack image / video generation as a skill: copy the instructions or export the folder for OpenClaw / ClawX / Claude Code or any AI",
  "打包给 AI 用": "Pack for AI",
};

export default en;
