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
  "最多 {n} 张参考图": "At most {n, plural, one {# reference} other {# references}}",
  "只能拖入图片文件": "Only image files can be dropped",
  "读取图片失败：请换一张能正常打开的 PNG/JPG 图片": "Could not read the picture: use a PNG/JPG that opens normally",
  "请先输入要画的内容": "Describe what to draw first",
  "请描述要怎么改这张图（例如：换成星空背景）": "Describe how to change the picture (e.g. a starry sky background)",
  "{from} 这次没画成，已自动换 {to} 重画好了": "{from} failed this time; {to} drew it instead",
  "出图成功": "Picture ready",
  "未拿到图片": "No picture came back",
  "出图失败：{err}": "Drawing failed: {err}",
  "已保存到：{path}": "Saved to: {path}",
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
  "改写：{text}": "Rewritten: {text}",
  "正在按参考图改图…": "Editing from the reference…",
  "正在生成…": "Generating…",
  "{status} 已等待 {v} 切到别的页面也不会中断 · 文字多 / 要求细的图较慢，最长约 10 分钟，请耐心等": "{status} Waited {v}; leaving this page does not stop it · detailed pictures take longer, up to about 10 minutes, please wait.",
  "{status} 已等待 {v} 切到别的页面也不会中断": "{status} Waited {v}; leaving this page does not stop it.",
  "{status} 切到别的页面也不会中断": "{status} Leaving this page does not stop it.",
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
  "画图模型打不开网页，看不到那个网站的任何内容——它只会照着域名编。请直接描述你要的画面（想按官网内容出图，就把公司业务、主色、要出现的文字打出来）。再点一次即按原文作画。":
    "An image model cannot open web pages and sees nothing of that site — it would only make things up from the domain name. Describe the picture you want instead (to draw from the site's content, type out the business, the main colours and the text to show). Click again to draw from the text as it is.",
  "已选「{label}」——这是改图玩法：先点左下的 🖼 或把一张照片拖 / 粘进来，再点生成":
    "\"{label}\" chosen — this one edits a picture: click 🖼 at the bottom left or drag / paste in a photo, then click Generate",
  "已套用「{label}」——把提示词里「」括起来的地方换成你自己的内容，再点生成":
    "\"{label}\" applied — replace the parts of the prompt in 「」 with your own, then click Generate",
  "已套用「{label}」——可直接点生成，或改几个字再生成": "\"{label}\" applied — click Generate as it is, or change a few words first",
  "画图模型打不开网页，看不到这个网址里的任何内容——它只会照着域名编。想按官网内容出图，请把公司做什么、主色、要出现的文字直接写出来。（想分析网站请用「网站体检」页）":
    "An image model cannot open web pages and sees nothing at this address — it would only make things up from the domain name. To draw from the site's content, write out what the company does, the main colours and the text to show. (To analyse a website use the \"Website GEO Check\" page.)",

  // pages/QrMerge.tsx
  "生成中…": "Generating…",
  "读取图片失败：{err}": "Could not read the picture: {err}",
  "只能选择图片文件": "Only picture files can be chosen",
  "背景图生成成功": "Background generated",
  "生成失败：{err}": "Generation failed: {err}",
  "读取作图历史失败：{err}": "Could not read the drawing history: {err}",
  "请输入网址或文字": "Enter a web address or some text",
  "二维码已生成": "QR code generated",
  "生成二维码失败：{err}": "Could not generate the QR code: {err}",
  "裁剪失败，请重试": "Cropping failed, please try again",
  "先放好背景图和二维码": "Place the background and the QR code first",
  "合成失败": "Merging failed",
  "背景图": "Background",
  "换一张": "Change",
  "点击选择 / 拖入 / 粘贴一张背景图": "Click to choose / drag in / paste a background picture",
  "描述海报内容，比如：简约风格的加好友海报，浅色背景，留出下方空间":
    "Describe the poster, e.g.: a minimalist \"add me as a friend\" poster, light background, room left at the bottom",
  "生成背景图": "Generate background",
  "还没有作图记录，先去「AI 作图」画一张": "No drawings yet — draw one in \"AI Image\" first",
  "真二维码": "Real QR code",
  "重新裁剪": "Crop again",
  "裁剪": "Crop",
  "换一个": "Change",
  "点击选择 / 拖入 / 粘贴你的二维码截图": "Click to choose / drag in / paste a screenshot of your QR code",
  "微信/支付宝「扫我加好友」二维码是平台颁发的，不能靠文字生成，请上传截图。":
    "WeChat / Alipay \"scan to add me\" codes are issued by the platform and cannot be made from text; upload a screenshot instead.",
  "输入网址或文字，比如 {example}": "Enter a web address or text, e.g. {example}",
  "仅适用于普通网址/文字二维码；微信/支付宝二维码请用「上传截图」。":
    "Only for plain web address or text QR codes; for WeChat / Alipay codes use \"Upload screenshot\".",
  "生成二维码": "Generate QR code",
  "调整": "Adjust",
  "大小": "Size",
  "旋转": "Rotate",
  "上移": "Move up",
  "左移": "Move left",
  "重置位置": "Reset position",
  "右移": "Move right",
  "自动加白边留白（推荐开启，更容易扫出）": "Add a white quiet zone automatically (recommended: scans more easily)",
  "先在左边选一张背景图": "Choose a background on the left first",
  "上传已有的海报，或用 AI 现场生成一张": "Upload a poster you have, or have the AI generate one now",
  "已验证可扫": "Verified: scans",
  "本地快速自检，不代表 100% 准确；实际能不能扫建议用手机再确认一次":
    "A quick local check, not 100% accurate; confirm with a phone that it really scans",
  "未检测到，试试调大二维码或减少旋转角度": "Not detected — try a larger QR code or less rotation",
  "导出中": "Exporting",
  "导出成品图": "Export the poster",
  "再在左边放一个真二维码，就能拖到图上了": "Now add a real QR code on the left and drag it onto the picture",
  "框选二维码所在区域，去掉多余的边框/文字/头像": "Frame the QR code, leaving out borders, text and avatars around it",
  "跳过裁剪，直接用原图": "Skip cropping, use the original",
  "确认裁剪": "Crop",
  "AI 出图配的假二维码扫不出？拿真二维码换上去，拖一拖、合成导出":
    "The fake QR code in an AI poster won't scan? Put a real one on it: drag it into place, merge and export",
  "出图尺寸": "Image size",
  "手填尺寸，回车确认": "Type a size, press Enter",
  "上传": "Upload",
  "AI 生成": "AI generated",
  "最近作图": "Recent drawings",
  "上传截图": "Upload screenshot",
  "网址/文字生成": "From address / text",

  // pages/Video.tsx
  "生成中 {pct}": "Generating {pct}",
  "只能用图片当首帧": "Only a picture can be the first frame",
  "请先输入要生成的视频画面": "Describe the video first",
  "提交中…": "Submitting…",
  "视频生成完成": "Video ready",
  "视频生成失败：{err}": "Video failed: {err}",
  "图生视频": "Image to video",
  "松手设为首帧图（图生视频）": "Release to set as first frame (image-to-video)",
  "文字生成视频 · 拖入首帧图可图生视频 · 异步出片约 1～3 分钟": "Text to video · drop a first frame for image-to-video · about 1–3 minutes",
  "已清空视频记录": "Video history cleared",
  "描述你想要的视频画面，回车即生成": "Describe the video you want, press Enter to generate",
  "例如：一只橘猫宇航员在月球上慢跑，电影感，星空背景": "e.g. an orange cat astronaut jogging on the moon, cinematic, starry sky",
  "视频较慢，出片约 1～3 分钟，切走也不中断": "Videos take about 1–3 minutes; leaving does not stop them",
  "读取视频失败：{err}": "Could not read the video: {err}",
  "播放视频": "Play video",
  "生成中…（重开后已自动续跑，约 1～3 分钟）": "Generating… (resumed after restart, about 1–3 minutes)",
  "{status} · 视频较慢，切到别的页面也不会中断": "{status} · videos are slow; leaving this page does not stop it",
  "首帧图（图生视频）：": "First frame (image-to-video): ",
  "设首帧图做图生视频（也可拖入或粘贴）": "Set a first frame for image-to-video (or drop / paste one)",
  "描述首帧怎么动（回车生成图生视频）": "Describe how the first frame moves (Enter to generate)",
  "描述要生成的视频画面，回车即生成（可拖/粘贴首帧图）": "Describe the video, Enter to generate (drop / paste a first frame)",
  "视频模型（看优缺点自己选）": "Video model (pick by strengths)",
  "生成中": "Generating",
  "生成视频": "Generate video",
  "已切到{name}做图生视频（所选模型不支持首帧图）": "Switched to {name} for image to video (the chosen model takes no first frame)",
  "上传首帧图并提交中…（图生视频较慢，请耐心等 1–3 分钟，勿重复点）":
    "Uploading the first frame and submitting… (image to video is slower; please wait 1–3 minutes and don't click again)",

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

  // pages/media/presets.ts: the prompts, which the preset buttons show as their tooltips
  "将这张照片变成一个精致的角色手办。手办放在简洁的圆形透明底座上，背景是干净整洁的桌面，手办后面放一个印有该角色形象的商品包装盒，旁边一台电脑屏幕显示 Blender 建模过程。保持面部特征、发型和服装与原照一致，柔和的摄影棚灯光，收藏级 PVC 手办质感，逼真。":
    "Turn this photo into a finely made character figure. The figure stands on a simple round clear base on a clean, tidy desk; behind it, a product box printed with the character's image; beside it, a computer screen showing the Blender modelling process. Keep the face, hairstyle and clothes as in the photo; soft studio lighting, collector-grade PVC figure finish, realistic.",
  "将照片中的人物转化为乐高小人包装盒的风格，等距透视呈现。包装盒上标注标题「你的名字」，盒内展示基于照片人物的乐高小人，并配上他必需的物品（如咖啡杯/背包/手机）作为乐高配件。盒子旁边再展示一个已拆封、真实立体渲染的乐高小人本体，逼真生动。":
    "Turn the person in the photo into the style of a LEGO minifigure box, in isometric perspective. The box carries the title \"Your name\"; inside it, a minifigure based on the person in the photo with the things they always need (a coffee cup / backpack / phone) as LEGO accessories. Beside the box, the unboxed minifigure itself, rendered in real 3D, lifelike and vivid.",
  "把这个人物/宠物做成一套可爱的卡通贴纸，Q 版大头造型，圆润简洁线条，鲜明配色，白色背景。生成开心、大笑、生气、惊讶、害羞、疑惑、卖萌、哭泣等多种表情，每个表情清晰独立、生动有趣，适合做微信表情包。保持可辨识特征。":
    "Make this person / pet into a set of cute cartoon stickers: chibi big-head style, round clean lines, bright colours, white background. Draw many expressions — happy, laughing, angry, surprised, shy, puzzled, cute, crying — each clear and separate, lively and fun, good as a chat sticker pack. Keep the recognisable features.",
  "将这张照片转换成吉卜力手绘动画风格的插画：柔和的水彩质感，温暖的自然光，梦幻的粉彩色调，大而有神的眼睛，宁静治愈的氛围，保持人物特征可辨识，高质量。（想要迪士尼 3D 卡通风，就把前半句换成：迪士尼 3D 卡通风格，圆润可爱的造型，细腻的 3D 质感，明亮鲜艳的色彩）":
    "Turn this photo into an illustration in the hand-drawn Ghibli animation style: soft watercolour texture, warm natural light, dreamy pastel tones, large expressive eyes, a calm and healing mood, the person still recognisable, high quality. (For the Disney 3D cartoon style, replace the first half with: Disney 3D cartoon style, round cute shapes, fine 3D texture, bright vivid colours)",
  "将这张照片转换成黏土定格动画风格：橡皮泥/黏土材质，柔软哑光表面，可见手工捏制的指纹细节，圆润可爱造型，马卡龙柔和配色，工作室柔光，3D 渲染，类似《小羊肖恩》的手工质感。保持人物特征可辨识。":
    "Turn this photo into a claymation stop-motion style: plasticine / clay material, soft matte surface, visible hand-pressed fingerprint details, round cute shapes, soft macaron colours, soft studio light, 3D render, with the handmade feel of Shaun the Sheep. Keep the person recognisable.",
  "将这只宠物拟人化：直立站立，穿着时尚的人类服装（西装/卫衣），拟人化的表情、姿态和个性，保留宠物原有的毛色、花纹和面部特征使其可辨识。电影感光照，皮克斯风格 3D 渲染，高细节，趣味生动。":
    "Turn this pet into a person: standing upright, wearing fashionable human clothes (a suit / a hoodie), with human expressions, poses and personality, keeping the pet's own fur colour, markings and face so it stays recognisable. Cinematic lighting, Pixar-style 3D render, high detail, fun and lively.",
  "将这张照片/主体转换为复古像素风格：16-bit 复古游戏像素画，清晰的方块像素，有限的复古配色，轻微 dithering 抖动质感，怀旧街机游戏画面感。保持主体可辨识。":
    "Turn this photo / subject into a retro pixel style: 16-bit retro game pixel art, crisp square pixels, a limited retro palette, light dithering texture, the nostalgic look of an arcade game. Keep the subject recognisable.",
  "把这个人物/宠物做成一则搞笑四格漫画（2×2 分格），Q 版卡通形象保持可辨识特征，讲一个「日常小情景（如加班/减肥/追剧/带娃）」的有趣段子。每格配简短中文对白气泡，画风轻松可爱、线条简洁、配色明快，中文对白清晰无错字，适合发朋友圈/做表情包。":
    "Make this person / pet into a funny four-panel comic (2×2 panels), a chibi cartoon figure with recognisable features, telling an amusing story about \"an everyday moment (overtime / dieting / binge-watching / looking after the kids)\". Each panel has short Chinese speech bubbles; a light, cute style, simple lines, bright colours, clear Chinese dialogue without typos, good for social posts or stickers.",
  "以上传的产品图为准，严格保持产品外观、颜色、包装和品牌标识完全一致。将产品放在纯白背景（RGB 255,255,255）正中央，正面偏 45 度角展示，柔和均匀的影棚灯光，产品底部带一层自然的接触阴影，边缘清晰锐利。画面干净，不要任何多余道具、文字、手或杂物，符合电商平台白底主图规范，8K 超清商业摄影质感。":
    "Go by the uploaded product photo and keep the product's look, colours, packaging and brand marks exactly the same. Place the product in the centre of a pure white background (RGB 255,255,255), shown from the front at about 45 degrees, with soft even studio lighting, a natural contact shadow under the product and crisp sharp edges. A clean picture without any extra props, text, hands or clutter, meeting the white-background main-image rules of online shops, 8K ultra-sharp commercial photography.",
  "以上传的产品为视觉中心，将它自然融入真实使用场景（如北欧风客厅茶几/ins 风梳妆台/户外野餐垫）。柔和自然的窗边光，背景轻微虚化突出产品，点缀绿植/书本/咖啡杯等生活化元素，营造温馨高级的生活感，杂志社论级摄影质感，8K。产品本体保持不变。":
    "Make the uploaded product the visual centre and place it naturally in a real scene of use (a Nordic living-room coffee table / an Instagram-style dressing table / an outdoor picnic blanket). Soft natural window light, a slightly blurred background that makes the product stand out, touches of everyday things such as plants, books or a coffee cup, a warm and upscale lifestyle feel, editorial magazine photography, 8K. The product itself stays unchanged.",
  "以上传的产品为准，保持外观、颜色、材质完全一致。在纯白背景上，将同一产品并排展示三个角度：正面、45 度侧面、背面，三者大小一致、水平排列、光影统一，工业级产品摄影，柔和影棚布光，清晰无杂物，适合详情页，8K 超清。":
    "Go by the uploaded product and keep its look, colours and materials exactly the same. On a pure white background show the same product side by side from three angles: front, 45-degree side and back, all the same size, in a horizontal row with the same light and shadow; industrial product photography, soft studio lighting, clean and uncluttered, good for a product detail page, 8K ultra-sharp.",
  "设计一张「产品名」的电商详情页卖点图，产品在高级质感背景中居中展示，四周用简洁图标和短句标注 3-4 个核心卖点（卖点1/卖点2/卖点3），图文排版整洁有层次，留白得当，欧美品牌科技感风格，配色高级，中文文案清晰、对齐、无错字。":
    "Design a selling-points picture for the product detail page of \"product name\": the product centred on an upscale textured background, with 3–4 key selling points (point 1 / point 2 / point 3) marked around it in simple icons and short phrases; a tidy layered layout with good white space, a Western tech-brand style, upscale colours, clear, aligned Chinese copy without typos.",
  "为「品牌名/行业」设计一个简约现代的品牌 Logo。风格：极简几何/字母图形/吉祥物，主色「颜色」。造型简洁、辨识度高、可缩放，纯白背景居中，矢量扁平风，边缘干净。不要复杂渐变、不要杂乱细节。":
    "Design a simple, modern brand logo for \"brand name / industry\". Style: minimalist geometry / letterform / mascot, main colour \"colour\". A simple, highly recognisable, scalable shape, centred on pure white, flat vector style with clean edges. No complex gradients, no busy details.",
  "设计一张商业促销海报：主标题「限时特惠」、副标题「补充你的卖点」，中文字体清晰美观、排版专业，配色高级，留出文案位置，电商风格，高清、无错字。":
    "Design a commercial sales poster: main title \"Limited-time offer\", subtitle \"Add your selling point\", clear and handsome Chinese lettering, a professional layout, upscale colours, room left for the copy, online-shop style, high definition, no typos.",
  "设计一张「咖啡店/奶茶店/理发店」价目表菜单，竖版 A4。顶部店名+Logo，下方分类列出菜品/服务名称与价格，排版清晰对齐，留白舒适，风格 ins 简约/复古手绘，配少量小图标点缀，中文清晰对齐无错字，可直接打印张贴。":
    "Design a price list menu for \"a coffee shop / tea shop / barber\", portrait A4. The shop name and logo at the top; below, the dishes / services and their prices listed by category, clearly laid out and aligned, comfortable white space, a simple Instagram / retro hand-drawn style with a few small icons as accents, clear, aligned Chinese text without typos, ready to print and put up.",
  "设计一张公众号文章头图，横版宽幅。主题「文章主题」，主视觉「画面描述」，左侧留出标题空间，大标题文字「标题」醒目清晰，风格简约/科技/国潮，视觉冲击力强，构图干净，中文标题无错字。":
    "Design the header picture of an official-account article, wide landscape. Topic \"article topic\", main visual \"picture description\", room for the title on the left, a large eye-catching title \"title\", a simple / tech / Chinese-trend style, strong visual impact, a clean composition, the Chinese title without typos.",
  "以上传的菜品照片为准，严格保持菜品本身的种类、食材、摆盘不变。把它修成诱人的商业美食大片：补充暖色调打光让食材有光泽、汤汁/热气更鲜活，背景轻微虚化并去除杂乱，色彩鲜亮勾起食欲，俯拍或 45 度角，专业美食杂志摄影质感，8K 超清，适合外卖平台主图/菜单/朋友圈。":
    "Go by the uploaded photo of the dish and keep the kind of dish, its ingredients and the plating exactly the same. Retouch it into a mouth-watering commercial food shot: warm lighting that makes the ingredients glisten, livelier sauce / steam, a slightly blurred, tidied-up background, bright appetising colours, shot from above or at 45 degrees, professional food-magazine photography, 8K ultra-sharp, good as the main picture of a delivery platform, a menu or a social post.",
  "设计一张小红书爆款封面图，竖版 3:4。主标题「你的标题（如：亲测有效！3 招搞定 XX）」大而醒目、放在视觉中心，配色高饱和吸睛（奶油/马卡龙/撞色），背景是「主题相关画面」，排版有小红书感（大字报+emoji 点缀+重点划线），中文清晰无错字，一眼抓人。":
    "Design a viral Xiaohongshu cover, portrait 3:4. The main title \"your title (e.g. Tried and tested! 3 ways to fix XX)\" large and eye-catching at the visual centre, high-saturation eye-grabbing colours (cream / macaron / clashing colours), a background of \"a picture about the topic\", a Xiaohongshu-style layout (big-type poster + emoji accents + underlined key words), clear Chinese without typos, grabbing attention at a glance.",
  "设计一张高点击率视频封面缩略图，横版 16:9。左侧放醒目大标题「标题文案」（超粗描边字、亮黄/亮红高对比），右侧留出人物/主体位置，背景冲击力强、色彩饱和，带夸张表情或箭头/圆圈等引导元素，油管/视频号/B站风格，中文标题清晰无错字，一眼看懂主题。":
    "Design a high click-through video cover thumbnail, landscape 16:9. A striking big title \"title copy\" on the left (extra-bold outlined letters, bright yellow / bright red, high contrast), room for a person / subject on the right, a punchy saturated background, with exaggerated expressions or guiding arrows / circles, YouTube / Channels / Bilibili style, a clear Chinese title without typos, the topic understood at a glance.",
  "以上传人像为准，截取头部和肩部，制作成标准一寸/二寸证件照。要求：1、蓝色/白色/红色纯色背景；2、换成深色职业正装；3、正脸端正、表情自然微笑；4、光线均匀、五官清晰、发型整洁。保持本人五官特征不变，符合证件照规范。":
    "Go by the uploaded portrait, crop the head and shoulders and make a standard 1-inch / 2-inch ID photo. Requirements: 1. a plain blue / white / red background; 2. change into dark formal business wear; 3. facing straight ahead with a natural smile; 4. even light, clear features, tidy hair. Keep the person's own features unchanged and meet the rules for ID photos.",
  "以上传照片为参考，严格保持本人五官、肤色、发型一致。生成专业商务形象照：穿深色西装/职业套装，站在简洁灰色背景/现代办公室虚化背景前，自信专业的表情，柔和均匀的影棚人像光，杂志级商业人像质感，半身构图，8K 超清。":
    "Use the uploaded photo as the reference and keep the person's features, skin tone and hairstyle exactly the same. Make a professional business portrait: a dark suit / business outfit, in front of a simple grey background / a blurred modern office, a confident professional expression, soft even studio portrait light, magazine-grade commercial portrait, half-length, 8K ultra-sharp.",
  "以上传的两人照片为参考，保持两人五官特征一致。生成唯美婚纱照：新娘穿白色婚纱、新郎穿黑色西装，在海边夕阳/欧式教堂/花海场景中甜蜜相依，柔和梦幻的自然光，浅景深虚化背景，电影级唯美人像摄影，高级质感。":
    "Use the uploaded photo of the two as the reference and keep both people's features the same. Make a beautiful wedding photo: the bride in a white wedding dress, the groom in a black suit, close together at a seaside sunset / in a European church / in a sea of flowers, soft dreamy natural light, shallow depth of field with a blurred background, cinematic portrait photography, upscale finish.",
  "以上传的宝宝照片为参考，保持宝宝五官可爱特征。生成温馨百天纪念照：宝宝躺在柔软毛毯上/被鲜花环绕，穿可爱造型服装，柔和明亮的自然光，粉嫩温暖色调，浅景深，高级儿童摄影质感，画面干净温馨，不要过度磨皮。":
    "Use the uploaded baby photo as the reference and keep the baby's cute features. Make a warm 100-day keepsake photo: the baby lying on a soft blanket / surrounded by flowers, in a cute outfit, soft bright natural light, warm pastel tones, shallow depth of field, upscale children's photography, a clean warm picture, no heavy skin smoothing.",
  "修复并为这张老照片上色。去除划痕、污渍、褪色和模糊，还原清晰的面部细节和纹理，自然真实地为黑白照片上色，肤色、衣服、背景颜色符合年代感，保持人物原有五官和表情不变，最终呈现高清、自然、有温度的彩色照片。":
    "Restore this old photo and colour it. Remove scratches, stains, fading and blur, bring back clear facial detail and texture, colour the black-and-white photo naturally and realistically with skin, clothes and background colours true to the era, keep the people's features and expressions unchanged, and end with a sharp, natural, warm colour photo.",
  "以上传人像为准，严格保持本人五官、脸型、肤色不变。将发型换成短发波波头/长卷发（发色可指定），或将服装换成「你想要的」。新发型/服装贴合自然、光影一致、边缘真实，其余部分保持原样，逼真无违和。":
    "Go by the uploaded portrait and keep the person's features, face shape and skin tone exactly the same. Change the hairstyle to a short bob / long curls (the hair colour can be given), or change the clothes to \"what you want\". The new hairstyle / clothes fit naturally with consistent light and shadow and real edges; everything else stays as it is, lifelike and seamless.",
  "以上传人像为准，严格保持本人五官、脸型不变。生成唯美古风汉服写真：穿精致汉服/古装，置身古典园林/竹林/宫廷/花海场景，发型妆容符合古风，柔和唯美的自然光，浅景深虚化背景，国风摄影大片质感，高级典雅。":
    "Go by the uploaded portrait and keep the person's features and face shape exactly the same. Make a beautiful classical Hanfu portrait: an exquisite Hanfu / period costume, in a classical garden / bamboo grove / palace / sea of flowers, hair and make-up in the classical style, soft beautiful natural light, shallow depth of field with a blurred background, the look of a Chinese-style photo shoot, upscale and elegant.",
  "将这张图向四周自然扩展画面，补全被裁掉的背景和环境，保持原有主体、比例、光影、色调和风格完全一致，扩展部分与原图无缝衔接、过渡自然，看不出拼接痕迹，高分辨率。":
    "Extend this picture naturally on all sides, filling in the background and surroundings that were cropped off, keeping the original subject, proportions, light, colour tone and style exactly the same; the extended parts join the original seamlessly with natural transitions and no visible seams, high resolution.",
  "去除这张图片中的水印/文字/路人/杂物/多余物体，用符合周围环境的内容自然填补空缺，保持背景纹理、光影和透视连贯，看不出修改痕迹，其余部分保持不变，高清无损。":
    "Remove the watermark / text / passers-by / clutter / unwanted objects from this picture, fill the gaps naturally with content that matches the surroundings, keep the background texture, light and perspective continuous with no visible trace of the edit, leave everything else unchanged, sharp and lossless.",
  "以这张手绘草图/线稿为结构基础，渲染成精致成品图。保持草图的构图、比例和主要形态，补全真实材质/光影/色彩/细节，风格写实产品渲染/精致插画，高质量、专业成品质感。":
    "Use this hand-drawn sketch / line drawing as the structure and render it as a finished picture. Keep the sketch's composition, proportions and main shapes, and add real materials / light / colour / detail, in a realistic product-render / fine illustration style, high quality, with a professional finished look.",
  "把「主题（如：高效时间管理的 5 个方法）」做成一张清晰的中文信息图/知识图解。竖版，顶部大标题，下面用图标+短句分点罗列要点，配色专业协调、层次分明、留白得当，扁平插画风，重点突出，中文清晰对齐无错字，适合发朋友圈/公众号/做 PPT。":
    "Turn \"a topic (e.g. 5 ways to manage your time well)\" into a clear Chinese infographic / knowledge diagram. Portrait, a big title at the top, the key points listed below with icons and short phrases, professional harmonious colours, clear layers, good white space, flat illustration style, the key points stand out, clear, aligned Chinese text without typos, good for social posts, official accounts or slides.",

  // pages/media/shared.tsx
  "滚轮缩放 · 拖拽移动 · 双击复位 · Esc 关闭": "Wheel to zoom · drag to move · double-click to reset · Esc to close",
  "把作图 / 视频能力打包成技能，复制说明或导出文件夹，给 OpenClaw / ClawX / Claude Code 等任意 AI 调用":
    "Pack image / video generation as a skill: copy the instructions or export the folder for OpenClaw / ClawX / Claude Code or any AI",
  "打包给 AI 用": "Pack for AI",

  // pages/Clipora.tsx
  "赛博朋克未来城市夜景，霓虹，飞行汽车::镜头缓慢推进，霓虹闪烁\n发光的AI核心，蓝紫光，数据流环绕::核心旋转发光":
    "Cyberpunk city of the future at night, neon, flying cars::the camera slowly pushes in, neon flickering\nA glowing AI core, blue-violet light, data streams circling it::the core spins and glows",
  "电影感，超清8k": "cinematic, ultra-sharp 8K",
  "拉模型目录失败：{err}": "Could not load the model list: {err}",
  "请至少写一个镜头（每行「画面::怎么动」）": "Write at least one shot (one per line: \"picture::motion\")",
  "成片完成：{clips}/{shots} 镜": "Reel done: {clips}/{shots, plural, one {# shot} other {# shots}}",
  "成片失败：{err}": "Reel failed: {err}",
  "CinovaClipora · 视频量产台": "CinovaClipora · Video production desk",
  "用全球最强模型一键出成片（分镜 → 出视频 → 拼接）。默认文生视频（快·稳）；勾「图生视频」更可控。成片落桌面。":
    "Turn a storyboard into a finished reel with the world's strongest models in one click (shots → clips → joined). Text to video by default (fast and steady); tick \"Image to video\" for more control. The reel lands on the desktop.",
  "当前可用模型": "Models available now",
  "拉取失败": "Could not load",
  "语音": "Voice",
  "分镜（每行一镜：画面::怎么动）": "Storyboard (one shot per line: picture::motion)",
  "画风": "Style",
  "分辨率": "Resolution",
  "每镜秒数": "Seconds per shot",
  "图生视频（先出图当首帧，更可控但慢）": "Image to video (draw the first frame first: more control, but slower)",
  "生成中…（可能几分钟，别关窗）": "Generating… (may take a few minutes, keep the window open)",
  "一键成片（{n} 镜）": "Make the reel ({n, plural, one {# shot} other {# shots}})",
  "正在生成…（切到别的页面也不会中断，回来还能看到这里）": "Generating… (switching to another page does not stop it; come back to see it here)",
  "上次的生成过程": "The last run",
  "（还没有输出，稍等…）": "(No output yet, one moment…)",
  "✓ 成片完成：{clips}/{shots} 镜，用时 {elapsed}": "✓ Reel done: {clips}/{shots, plural, one {# shot} other {# shots}} in {elapsed}",
  "生成历史（{n}）": "History ({n})",
  "打不开：{file}": "Could not open: {file}",
  "{clips}/{shots} 镜 · {elapsed}": "{clips}/{shots, plural, one {# shot} other {# shots}} · {elapsed}",

  // pages/media: the presets and the model catalogue
  "吉卜力/迪士尼": "Ghibli / Disney",
  "粘土定格风": "Claymation",
  "宠物拟人化": "Pet as a person",
  "像素风": "Pixel art",
  "四格漫画": "Four-panel comic",
  "把「」里换成你想吐槽的日常场景": "Replace the part in 「」 with an everyday scene you want to joke about",
  "电商白底主图": "Product on white",
  "场景种草图": "Product in a scene",
  "产品三视图": "Product from three sides",
  "详情页卖点图": "Selling-points picture",
  "gpt-image-2 中文出字强，是它的杀手锏；把「」里换成你的文案":
    "gpt-image-2 writes Chinese text well — its strong point; replace the parts in 「」 with your copy",
  "菜单/价目表": "Menu / price list",
  "美食诱人图": "Mouth-watering food",
  "小红书封面": "Xiaohongshu cover",
  "gpt-image-2 中文出字强；把「」里换成你的标题": "gpt-image-2 writes Chinese text well; replace the part in 「」 with your title",
  "视频封面/缩略图": "Video cover / thumbnail",
  "证件照换底色": "ID photo background",
  "职业形象照": "Professional portrait",
  "AI 婚纱照": "AI wedding photo",
  "宝宝百天照": "Baby's 100-day photo",
  "老照片修复上色": "Restore and colour an old photo",
  "换发型/换装": "New hairstyle / outfit",
  "古风汉服写真": "Traditional Hanfu portrait",
  "扩图/改比例": "Extend / change ratio",
  "去水印/去杂物": "Remove watermarks / clutter",
  "草图转成品": "Sketch to finished picture",
  "知识信息图": "Infographic",
  "把知识点/流程/对比做成一张图，选它": "Pick this to turn facts, a process or a comparison into one picture",
  "最稳定、最听话，改图 / 多图融合最强，标准图还最便宜。":
    "The steadiest and most obedient, the best at editing and blending several pictures, and the cheapest for a standard picture.",
  "通义千问图片 2.0 · 阿里": "Qwen Image 2.0 · Alibaba",
  "最稳的备胎：阿里国内直连（不过任何中转商），图存国内 OSS 下载最快，中文字体表现好。只能画新图，不能改图。":
    "The safest fallback: Alibaba directly inside China (no relay in between), pictures stored on domestic OSS download fastest, good Chinese lettering. Draws new pictures only, cannot edit.",
  "Seedream 4.0 · 字节": "Seedream 4.0 · ByteDance",
  "画风讨喜、中文听得懂，改图也支持。审核比较宽松，真人照片改图被拒时用它。":
    "A pleasing style, understands Chinese, edits pictures too. Its review is lenient — use it when an edit of a real person's photo is refused.",
  "正方形，头像 / 图标 / 通用，所有模型都吃，最稳。": "Square: avatars, icons, anything; every model takes it, the safest.",
  "竖版海报 / 手机壁纸 / 朋友圈长图（要印刷竖版选它，再缩放到 600×900）。":
    "Portrait posters, phone wallpapers, tall social posts (for portrait prints pick this, then scale to 600×900).",
  "短视频 / 抖音 / 视频号封面图常用比例，人像竖图首选。":
    "The usual ratio for short-video covers (Douyin, Channels); first choice for portrait people shots.",
  "横版 banner / 电脑壁纸 / 封面。": "Landscape banners, desktop wallpapers, covers.",
  "让模型自己挑支持的尺寸，最不易报「尺寸不支持」；个别国产模型可能不认，那就选上面的固定档。":
    "Lets the model pick a size it supports, least likely to fail with \"size not supported\"; a few domestic models may not accept it — then pick a fixed size above.",
  "Seedance Mini · 火山（快·省·推荐）": "Seedance Mini · Volcano (fast, cheap, recommended)",
  "字节豆包视频模型，国内直连稳定，中文理解好，日常短视频 / 表情包首选。支持「首帧图→视频」(图生视频)。":
    "ByteDance Doubao's video model: steady direct access inside China, understands Chinese well, first choice for everyday short videos and stickers. Supports \"first frame → video\" (image to video).",
  "Seedance Fast · 火山（更清晰）": "Seedance Fast · Volcano (sharper)",
  "画质与动作细节更好，质量 / 价格平衡档。支持图生视频。":
    "Better picture and motion detail, the balance of quality and price. Supports image to video.",
  "Seedance Pro · 火山（最高质量）": "Seedance Pro · Volcano (best quality)",
  "最高清最精细，适合要发布 / 商用的成片，最费额度。支持图生视频。":
    "The sharpest and finest, for videos to publish or use commercially; uses the most credit. Supports image to video.",
  "这张图出出来了，但存在境外图床、你的网络下载不回来。换成「GPT Image 2」重试——它直接返回图片，不走图床。":
    "The picture was made, but it sits on an image host abroad that your network cannot download from. Try again with \"GPT Image 2\" — it returns the picture directly, without an image host.",
  "这是「GPT Image 2」的海外上游被限速了，不是你点太快，等多久都一样。点上面的模型下拉换成「Seedream 4.0」或「通义千问图片」（国产直连）就能出图。":
    "\"GPT Image 2\"'s upstream abroad is being rate-limited — not because you clicked too fast, and waiting does not help. Switch the model above to \"Seedream 4.0\" or \"Qwen Image\" (domestic, direct) to draw.",
  "这个模型的上游这会儿被限速了。点上面的模型下拉换一个模型再试。":
    "This model's upstream is rate-limited right now. Pick another model above and try again.",
  "可以点上面的模型下拉换一个模型再试（不同模型的上游是独立的，一个挂了另一个通常还在）。":
    "You can pick another model above and try again (each model has its own upstream; when one is down another is usually fine).",
};

export default en;
