// English texts of the GEO check, local models and the toolbox, with what the
// back end sends for them.
const en: Record<string, string> = {
  // pages/Geo.tsx
  "打开失败": "Could not open it",
  "请先填公司名": "Enter the company name first",
  "体检面板已生成（{n} 个渠道），已在浏览器打开": "Check panel ready ({n, plural, one {# channel} other {# channels}}), open in your browser",
  "体检失败，请重试": "The check failed, please retry",
  "AI 可见度 {score}/100 —— {label}，报告已在浏览器打开": "AI visibility {score}/100 — {label}; the report is open in your browser",
  "AI 可见度测试失败，请重试": "The AI visibility test failed, please retry",
  "请先填你的网站地址": "Enter your website address first",
  "网页 AI 友好度 {score}/100，诊断报告已在浏览器打开": "Page AI-friendliness {score}/100; the diagnosis is open in your browser",
  "网页诊断失败，请重试": "The page diagnosis failed, please retry",
  "打不开浏览器，请手动打开 {url} 充值下单": "The browser did not open; open {url} by hand to order",
  "微信号已复制：{id}，加我聊企业方案": "WeChat ID copied: {id}; add us to talk about a business plan",
  "请手动添加微信：{id}": "Please add WeChat by hand: {id}",
  "网站 GEO 体检": "Website GEO Check",
  "免费自查": "Check for free",
  "没找到 GEO 体检技能包（{dir}）。请双击更新到最新版 Kavio，或在「AI 技能包」页安装后再来。": "The GEO check pack was not found ({dir}). Update to the latest Kavio, or install it on the \"AI Skill Pack\" page, then come back.",
  "评分维度与优化建议基于 {citations} 与 {features} 的公开实证研究（CN-GEO · 跨平台引用实验）。": "Scoring and advice are based on public research on {citations} and {features} (CN-GEO · cross-platform citation study).",
  "越来越多客户直接问豆包 / DeepSeek / ChatGPT「哪家公司靠谱」。先{check}你在 40+ 渠道的露出，再让{score}——出一份可直接发客户的《AI 可见度报告》。": "More and more customers ask Doubao / DeepSeek / ChatGPT \"which company is reliable\". First {check} your presence on 40+ channels, then let {score} — and get an \"AI Visibility Report\" you can send to customers.",
  "各家大模型给你打分": "have the big models score you",
  "214,119 条中文 AI 引用": "214,119 Chinese AI citations",
  "23,745 条跨平台引用特征": "23,745 cross-platform citation features",
  "公司 / 品牌名 {required}": "Company / brand {required}",
  "例：星河设计工作室": "e.g. Galaxy Design Studio",
  "例：深圳宝安": "e.g. Bao'an, Shenzhen",
  "所在地区（可选）": "Region (optional)",
  "例：AI培训": "e.g. AI training",
  "所在行业（可选）": "Industry (optional)",
  "免费 · 不需 Key": "Free · no key needed",
  "免费自查 · 40+ 渠道体检面板": "Free self-check · 40+ channel panel",
  "一次查遍 AI 搜索、AI 对话、传统搜索、社交平台、视频平台、百科和地图等渠道，看你的公司在哪些地方能被找到。":
    "Checks AI search, AI chat, classic search, social, video, encyclopedias and maps at once: where can your company be found?",
  "开始免费自查": "Start the free check",
  "正在生成体检面板…": "Building the check panel…",
  "面板已生成 · 覆盖 {n} 个渠道": "Panel ready · {n, plural, one {# channel} other {# channels}}",
  "重新打开": "Reopen",
  "AI 可见度测试 · 各家大模型给你打分": "AI visibility test · the big models score you",
  "免费出分": "Free score",
  "同时问 GPT / Claude / Gemini / DeepSeek / 通义 认不认识你，出一份含总分、各模型得分和共性短板的报告，报告里可用支付宝下单 GEO + MEO 优化服务。用 Kavio 内置额度，一次约几分钱、无需自己配 Key。":
    "Asks GPT / Claude / Gemini / DeepSeek / Tongyi in parallel whether they know you; the report has a total, per-model scores and common gaps, and lets you order GEO + MEO optimisation with Alipay. Uses Kavio's built-in quota, a few cents a run, no key of your own.",
  "正在问各家 AI（约 1 分钟）…": "Asking the AIs (about 1 minute)…",
  "测测各家 AI 认不认识你": "Do the AIs know you?",
  "AI 可见度总分 {score}/100 · {label}": "AI visibility total {score}/100 · {label}",
  "分数低不用慌：照报告里的短板补内容，或让我们帮你做 GEO + MEO 优化。":
    "A low score is no disaster: fill the gaps the report names, or let us do GEO + MEO for you.",
  "重新打开 AI 可见度报告": "Reopen the AI visibility report",
  "免费 · 不烧 Key": "Free · no key quota used",
  "网页 AI 友好度诊断 · 100 分制体检": "Page AI-friendliness diagnosis · 100-point check",
  "抓取你的网页、robots.txt 和 llms.txt，按 12 个维度打分（含国内 AI 爬虫的覆盖），并生成可直接部署的 llms.txt 和 JSON-LD 修复文件。":
    "Fetches your page, robots.txt and llms.txt, scores 12 dimensions (including coverage by Chinese AI crawlers) and generates ready-to-deploy llms.txt and JSON-LD fix files.",
  "例：https://你的公司官网.com": "e.g. https://your-company.com",
  "正在抓取并诊断你的网页…": "Fetching and diagnosing your page…",
  "诊断我的网页": "Diagnose my page",
  "网页 AI 友好度 {score}/100": "Page AI-friendliness {score}/100",
  "报告已在浏览器打开——含逐维度打分、按影响力排序的优化清单，以及帮你生成好的 llms.txt / JSON-LD 文件（可直接用）。":
    "The report is open in your browser — scores per dimension, fixes ranked by impact, and ready-made llms.txt / JSON-LD files.",
  "重新打开诊断报告": "Reopen the diagnosis",
  "懒得自己改？我们帮你做 GEO + MEO 优化": "No time to fix it yourself? We do GEO + MEO for you",
  "AI 可读企业主页 + llms.txt / 结构化数据部署 + 高德/百度/腾讯三大地图 + 每月复测追踪":
    "AI-readable company page + llms.txt / structured data + the three big map services + monthly re-checks",
  "基础优化": "Basic optimisation",
  "建 1 个 AI 可读主页 + 地图同步": "One AI-readable home page + map listings",
  "企业 · 持续优化": "Business · ongoing optimisation",
  "每月复测追踪 + 持续迭代落地 · 点这里复制微信号": "Monthly re-checks + ongoing improvements · click to copy the WeChat ID",
  "下单后在充值页备注公司名，我们会在 1 个工作日内联系你。":
    "Put your company name in the order note on the top-up page; we contact you within one working day.",
  "提示：分数为本次抽样结果，AI 回答有波动，建议多次复测取趋势（搜不到 ≠ 不存在，只是还没被 AI 收录）。更多能力（生成 AI 可读企业主页、行业高频问答）在升级方案里。":
    "Note: scores come from this sample; AI answers vary, so re-check several times and watch the trend (not found ≠ not there, just not indexed by AI yet). More (AI-readable company pages, industry FAQs) comes with the upgrade plans.",

  // pages/LocalLLM.tsx
  "打开终端失败：{err}": "Could not open a terminal: {err}",
  "准备下载 Ollama 引擎…": "Preparing the Ollama download…",
  "模型名只能用字母、数字和 . _ : / -（照着模型库里的写法填）":
    "Model names may only use letters, digits and . _ : / - (write it as the library does)",
  "正在下载 {model}（在终端窗口看进度，下完回来点「刷新」）":
    "Downloading {model} (progress in the terminal window; click \"Refresh\" when done)",
  "GGUF 模型": "GGUF model",
  "导入失败：{err}": "Import failed: {err}",
  "正在体检你的电脑配置…": "Checking your computer…",
  "{v} 显存": "{v} VRAM",
  "本地大模型 · 在自己电脑上跑 AI": "Local LLM · Run AI on your own computer",
  "完全免费": "Completely free",
  "数据不出本机": "Data stays on this computer",
  "离线可用": "Works offline",
  "这台电脑能跑多大的模型": "How big a model this computer can run",
  "重新检测": "Check again",
  "推荐：{model}": "Recommended: {model}",
  "适合隐私敏感、断网、想白嫖的场景。效果受电脑配置限制 —— 要又快又聪明（满血 DeepSeek-V4），还是用「{cloud}」更划算。": "For privacy, offline use or free use. Quality depends on your hardware — for fast and smart (full DeepSeek-V4), \"{cloud}\" is better value.",
  "约 {gb} GB": "about {gb} GB",
  "想换个模型？展开全部 {n} 个": "Another model? Show all {n}",
  "一键玩转本地大模型": "Local models in one click",
  "引擎已装": "Engine installed",
  "先装 Ollama 引擎": "Install the Ollama engine first",
  "约 700 MB · 免管理员 · 装到本地盘": "about 700 MB · no admin rights · installs locally",
  "Ollama 是跑本地模型的引擎，装一次即可。装完会自动在后台启动服务。":
    "Ollama is the engine that runs local models; install it once. It starts its service in the background afterwards.",
  "一键安装 Ollama 引擎": "Install the Ollama engine",
  "手动下载": "Download by hand",
  "下载模型": "Download a model",
  "已下载": "Downloaded",
  "正在下载模型 {model}（在终端窗口看进度）": "Downloading the model {model} (progress in the terminal window)",
  "下载这个模型": "Download this model",
  "用别的模型": "Use another model",
  "去模型库找名字 →": "Find a name in the library →",
  "模型名，例如 llama3.2:3b": "Model name, e.g. llama3.2:3b",
  "导入本地 .gguf 文件": "Import a local .gguf file",
  "已经下好的模型文件，直接挂进来用": "Use a model file you already have",
  "开始聊天": "Start chatting",
  "在终端里直接对话，输入 /bye 退出": "Chat right in the terminal; type /bye to quit",
  "已为本地模型 {model} 打开终端": "Opened a terminal for the local model {model}",
  "运行 / 聊天": "Run / chat",
  "已下载：": "Downloaded: ",
  "还没有已下载的模型": "No downloaded models yet",
  "在终端里下完模型后，点这里刷新列表": "After a download in the terminal, click here to refresh the list",
  "刷新中…": "Refreshing…",
  "运行 {m}": "Run {m}",
  "已为 {m} 打开终端": "Opened a terminal for {m}",
  "浏览模型库 · 官方文档": "Browse the model library · docs",
  "更多模型选择 · 配置说明 · 常见问题（Ollama 官网）": "More models · configuration · FAQ (Ollama site)",
  "打开官网 →": "Open the site →",

  // pages/Toolbox.tsx
  "读取工具箱失败：": "Could not read the toolbox: ",
  "准备安装 {name}…": "Preparing to install {name}…",
  "「{name}」需要的厨具都装好了 ✓": "Everything \"{name}\" needs is installed ✓",
  "装齐「{bundle}」：{name}…": "Completing \"{bundle}\": {name}…",
  "给本机 AI 备齐「能力工具」—— 让它能剪视频、控浏览器、做 PPT、跑脚本":
    "Equip this computer's AI with tools — to cut videos, drive a browser, make slides and run scripts",
  "已装 {installed}/{total}": "Installed {installed}/{total}",
  "AI 是「厨师」，ffmpeg、Chrome、Python/LibreOffice 这些就是它的「厨具」：厨具齐了，它才能自己剪视频、上网找素材、做 PPT 和文档。":
    "The AI is the \"cook\"; ffmpeg, Chrome and Python/LibreOffice are its \"kitchen tools\": with them it can cut videos, find material online and make slides and documents by itself.",
  "按用途装齐一组厨具（选一个，高亮该装的）：": "Install a set of tools by use (pick one to highlight what it needs):",
  "—— 还差：{names}": "— still missing: {names}",
  "—— 都装好了 ✓": "— all installed ✓",
  "装齐后不用做别的：回工作台直接叫 AI 干活，它自己会用这些工具。":
    "Nothing else to do afterwards: go back to the workbench and ask the AI; it uses these tools by itself.",
  "直接回工作台叫 AI 干活就行，它自己会用这些工具，不用你再配置。":
    "Just go back to the workbench and ask the AI; it uses these tools by itself, nothing to configure.",
  "一键装齐缺的": "Install what is missing",
  "正在读取工具箱…": "Reading the toolbox…",
  "手动：{hint}": "Manual: {hint}",
  "一键安装 {name}": "Install {name}",
  "本平台需手动安装（见左侧命令）": "Install by hand on this platform (see the command)",
  "一键装": "Install",
  "装中": "Installing",
  "安装走系统包管理器（Windows=winget · macOS=brew）。部分工具（如 Chrome/LibreOffice）安装时可能弹一次 UAC 授权，点「是」即可。装不上的用卡片里的手动命令，或到官网下载。":
    "Installs go through the system package manager (Windows = winget · macOS = brew). Some tools (such as Chrome/LibreOffice) may ask for permission once; click \"Yes\". If one fails, use the manual command on its card or the official download.",

  // pages/tools/geoModel.ts
  "AI 几乎不认识你": "AI hardly knows you",
  "少数 AI 模糊知道你": "A few AIs vaguely know you",
  "部分 AI 认识你，但不全面": "Some AIs know you, but not fully",
  "多数 AI 认识并会推荐你": "Most AIs know and recommend you",

  // pages/tools/toolboxModel.ts
  "做漫剧 / 短视频": "Comic dramas / short videos",
  "让 AI 把多段视频拼成一条成片，并能自己上网找素材": "Let the AI join clips into one video and find material online",
  "拼接、转码、加音轨": "Join, transcode, add audio",
  "视频剪辑 / 成片": "Video editing",
  "AI 生成/转换 PPT、Word、PDF": "AI makes and converts PPT, Word, PDF",
  "做 PPT / 教案": "Slides / lesson plans",
  "网页自动化": "Web automation",
  "让 AI 控浏览器抓取/截图/填表": "Let the AI drive a browser: scrape, screenshot, fill forms",
  "更强终端 + 版本控制": "A better terminal + version control",
  "终端 / 开发": "Terminal / development",

  // sent by the back end
  "开发工具": "Developer tools",
  "文档办公": "Documents & office",
  "终端环境": "Terminal",
  "网页浏览": "Web browsing",
  "视频音频": "Video & audio",

  // the back end's capability toolbox
  "请到官网下载 {name}": "Download {name} from its official site",
  "视频/音频瑞士军刀。AIGC 技能包的视频拼接(gen-stitch)、长语音合成拼接都靠它。":
    "The Swiss army knife for video and audio. The AIGC skill pack's video joining (gen-stitch) and long speech synthesis rely on it.",
  "视频剪辑·配音拼接·做漫剧·转码": "Video editing · voice-over joining · comic dramas · transcoding",
  "给 AI 一个可控浏览器，做网页自动化、抓取、截图、填表（Playwright/浏览器控制需要）。":
    "Gives the AI a browser it can drive for web automation, scraping, screenshots and forms (needed by Playwright / browser control).",
  "网页自动化·抓取·截图·填表单": "Web automation · scraping · screenshots · forms",
  "比系统自带 5.1 更新更强的跨平台终端。AI 跑脚本更稳、报错更少。":
    "A newer, stronger cross-platform shell than the built-in 5.1. The AI runs scripts more steadily with fewer errors.",
  "更强的终端·脚本环境": "A stronger shell · scripting",
  "现代多标签终端，取代老旧的 conhost。多任务、体验好。": "A modern tabbed terminal that replaces the old conhost. Good for multitasking.",
  "多标签终端·更好体验": "Tabbed terminal · nicer to use",
  "AI 做数据处理、做 PPT(python-pptx)、跑各类脚本的通用引擎。":
    "The general engine for the AI's data processing, slides (python-pptx) and all kinds of scripts.",
  "做PPT·数据处理·脚本·教案": "Slides · data processing · scripts · lesson plans",
  "免费办公套件。AI 可用它生成/转换 PPT、Word、Excel、PDF（无需装 Office）。":
    "A free office suite. The AI can make and convert PPT, Word, Excel and PDF files with it (no Office needed).",
  "做PPT/文档·格式转换·教案": "Slides / documents · format conversion · lesson plans",
  "MarkItDown（读文档内核）": "MarkItDown (document reading engine)",
  "微软开源的文档转 Markdown 内核。`kavio-office-read` 优先用它读客户拿来的 Word/Excel/PPT/PDF —— 实测比 pandoc 兜底少 33% 字符（= 每次调用少付 33% token）、表格提取好一大截。":
    "Microsoft's open-source document-to-Markdown engine. `kavio-office-read` reads a client's Word/Excel/PPT/PDF with it first — measured 33% fewer characters than the pandoc fallback (= 33% fewer tokens per call) and much better table extraction.",
  "读合同·读招标文件·读报表·总结 PDF": "Read contracts · tenders · reports · summarise PDFs",
  "文档格式转换神器：Markdown ↔ Word/PDF/HTML/EPUB。AI 出稿排版必备。":
    "The document converter: Markdown ↔ Word/PDF/HTML/EPUB. A must for the AI's drafts and layout.",
  "文档转换 md/docx/pdf": "Convert md/docx/pdf",
  "版本控制。AI 拉取开源项目、管理代码改动、跑很多开发工作流都需要。":
    "Version control. The AI needs it to fetch open-source projects, manage code changes and run many development workflows.",
  "版本控制·拉项目·代码管理": "Version control · fetch projects · manage code",

  // the back end's hardware check (local models)
  "通义千问 2.5 · 3B": "Qwen 2.5 · 3B",
  "最小，低配也能跑，聊天问答尚可": "The smallest: runs even on low-end machines, fine for chat and Q&A",
  "通义千问 2.5 · 7B": "Qwen 2.5 · 7B",
  "日常够用，中文强，推荐主力": "Enough for every day, strong in Chinese — the recommended workhorse",
  "通义千问 2.5 · 14B": "Qwen 2.5 · 14B",
  "更聪明，需 16G+ 内存或 8G+ 显存": "Smarter; needs 16 GB+ of memory or 8 GB+ of video memory",
  "通义千问 2.5 · 32B": "Qwen 2.5 · 32B",
  "接近云端小模型，需高配": "Close to a small cloud model; needs a high-end machine",
  "带推理链，擅长数理": "Shows its reasoning, good at maths and science",
  "英文场景轻量之选": "A light pick for English work",
  "谷歌出品，综合均衡": "By Google, well balanced",
  "你的电脑无独立显卡、内存约 {ram}G，只能跑最小的 3B 模型，纯 CPU 运行较慢，适合简单问答。要流畅又聪明，建议直接用「zeplon云」满血云端模型。":
    "Your computer has no dedicated graphics card and about {ram} GB of memory, so it can only run the smallest 3B model; on the CPU alone it is slow, good for simple Q&A. For smooth and smart answers, use the full cloud models of the \"zeplon cloud\".",
  "你的电脑无独立显卡、内存约 {ram}G，可以跑 7B 模型，但纯 CPU 运行速度一般（回答会比云端慢明显）。追求速度和效果建议用「zeplon云」。":
    "Your computer has no dedicated graphics card and about {ram} GB of memory: it can run a 7B model, but on the CPU alone only at a modest speed (answers come noticeably slower than from the cloud). For speed and quality, use the \"zeplon cloud\".",
  "Apple 芯片 + 约 {ram}G 统一内存，可流畅跑到 32B，体验接近云端小模型。":
    "Apple silicon + about {ram} GB of unified memory: runs up to 32B smoothly, close to a small cloud model.",
  "Apple 芯片 + 约 {ram}G 内存，跑 14B 很顺，体验不错。":
    "Apple silicon + about {ram} GB of memory: runs 14B smoothly, a good experience.",
  "Apple 芯片 + 约 {ram}G 内存，7B 流畅，日常够用。":
    "Apple silicon + about {ram} GB of memory: 7B runs smoothly, enough for every day.",
  "Apple 芯片但内存仅约 {ram}G，建议跑 3B，更大可能吃紧。":
    "Apple silicon but only about {ram} GB of memory: run 3B; larger ones may struggle.",
  "独显约 {vram}G 显存，可跑到 32B，体验接近云端小模型。":
    "A graphics card with about {vram} GB of video memory: runs up to 32B, close to a small cloud model.",
  "独显约 {vram}G 显存，跑 14B 很顺，体验不错。":
    "A graphics card with about {vram} GB of video memory: runs 14B smoothly, a good experience.",
  "独显约 {vram}G 显存，7B 流畅，日常够用。":
    "A graphics card with about {vram} GB of video memory: 7B runs smoothly, enough for every day.",
  "独显显存约 {vram}G 偏小，建议跑 3B，7B 可能吃紧。":
    "The graphics card's {vram} GB of video memory is on the small side: run 3B; 7B may struggle.",
  "检测到独立显卡（显存未能精确读取），先按 7B 推荐，跑不动可在下方换更小的。":
    "A dedicated graphics card was found (its video memory could not be read exactly); 7B is recommended for now — pick a smaller one below if it struggles.",
};

export default en;
