// English texts of AI skills: the skill pack, the skills market tutorial and
// the online feeds. Keys are the Chinese source texts exactly as the code
// writes them; a key belongs to one area only.
const en: Record<string, string> = {
  // pages/Feed.tsx
  "正在拉取最新内容…": "Fetching the latest…",
  "在线专题暂时没加载出来": "The online topics did not load",
  "不影响装机、充值、作图和视频。网络恢复后点「刷新」即可看到最新内容。":
    "Installing, top-ups, pictures and videos still work. Click \"Refresh\" once you are back online.",
  "暂时还没有内容，过段时间再来看看～": "Nothing here yet, check back later~",
  "点任意一条用浏览器打开详情": "Click an item to open it in your browser",

  // pages/SkillPack.tsx
  "一次画春夏秋冬四张图": "Draw spring, summer, autumn and winter in one go",
  "做个抖音美食封面": "Make a Douyin food cover",
  "帮我画一只橘猫宇航员": "Draw me an orange cat astronaut",
  "把这张图背景换成星空（图生图）": "Change this picture's background to a starry sky (image to image)",
  "生成一段海浪的短视频": "Make a short video of waves",
  "已导出技能包到：{path}": "Skill pack exported to: {path}",
  "已复制说明文档 —— 粘给任意 AI 即可调用": "Instructions copied — paste them into any AI",
  "已复制 {id}": "Copied {id}",
  "点击复制": "Click to copy",
  "AI 技能包": "AI Skill Pack",
  "把作图 / 视频打包给任意 AI 工具 CLI 调用 · OpenClaw / ClawX / Hermes / Claude Code":
    "Pictures / videos packed for any AI tool's CLI · OpenClaw / ClawX / Hermes / Claude Code",
  "通用技能包": "universal skill pack",
  "这是一个{pack}（SKILL.md + 能跑的脚本）。导出后把{folder}文件夹拷进任意 AI 工具的技能目录，那个 AI 就能自己「画图 / 生成视频」。Key 已内置（脚本自动读本机设备 Key），对方无需再配。": "This is a {pack} (SKILL.md + working scripts). After exporting, copy the {folder} folder into any AI tool's skills folder and that AI can draw pictures and make videos by itself. The key is built in (the scripts read this computer's device key); nothing to configure.",
  "① 一键装进已装的 AI 工具": "① Install into my AI tools",
  "自动探测 Claude / OpenClaw·ClawX / Hermes，把技能包拷进各自 skills 目录，并导出一份到 ~/.kavio。装完直接对它说「画张图」。":
    "Finds Claude / OpenClaw·ClawX / Hermes, copies the pack into their skills folders and exports a copy to ~/.kavio. Then just say \"draw a picture\".",
  "② 复制说明文档": "② Copy the instructions",
  "复制一段说明（含调用命令 + Key + 模型）到剪贴板，粘给任意 AI 对话框，它照着调用。":
    "Copies instructions (commands + key + models) to the clipboard; paste them into any AI chat and it follows them.",
  "导出中…": "Exporting…",
  "或导出到我指定的文件夹": "Or export to a folder I choose",
  "✓ 已装入：": "✓ Installed into: ",
  "· {names}（实验性，已拷入但未验证是否生效）": "· {names} (experimental: copied but not verified)",
  "装完怎么用？在 AI 里这样说（不用记命令）": "How to use it? Say this to your AI (no commands to remember)",
  "技能包装进 AI 工具后，不用记任何命令，直接用大白话告诉 AI 你想要什么，它会自己调用脚本作图或出视频：":
    "Once the pack is in an AI tool, no commands to remember: tell the AI in plain words what you want and it runs the scripts itself:",
  "小提示：说得越具体（风格、尺寸、用途）效果越好；做好的文件会存在当前工作目录里。":
    "Tip: the more specific (style, size, purpose), the better; files are saved in the current working folder.",
  "没自动装上 / 用的是别的工具？手动把 kavio-aigc 拷进对应目录（右上角复制路径）":
    "Not installed automatically / another tool? Copy kavio-aigc into its folder by hand (copy the path at the right)",
  "OpenClaw / ClawX（便携版在 exe 同级 data/.openclaw/skills/）":
    "OpenClaw / ClawX (portable edition: data/.openclaw/skills/ beside the exe)",
  "（实验性，未验证是否识别；用不了请改用 Claude Code / ClawX）":
    " (experimental, not verified; use Claude Code / ClawX if it does not work)",
  "拷好后重启该工具，对它说「帮我画一张猫」「生成一段海浪视频」即可。其它工具放它自己的 skills 目录同理。":
    "Restart the tool after copying, then say \"draw me a cat\" or \"make a video of waves\". Other tools: put it in their own skills folder.",
  "接口与模型（点击即复制）": "Endpoint & models (click to copy)",
  "API 端点（Base URL）": "API endpoint (Base URL)",
  "图片尺寸": "Image sizes",
  "视频模型": "Video models",
  "命令速查（拷到终端即可验证）": "Command cheat sheet (paste into a terminal to try)",
  "「{x}」": "\"{x}\"",
  "# 文生图\nnode scripts/gen-image.mjs --prompt \"一只橘猫宇航员，电影感\" --out cat.png --json\n# 图生图（改图）\nnode scripts/gen-image.mjs --prompt \"把背景换成星空\" --ref cat.png --out cat2.png --json\n# 文生视频（默认 Seedance Mini）\nnode scripts/gen-video.mjs --prompt \"橘猫在月球慢跑，星空\" --out cat.mp4 --json\n# 图生视频\nnode scripts/gen-video.mjs --prompt \"让这张图动起来\" --image cat.png --out anim.mp4 --json":
    "# Text to image\nnode scripts/gen-image.mjs --prompt \"a ginger cat astronaut, cinematic\" --out cat.png --json\n# Image to image (edit)\nnode scripts/gen-image.mjs --prompt \"change the background to a starry sky\" --ref cat.png --out cat2.png --json\n# Text to video (Seedance Mini by default)\nnode scripts/gen-video.mjs --prompt \"a ginger cat jogging on the moon, starry sky\" --out cat.mp4 --json\n# Image to video\nnode scripts/gen-video.mjs --prompt \"bring this picture to life\" --image cat.png --out anim.mp4 --json",

  // pages/Skills.tsx
  "在「我的 AI」里点一下就能装好，全程自动，不用懂命令。": "One click in \"My AI\" installs it, fully automatic, no commands needed.",
  "装好主力工具 ClawX（图形版 AI 助手）": "Install the main tool ClawX (graphical AI assistant)",
  "打开 ClawX，记得点「允许访问网络」": "Open ClawX and allow network access",
  "第一次打开时系统会问能不能联网，点允许，AI 才能回答你。":
    "On first start the system asks about network access; allow it so the AI can answer.",
  "¥20 起充，¥1 = 50 万 token；一把 Key 全家工具通用。": "Top-ups from ¥20, ¥1 = 500k tokens; one key works for every tool.",
  "第一次用，先充值开通（¥20 起，够聊很久）": "First time: top up to start (from ¥20, lasts a long time)",
  "像聊天一样打字，回车发送": "Type like in a chat, press Enter to send",
  "想要什么直接说，说不清也没关系，AI 会追问你。": "Say what you want; if it is vague, the AI asks back.",
  "「帮我写一份述职报告」": "\"Write my performance review\"",
  "写文章 / 邮件": "Articles / emails",
  "「写个 Excel 自动改名脚本」": "\"Write a script that renames files from Excel\"",
  "写代码 / 改 bug": "Code / fix bugs",
  "「把这段文字整理成表格」": "\"Turn this text into a table\"",
  "做表格 / 整理数据": "Tables / data",
  "「把这段翻成地道英文」": "\"Translate this into natural English\"",
  "翻译 / 润色": "Translate / polish",
  "「给孩子起 10 个名字」": "\"Suggest 10 names for my baby\"",
  "查资料 / 出主意": "Research / ideas",
  "AI 画图": "AI pictures",
  "在「AI 作图」里输入即可": "Type it in \"AI Draw\"",
  "Kavio 本身免费；AI 按用量计费，充 ¥20 就能用很久。装好 ClawX、充值开通后直接打字即可。":
    "Kavio itself is free; AI is billed by use and ¥20 lasts a long time. Install ClawX, top up and start typing.",
  "要花钱吗？怎么才能开始用？": "Does it cost money? How do I start?",
  "ClawX 图标是灰色的、点不动？": "The ClawX icon is grey and does nothing?",
  "说明还没装。在「我的 AI」里点一下，会自动下载约 210MB 并显示进度，装完就能点了。":
    "It is not installed yet. One click in \"My AI\" downloads about 210MB with progress; then it works.",
  "ClawX 一直转圈、连不上 AI？": "ClawX keeps spinning and cannot reach the AI?",
  "多半是第一次打开时没点「允许访问网络」，或网络不通。重开 ClawX 并允许联网再试。":
    "Usually network access was not allowed on first start, or the network is down. Reopen ClawX, allow network access and retry.",
  "充了钱但还是说余额不足 / 连不上？": "Topped up but it still says no balance / cannot connect?",
  "回到「我的 AI」点「一键配好」，让工具重新读到你的 Key；仍不行就重启一下工具。":
    "Go to \"My AI\" and click \"Set up\" so the tool reads your key again; if that fails, restart the tool.",
  "左下角能看到余额，点「充值」即可在浏览器里充值。": "The balance is at the bottom left; \"Top up\" opens the top-up page in your browser.",
  "怎么看还剩多少额度？怎么充值？": "How do I see my remaining quota? How do I top up?",
  "可以：一把 Key 能在多台电脑和手机 App 上用，额度共享。": "Yes: one key works on several computers and phone apps, sharing one quota.",
  "家里 / 单位几台电脑能共用吗？": "Can several computers at home / work share it?",
  "关掉窗口 AI 就停了吗？": "Does the AI stop when I close the window?",
  "点「缩到托盘」程序会继续在后台运行；ClawX 和外部终端是独立程序，关掉 Kavio 窗口不影响它们。":
    "\"Minimise to tray\" keeps the program running in the background; ClawX and external terminals are separate programs and keep running.",
  "技能市场 · 让 AI 帮你做事": "Skill market · Let AI do things for you",
  "不知道 AI 能干什么？去腾讯「技能市场」找现成技能包 —— 做视频、炒股看盘、写作排版、整理资料…注册后搜关键词、一键安装，照着用即可。":
    "Not sure what AI can do? Find ready-made skill packs in Tencent's skill market — videos, stock watching, writing, sorting material… Sign up, search, install in one click and follow along.",
  "打开技能市场": "Open the skill market",
  "1. 注册": "1. Sign up",
  "用手机号在技能市场网站注册一个账号。": "Sign up on the skill market site with your phone number.",
  "2. 搜关键词": "2. Search a keyword",
  "搜「做视频」「炒股」「写作」等，找到现成的技能包。": "Search \"video\", \"stocks\", \"writing\" and so on to find ready-made packs.",
  "3. 安装使用": "3. Install and use",
  "按页面提示安装技能包，回到你的 AI 里照着用。": "Install the pack as the page says, then use it in your AI.",
  "做视频 · 炒股 · 写作 · 更多玩法": "Videos · stocks · writing · more",
  "热门技能专题": "Popular skill topics",
  "几步开始用 AI · 完全不用懂电脑": "Start with AI in a few steps · no computer skills needed",
  "Kavio 是你电脑上的 AI 管家：帮你装好 AI 工具、配好额度，你只管打字提要求。":
    "Kavio is the AI steward on your computer: it installs the AI tools and sets up the quota; you just type what you want.",
  "去「我的 AI」": "Go to \"My AI\"",
  "就这么简单。剩下的，问 AI 自己就好。": "That's it. For everything else, ask the AI.",
  "AI 能帮你做什么？（直接打字问它就行）": "What can AI do for you? (just type and ask)",
  "想换更聪明的模型？在「我的 AI」里给工具切换模型：日常推荐「DeepSeek V4 Pro（推荐）」，写代码选 Claude。":
    "Want a smarter model? Switch a tool's model in \"My AI\": \"DeepSeek V4 Pro (recommended)\" for everyday use, Claude for coding.",
  "新手常见问题": "Beginner FAQ",
  "下面是给进阶用户看的「接入指南」——把这台电脑的 AI 额度配到手机 App、其它软件里用。新手可以先不看。":
    "Below is the \"connection guide\" for advanced users — use this computer's AI quota in phone apps and other software. Beginners can skip it.",

  // pages/tools/skillPackModel.ts
  "已导出到 {dir}（未探测到已装的 Claude/OpenClaw，按下方路径手动拷即可）":
    "Exported to {dir} (no Claude/OpenClaw found; copy it by hand to the folders below)",
  "已装进 {ready}（共 {count} 个）；{exp} 已拷入但未验证，并导出到 {dir}": "Installed into {ready} ({count} in all); {exp} copied but not verified, and exported to {dir}",
  "已装进 {ready}（共 {count} 个），并导出到 {dir}": "Installed into {ready} ({count} in all), and exported to {dir}",
};

export default en;
