// English texts of the Lab: night shift, mini-apps, the Codex workstation, the
// GEO check, local models and the toolbox. Keys are the Chinese source texts
// exactly as the code writes them; a key belongs to one area only.
const en: Record<string, string> = {
  // pages/CodexZone.tsx
  "Mac 版 Codex 请下载官方 DMG，拖到 Applications 后回 Kavio 重新检测":
    "For Codex on a Mac, download the official DMG, drag it into Applications, then come back to Kavio to check again",
  "已把 Codex 接到zeplon云，并通过 responses 实测": "Codex is connected to zeplon cloud and passed a live Responses test",
  "配置已写入，但连通测试失败：{err}": "Configuration written, but the connectivity test failed: {err}",
  "请检查余额/网络": "check your balance / network",
  "已复制到剪贴板": "Copied to the clipboard",
  "复制失败，请手动选中文本复制": "Copy failed; select the text and copy it by hand",

  // pages/Geo.tsx
  "打开失败": "Could not open it",
  "请先填公司名": "Enter the company name first",
  "体检面板已生成（{n} 个渠道），已在浏览器打开": "Check panel ready ({n} channels), open in your browser",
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
  "越来越多客户直接问豆包 / DeepSeek / ChatGPT「哪家公司靠谱」。先":
    "More and more customers ask Doubao / DeepSeek / ChatGPT \"which company is reliable\". First ",
  "免费自查": "Check for free",
  "你在 40+ 渠道的露出，再让": " your presence on 40+ channels, then let ",
  "各家大模型给你打分": "have the big models score you",
  "——出一份可直接发客户的《AI 可见度报告》。": "— and get an \"AI Visibility Report\" you can send to customers.",
  "评分维度与优化建议基于 ": "Scoring and advice are based on ",
  "214,119 条中文 AI 引用": "214,119 Chinese AI citations",
  " 与 ": " and ",
  "23,745 条跨平台引用特征": "23,745 cross-platform citation features",
  " 的公开实证研究（CN-GEO · 跨平台引用实验）。": " (CN-GEO · cross-platform citation study).",
  "没找到 GEO 体检技能包（": "The GEO check pack was not found (",
  "）。请双击更新到最新版 Kavio，或在「AI 技能包」页安装后再来。":
    "). Update to the latest Kavio, or install it on the \"AI Skill Pack\" page, then come back.",
  "公司 / 品牌名 ": "Company / brand ",
  "例：": "e.g. ",
  "星河设计工作室": "Galaxy Design Studio",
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
  "面板已生成 · 覆盖 {n} 个渠道": "Panel ready · {n} channels",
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
  "打开终端失败：": "Could not open a terminal: ",
  "准备下载 Ollama 引擎…": "Preparing the Ollama download…",
  "模型名只能用字母、数字和 . _ : / -（照着模型库里的写法填）":
    "Model names may only use letters, digits and . _ : / - (write it as the library does)",
  "正在下载 {model}（在终端窗口看进度，下完回来点「刷新」）":
    "Downloading {model} (progress in the terminal window; click \"Refresh\" when done)",
  "GGUF 模型": "GGUF model",
  "导入失败：": "Import failed: ",
  "正在体检你的电脑配置…": "Checking your computer…",
  "{v} 显存": "{v} VRAM",
  "本地大模型 · 在自己电脑上跑 AI": "Local LLM · Run AI on your own computer",
  "完全免费": "Completely free",
  "数据不出本机": "Data stays on this computer",
  "离线可用": "Works offline",
  "适合隐私敏感、断网、想白嫖的场景。效果受电脑配置限制 —— 要又快又聪明（满血 DeepSeek-V4），还是用「":
    "For privacy, offline use or free use. Quality depends on your hardware — for fast and smart (full DeepSeek-V4), \"",
  "」更划算。": "\" is better value.",
  "这台电脑能跑多大的模型": "How big a model this computer can run",
  "重新检测": "Check again",
  "推荐：": "Recommended: ",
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
  "—— 还差：": "— still missing: ",
  "—— 都装好了 ✓": "— all installed ✓",
  "装齐后不用做别的：回工作台直接叫 AI 干活，它自己会用这些工具。":
    "Nothing else to do afterwards: go back to the workbench and ask the AI; it uses these tools by itself.",
  "直接回工作台叫 AI 干活就行，它自己会用这些工具，不用你再配置。":
    "Just go back to the workbench and ask the AI; it uses these tools by itself, nothing to configure.",
  "一键装齐缺的": "Install what is missing",
  "正在读取工具箱…": "Reading the toolbox…",
  "手动：": "Manual: ",
  "一键安装 {name}": "Install {name}",
  "本平台需手动安装（见左侧命令）": "Install by hand on this platform (see the command)",
  "一键装": "Install",
  "装中": "Installing",
  "安装走系统包管理器（Windows=winget · macOS=brew）。部分工具（如 Chrome/LibreOffice）安装时可能弹一次 UAC 授权，点「是」即可。装不上的用卡片里的手动命令，或到官网下载。":
    "Installs go through the system package manager (Windows = winget · macOS = brew). Some tools (such as Chrome/LibreOffice) may ask for permission once; click \"Yes\". If one fails, use the manual command on its card or the official download.",

  // pages/codex/Guides.tsx
  "客户只点 Codex 工作站，不需要找 bat 或配置文件。":
    "Customers only click the Codex workstation; no bat or configuration files to hunt for.",
  "先安装 Codex，再接zeplon云，最后用模板开工。": "Install Codex first, then connect zeplon cloud, then start with a template.",
  "API Key 只在本机配置页输入，不发微信、不发聊天窗口。":
    "API keys are entered only on this computer's settings page, never sent over WeChat or a chat window.",
  "安装失败时留在当前页，点手动安装教程继续。": "If the install fails, stay on this page and continue with the manual install guide.",
  "安全配置规则": "Safe configuration rules",
  "默认用 Kavio 设备 Key 接zeplon云，不让客户把私密 Key 发到聊天窗口。客户自有 Key 只在本机 AI 设置页输入。":
    "By default zeplon cloud is reached with Kavio's device key, so customers never send a private key into a chat window. A customer's own key is entered only on this computer's AI settings page.",
  "自动安装不成功时，走手动安装最稳": "When the automatic install fails, the manual install is the safest way",
  "Windows 有些电脑没有 winget、商店后台注册很慢，或被杀毒/公司策略拦住；Mac 需要下载 DMG 后拖到 Applications。教程里给了官方入口和国内兜底，成功任意一条即可。":
    "Some Windows computers lack winget, register Store apps slowly, or are blocked by antivirus / company policy; on a Mac you download the DMG and drag it into Applications. The guide gives the official source and a domestic fallback; any one that works is enough.",
  "打开手动安装教程": "Open the manual install guide",
  "computer use 怎么用（让 Codex 操作浏览器 / 电脑）": "How to use computer use (let Codex operate the browser / computer)",
  "装好 ": "Install the ",
  "（上方状态卡一键装），并 ": " (one click on the status card above) and ",
  "接zeplon云驱动": "connect the zeplon cloud driver",
  "（computer use 需要支持工具调用的上游，zeplon云支持）。": " (computer use needs an upstream with tool calls, which zeplon cloud has).",
  "打开 Codex，在左侧找 ": "Open Codex, find ",
  "「自动化」": "Automations",
  "（英文界面叫 Automations），选 ": " on the left, choose ",
  "「@电脑」": "@computer",
  "（@computer）发一条任务；首次它会自动下载私有运行时（约几十 MB，需联网，稍等一会）。":
    " and send a task; the first time it downloads its private runtime (a few dozen MB, needs the network, give it a moment).",
  "下载完就能让它": "Once that is done you can have it ",
  "操作浏览器、点按键盘鼠标": "drive the browser and press keys and click the mouse",
  "了。装完没反应多半是运行时还在下，等一会或重发一次任务即可。":
    ". If nothing happens after installing, the runtime is most likely still downloading; wait a little or send the task again.",
  "看完整图文教程（含商店安装 / 重启识别）": "Read the full illustrated guide (Store install / detection after restart)",
  "安装教程": "Install guide",
  "安装 Codex 桌面版": "Install the Codex desktop app",
  "装不上？手动安装教程": "Won't install? Manual install guide",
  "图形界面，内置 computer use。Windows 一键安装成功后会自动接zeplon云驱动；Mac 走官方 DMG，装好后点一键接入即可。":
    "A graphical app with computer use built in. On Windows a successful one-click install connects the zeplon cloud driver by itself; on a Mac use the official DMG, then click connect once it is installed.",
  "手动安装": "Manual install",
  "高级配置 · 本地模型 / 自定义驱动": "Advanced · local models / custom driver",
  "用自己显卡离线跑开源模型（codex --oss），或接你自己的 OpenAI 兼容 API":
    "Run open models offline on your own GPU (codex --oss), or connect your own OpenAI-compatible API",

  // pages/codex/RoutePanel.tsx
  "切换失败: {e}": "Switch failed: {e}",
  "已切到 {m} · 重启 Codex 生效": "Switched to {m} · restart Codex to apply",
  "请填模型名（如 kimi-k2-0711-preview）": "Enter a model name (e.g. kimi-k2-0711-preview)",
  "已切到自定义端点 · 重启 Codex 生效": "Switched to the custom endpoint · restart Codex to apply",
  "已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）":
    "Route off · Codex talks straight to gpt-5.x-codex (pricey; restart Codex to apply)",
  "Codex 模型路由": "Codex model route",
  "当前：{m}": "Current: {m}",
  "已关 · 直连贵的 GPT": "Off · straight to the pricey GPT",
  "Codex 只认 responses，本地代理把它转成 chat 接":
    "Codex only speaks Responses; the local proxy turns it into chat so it can use ",
  "zeplon云任意模型": "any zeplon cloud model",
  "。国产": ". Chinese models ",
  "省钱": "save money",
  "、海外旗舰能用但": "; overseas flagships work but ",
  "按量更贵": "cost more per call",
  "。切换后": ". After a switch, ",
  "重启 Codex": "restart Codex",
  "生效。": " to apply it.",
  "用自己的订阅 / 自定义端点（粘 key + 地址）": "Use your own subscription / custom endpoint (paste key + address)",
  "适合 Kimi 平台 / MiniMax / DeepSeek 官方 / OpenRouter 等 OpenAI 兼容端点。key 只存本机、只用于你自己的账户计费。":
    "For OpenAI-compatible endpoints such as the Kimi platform, MiniMax, DeepSeek's own API or OpenRouter. The key stays on this computer and only bills your own account.",
  "端点 Base URL（如 {url}，留空=zeplon云）": "Endpoint base URL (e.g. {url}; blank = zeplon cloud)",
  "模型名（如 kimi-k2-0711-preview）": "Model name (e.g. kimi-k2-0711-preview)",
  "你的 API Key（留空=用zeplon云设备 Key）": "Your API key (blank = the zeplon cloud device key)",
  "接入自定义端点": "Connect custom endpoint",
  "只有 Codex 需要这个代理——Claude / Hermes / Kavio 助手本来就直连便宜模型。":
    "Only Codex needs this proxy — Claude / Hermes / the Kavio assistant already talk to cheap models directly.",
  "关闭路由（直连贵 GPT）": "Turn the route off (straight to pricey GPT)",

  // pages/codex/Station.tsx
  "Codex 工作站": "Codex workstation",
  "给客户用的一站式 Codex 入口：安装桌面版、接入zeplon云、复制任务模板、查看 computer use 教程。":
    "A one-stop Codex entry for customers: install the desktop app, connect zeplon cloud, copy task templates, read the computer use guide.",
  "打开 Codex": "Open Codex",
  "管理模型": "Manage models",
  "一键接zeplon云": "Connect zeplon cloud",
  "任务模板库": "Task template library",
  "待安装": "Not installed",
  "驱动": "Driver",
  "已接入": "Connected",
  "待接入": "Not connected",
  "Codex 状态": "Codex status",
  "检测中": "Checking",
  "打开 Mac 安装教程": "Open the Mac install guide",
  "DMG 拖进 Applications 后，": "Drag the DMG into Applications; ",
  "装好后": "once it is installed, ",
  "关掉 Kavio 再打开": "quit Kavio and open it again",
  "，这里就会变「已装」。": " and this line turns to “Installed”.",
  "自动装不上？点这里手动安装": "Automatic install not working? Install it by hand here",
  "自动安装没完成": "The automatic install did not finish",
  "zeplon云驱动": "zeplon cloud driver",
  "换模型 / 换驱动": "Change model / driver",
  "接入中…": "Connecting…",
  "安装 Codex": "Install Codex",
  "已安装 {ver}": "Installed {ver}",
  "已检测到桌面版": "Desktop app detected",
  "一键安装或打开教程": "One-click install or open the guide",
  "接zeplon云": "Connect to zeplon cloud",
  "已写入 Kavio 管理配置": "Kavio-managed configuration written",
  "写入 Base URL、模型和设备 Key": "Writes the base URL, model and device key",
  "一键接入": "Connect",
  "验证能用": "Check it works",
  "接入时已做 responses 连通测试": "A Responses connectivity test ran when connecting",
  "接入后会自动实测一次": "Tested live once after connecting",
  "刷新状态": "Refresh status",
  "复制模板开工": "Copy a template and start",
  "修 bug、做网页、多 Agent、交付自检": "Fix bugs, build web pages, multi-agent work, pre-delivery checks",
  "看模板": "View templates",
  "Codex 交付流程": "Codex delivery checklist",
  "装机、接驱动、验证、开工都在这一页完成，原 Kavio 其他入口继续保留。":
    "Install, connect the driver, verify and start work, all on this page; Kavio's other entries stay where they were.",
  "完成": "Done",
  "待处理": "To do",

  // pages/codex/Tasks.tsx
  "任务生成器": "Task generator",
  "不会写提示词也能用": "No prompt-writing skills needed",
  "选一个场景，回答几个问题、填一句话，自动生成 Codex 能直接执行的标准任务，一键复制粘贴进去即可。":
    "Pick a scenario, answer a few questions and write one line; you get a standard task Codex can run as it is. Copy it and paste it in.",
  "先想清楚这几点": "Think these through first",
  "生成的任务（复制进 Codex）": "Generated task (copy into Codex)",
  "上面还没填内容，现在复制会带示例占位；填一句你的真实需求会更准。":
    "Nothing filled in yet, so a copy now carries the example text; one line of your real need makes it more precise.",
  "全部复制": "Copy all",
  "{n} 个标准任务话术，重点是目标、约束和验收，不让 Codex 猜。":
    "{n} standard task scripts, built around goals, constraints and acceptance, so Codex never has to guess.",
  "用它生成": "Generate with it",

  // pages/codex/logic.ts
  "已就绪": "Ready",
  "还差一步": "One step left",
  "待配置": "Not set up",
  "修复": "Repair",
  "验证": "Verify",
  "{prefix}：{line}": "{prefix}: {line}",
  "接入失败：zeplon云余额不足，请去「② zeplon云·充值」补充余额后再试":
    "Connection failed: zeplon cloud balance is too low; top up under “② zeplon cloud · Top-up” and try again",
  "接入失败：Key 暂时不可用，请先充值后刷新；仍不行再重新接入zeplon云驱动":
    "Connection failed: the key is not usable right now; top up and refresh first, and if it still fails connect the zeplon cloud driver again",
  "接入失败：连接超时，检查下网络再试一次": "Connection failed: timed out; check your network and try again",
  "接入失败：网络连不上，检查下网络再试一次": "Connection failed: no network connection; check your network and try again",
  "接入失败，可去「AI 设置」页手动配置 Codex": "Connection failed; you can set up Codex by hand on the “AI settings” page",

  // pages/codex/models.ts
  "🇨🇳 国产 · 省钱推荐": "🇨🇳 Chinese models · budget picks",
  "默认推荐 · 最快最省": "Default pick · fastest and cheapest",
  "满血推理 · 更慢更费": "Full reasoning · slower and costlier",
  "中文顺手": "Handy for Chinese",
  "通义 Qwen3.7 Max": "Tongyi Qwen3.7 Max",
  "国产偏聪明": "The smarter Chinese pick",
  "🌍 海外旗舰 · 更贵": "🌍 Overseas flagships · pricier",
  "编程之王 · 费额度": "King of coding · uses more credit",
  "Gemini 3.1 Pro · 谷歌": "Gemini 3.1 Pro · Google",

  // pages/codex/templates.ts
  "代码": "Code",
  "接手陌生项目先分析": "Analyse an unfamiliar project first",
  "让 Codex 先读结构、启动方式、测试命令和风险，再动手，少误改。":
    "Have Codex read the structure, how to start it, the test commands and the risks before touching anything, so fewer wrong edits.",
  "项目在哪个文件夹？": "Which folder is the project in?",
  "你最终想改成什么样？": "What do you want it to become in the end?",
  "有没有绝对不能动的文件或功能？": "Are there files or features that must not be touched?",
  "我的目标": "My goal",
  "写你接手这个项目后要完成的目标，例如：给这个后台加一个导出 Excel 的按钮。":
    "Write what you need to achieve with this project, e.g.: add an Export to Excel button to this admin panel.",
  "请先不要改文件。请阅读当前项目结构，找出技术栈、启动方式、关键目录、测试命令和潜在风险。\n【我的目标】\n{{FILL}}\n请输出：\n1. 项目结构和关键文件。\n2. 运行、构建、测试命令。\n3. 你建议先看的文件。\n4. 实施前的风险和需要我确认的问题。\n5. 信息足够的话，再给出下一步最小执行计划。":
    "Do not change any files yet. Read the current project structure and work out the tech stack, how it starts, the key folders, the test commands and potential risks.\n[My goal]\n{{FILL}}\nPlease give me:\n1. The project structure and key files.\n2. The run, build and test commands.\n3. The files you suggest reading first.\n4. The risks before starting and the questions I need to answer.\n5. If there is enough information, the smallest plan for the next step.",
  "实现一个功能": "Implement a feature",
  "明确知道要加什么、但不确定改哪里时用。按最小改动执行。":
    "For when you know what to add but not where to change it. Done with the smallest change.",
  "要加的功能是什么，谁来用？": "What is the feature, and who will use it?",
  "做完以后怎么算成功？": "How will you know it worked?",
  "有没有必须沿用的写法或不能改的接口？": "Any conventions to keep or interfaces that must not change?",
  "功能目标": "Feature goal",
  "写清楚要加的功能，例如：在订单列表页加一个按日期筛选的下拉框。": "Describe the feature, e.g.: add a date filter drop-down to the order list page.",
  "请按最小改动实现下面的功能，先读相关代码，确认改动位置后再动手。\n【功能目标】\n{{FILL}}\n要求：\n1. 先列出打算修改或新增的文件，以及每处改动的理由。\n2. 沿用项目现有的写法、命名和目录结构，不经我同意不引入新依赖。\n3. 不改与这个功能无关的代码。\n4. 为新功能补上必要的测试，并运行已有测试确认没有回归。\n5. 完成后总结改了什么、怎么验证、还有哪些情况没覆盖。\n请先给出计划，等我确认后再改文件。":
    "Implement the feature below with the smallest change. Read the relevant code first and settle where to change it before you start.\n[Feature goal]\n{{FILL}}\nRequirements:\n1. First list the files you plan to change or add, with the reason for each change.\n2. Follow the project's existing style, naming and folder layout; add no new dependency without my consent.\n3. Do not touch code unrelated to this feature.\n4. Add the tests the feature needs and run the existing tests to confirm nothing regressed.\n5. When done, sum up what changed, how to verify it and which cases are not covered.\nGive me the plan first and change files only after I confirm.",
  "排错": "Debugging",
  "修复报错": "Fix an error",
  "把现象、复现步骤、日志交给 Codex，让它先定位根因再动手。":
    "Give Codex the symptom, the steps to reproduce and the logs, and have it find the root cause before changing anything.",
  "报错或异常现象是什么？": "What is the error or odd behaviour?",
  "怎么一步步复现？": "How do you reproduce it, step by step?",
  "最近改过什么，日志里有什么？": "What changed recently, and what do the logs say?",
  "现象": "Symptom",
  "贴上报错信息和复现步骤，例如：点保存按钮后页面白屏，控制台报 TypeError: Cannot read properties of undefined。":
    "Paste the error and the steps to reproduce, e.g.: after clicking Save the page goes blank and the console shows TypeError: Cannot read properties of undefined.",
  "请先定位根因，不要急着改代码。\n【现象】\n{{FILL}}\n请按顺序完成：\n1. 复现问题，或说明为什么暂时无法复现。\n2. 找出根因，指出具体文件和代码行，并解释为什么会出错。\n3. 给出最小修复，只改与根因相关的代码。\n4. 补一个能复现这个问题的测试，修复后确认它通过。\n5. 不要在回复、代码或日志里粘贴或索要任何 API Key、密码或 token；需要配置时告诉我去哪里填。\n6. 检查这次改动没有把 Key、密码或 token 写进模板、文档、报告或日志。\n修完后告诉我改了哪些文件、怎么验证。":
    "Find the root cause first; do not rush to change code.\n[Symptom]\n{{FILL}}\nWork through these in order:\n1. Reproduce the problem, or explain why it cannot be reproduced yet.\n2. Find the root cause, name the exact file and lines, and explain why it fails.\n3. Make the smallest fix, changing only code related to the root cause.\n4. Add a test that reproduces the problem and confirm it passes after the fix.\n5. Never paste or ask for any API key, password or token in replies, code or logs; when something needs configuring, tell me where to enter it.\n6. Check that this change wrote no key, password or token into templates, documents, reports or logs.\nWhen done, tell me which files changed and how to verify.",
  "代码审查": "Code review",
  "按 bug、回归、安全、缺测试的顺序审查当前改动。": "Review the current changes in this order: bugs, regressions, security, missing tests.",
  "要审查哪些改动（分支、提交或文件）？": "Which changes should be reviewed (branch, commits or files)?",
  "这些改动想解决什么问题？": "What problem are the changes meant to solve?",
  "有没有特别担心的地方？": "Anything you are especially worried about?",
  "审查范围": "Review scope",
  "写要审查的范围，例如：当前分支相对 main 的全部改动，重点看登录相关代码。":
    "Describe the scope, e.g.: every change on this branch against main, with a close look at the login code.",
  "请审查下面范围内的代码改动，先不要修改文件。\n【审查范围】\n{{FILL}}\n请按以下顺序列出问题，每条注明文件、行号和严重程度：\n1. 会导致错误结果或崩溃的 bug。\n2. 可能破坏已有功能的回归风险。\n3. 安全问题（注入、越权、敏感信息泄露等）。\n4. 缺少的测试和没覆盖到的边界情况。\n5. 可读性和可维护性的建议（放在最后，简短即可）。\n某一类没有问题就直接写「无」，不要凑数。":
    "Review the code changes in the scope below; do not change any files yet.\n[Review scope]\n{{FILL}}\nList the problems in this order, each with file, line and severity:\n1. Bugs that give wrong results or crash.\n2. Regression risks that could break existing features.\n3. Security problems (injection, privilege escalation, leaked sensitive data and the like).\n4. Missing tests and edge cases left uncovered.\n5. Readability and maintainability suggestions (last, and brief).\nWrite “none” for a category without problems; do not pad the list.",
  "补测试用例": "Add test cases",
  "围绕正常路径、失败路径和最相关的回归风险补测试。":
    "Add tests for the normal path, the failure paths and the most relevant regression risks.",
  "要给哪个模块或函数补测试？": "Which module or function needs tests?",
  "项目用什么测试框架，怎么运行？": "Which test framework does the project use, and how is it run?",
  "最怕它在什么情况下出错？": "In which situation are you most afraid it breaks?",
  "测试目标": "Test target",
  "写要测试的对象，例如：utils/price.ts 里的折扣计算函数。": "Name what to test, e.g.: the discount calculation in utils/price.ts.",
  "请为下面的目标补充测试，只增加测试，不改业务代码。\n【测试目标】\n{{FILL}}\n要求：\n1. 先阅读被测代码和已有测试，沿用现有的测试框架和写法。\n2. 覆盖正常路径：典型输入得到预期结果。\n3. 覆盖失败路径：非法输入、空值、异常和错误提示。\n4. 覆盖与最近改动最相关的回归风险和边界情况。\n5. 运行全部测试并报告结果；发现业务代码的 bug 先告诉我，不要直接改。\n最后列出新增的测试用例和各自验证的行为。":
    "Add tests for the target below; only add tests, do not change the application code.\n[Test target]\n{{FILL}}\nRequirements:\n1. Read the code under test and the existing tests first, and follow the existing test framework and style.\n2. Cover the normal path: typical input gives the expected result.\n3. Cover the failure paths: invalid input, empty values, exceptions and error messages.\n4. Cover the regression risks and edge cases most related to recent changes.\n5. Run all tests and report the results; if you find a bug in the application code, tell me first instead of fixing it.\nFinally list the new test cases and the behaviour each one checks.",
  "前端": "Front end",
  "优化界面可读性": "Make the interface easier to read",
  "按钮遮挡、文字太小、布局拥挤、小白看不懂时用。": "For hidden buttons, tiny text, crowded layouts, or screens beginners cannot follow.",
  "哪个页面或组件看着别扭？": "Which page or component looks wrong?",
  "用户主要在什么屏幕上看（手机、笔记本、大屏）？": "What screens do users mostly use (phone, laptop, large monitor)?",
  "有没有必须保留的颜色、品牌或布局？": "Any colours, branding or layout that must stay?",
  "问题": "Problem",
  "描述界面的问题，例如：设置页按钮挤在一起，小屏幕上文字被遮住，老人看不清。":
    "Describe the problem, e.g.: the settings page buttons are crammed together, text is cut off on small screens, older users cannot read it.",
  "请优化下面界面的可读性和易用性，不改业务逻辑。\n【问题】\n{{FILL}}\n要求：\n1. 先指出具体问题：遮挡、字号、对比度、间距、对齐或文案难懂。\n2. 正文字号不小于 14px，按钮和可点区域足够大，颜色对比清楚。\n3. 窄屏和宽屏下都不遮挡、不溢出、不出现横向滚动条。\n4. 文案改成小白能看懂的说法，少用术语。\n5. 沿用现有的样式体系，不引入新的 UI 库。\n完成后说明改了哪些地方，以及在哪些屏幕尺寸下检查过。":
    "Improve the readability and ease of use of the interface below without changing the application logic.\n[Problem]\n{{FILL}}\nRequirements:\n1. First name the concrete problems: overlap, font size, contrast, spacing, alignment or hard-to-follow wording.\n2. Body text at least 14px, buttons and click targets large enough, clear colour contrast.\n3. No overlap, no overflow and no horizontal scroll bar on narrow or wide screens.\n4. Rewrite the wording so beginners understand it, with little jargon.\n5. Keep the existing styling system; add no new UI library.\nWhen done, explain what changed and which screen sizes you checked.",
  "README / 教程重写": "Rewrite the README / guide",
  "把介绍、启动方式、交付步骤整理成客户看得懂的文档。":
    "Turn the introduction, start-up steps and delivery steps into documentation customers understand.",
  "文档写给谁看（客户、同事还是自己）？": "Who is the documentation for (customers, colleagues or yourself)?",
  "读者看完要能做成什么事？": "What should readers be able to do afterwards?",
  "哪些步骤最容易出错？": "Which steps go wrong most often?",
  "文档目标": "Documentation goal",
  "写文档要达到的效果，例如：让客户照着 README 自己装好并启动项目。":
    "Describe what the documentation must achieve, e.g.: customers can install and start the project by following the README alone.",
  "请根据当前项目重写文档，内容以项目实际的代码和配置为准，不要编造。\n【文档目标】\n{{FILL}}\n请包含：\n1. 一句话介绍：这个项目做什么、给谁用。\n2. 环境要求和安装步骤，命令可以直接复制运行。\n3. 启动、使用和常见操作的说明。\n4. 交付步骤和验收清单。\n5. 常见问题和出错时的排查办法。\n文档里不要出现真实的 Key、密码或内部地址，一律用占位符。写完告诉我哪些信息需要我补充确认。":
    "Rewrite the documentation for the current project, based on its actual code and configuration; do not make anything up.\n[Documentation goal]\n{{FILL}}\nInclude:\n1. A one-line introduction: what the project does and who it is for.\n2. Requirements and installation steps, with commands that can be copied and run as they are.\n3. How to start it, use it and do the common tasks.\n4. The delivery steps and an acceptance checklist.\n5. Common questions and how to troubleshoot errors.\nNo real keys, passwords or internal addresses in the documentation; use placeholders throughout. When done, tell me what information I need to supply or confirm.",
  "初始化": "Setup",
  "新项目初始化": "Set up a new project",
  "从空文件夹建立结构、依赖、质量工具和说明。": "From an empty folder: structure, dependencies, quality tools and documentation.",
  "项目要做什么，用什么技术栈？": "What will the project do, and with which tech stack?",
  "打算放在哪个文件夹？": "Which folder should it live in?",
  "需要哪些质量工具（格式化、检查、测试）？": "Which quality tools do you need (formatting, linting, testing)?",
  "项目目标": "Project goal",
  "写新项目的目标，例如：用 React + TypeScript 做一个记账小工具，放在当前文件夹。":
    "Describe the new project, e.g.: a small bookkeeping tool in React + TypeScript, in the current folder.",
  "请在当前文件夹从零初始化一个新项目，每一步先说明再执行。\n【项目目标】\n{{FILL}}\n要求：\n1. 建立清晰的目录结构，并说明每个目录的用途。\n2. 只安装必要的依赖并锁定版本，不装用不到的包。\n3. 配好格式化、代码检查和测试工具，各写一个能通过的示例。\n4. 写一份 README，包含安装、启动和测试命令。\n5. 初始化 git 并写好 .gitignore，确保密钥和本地配置不会被提交。\n完成后运行一遍启动和测试命令，把结果告诉我。":
    "Set up a new project from scratch in the current folder; explain each step before you carry it out.\n[Project goal]\n{{FILL}}\nRequirements:\n1. Create a clear folder structure and explain what each folder is for.\n2. Install only the dependencies needed, with pinned versions; no unused packages.\n3. Configure formatting, linting and testing, each with one passing example.\n4. Write a README with the install, start and test commands.\n5. Initialise git with a .gitignore so that secrets and local configuration are never committed.\nWhen done, run the start and test commands once and tell me the results.",
  "规划": "Planning",
  "把想法变执行计划": "Turn an idea into a plan",
  "把一句话需求拆成 P0/P1/P2 和今天能验收的最小任务。":
    "Split a one-line requirement into P0/P1/P2 and the smallest task that can be accepted today.",
  "这个想法要解决谁的什么问题？": "Whose problem does the idea solve, and what problem?",
  "最晚什么时候要看到结果？": "When do you need to see results at the latest?",
  "有哪些限制（预算、人手、技术）？": "What are the limits (budget, people, technology)?",
  "我的想法": "My idea",
  "用一句话写你的想法，例如：做一个让客户自己预约上门安装时间的小程序。":
    "Write your idea in one sentence, e.g.: a mini-app where customers book their own installation appointment.",
  "请先不要写代码，把下面的想法整理成可以执行的计划。\n【我的想法】\n{{FILL}}\n请输出：\n1. 一句话说清楚要做的东西和它的用户。\n2. P0（必须有）、P1（应该有）、P2（以后再做）三档功能清单。\n3. 今天就能完成并验收的最小任务，以及验收标准。\n4. 主要风险和需要我先确认的问题。\n5. 建议的执行顺序。\n计划要具体到能直接照着做，不要空话。":
    "Do not write code yet; turn the idea below into a plan that can be carried out.\n[My idea]\n{{FILL}}\nPlease give me:\n1. One sentence on what will be built and who uses it.\n2. A feature list in three tiers: P0 (must have), P1 (should have), P2 (later).\n3. The smallest task that can be finished and accepted today, with its acceptance criteria.\n4. The main risks and the questions I need to answer first.\n5. The suggested order of work.\nThe plan must be concrete enough to follow directly; no filler.",
  "计划": "Plans",
  "多 Agent 分工": "Split work across agents",
  "大任务拆成互不冲突的并行工作，避免几个 Agent 改同一文件。":
    "Split a big task into parallel work that does not collide, so no two agents edit the same file.",
  "整体目标是什么？": "What is the overall goal?",
  "准备同时开几个 Agent？": "How many agents will run at once?",
  "哪些文件或模块是共用的、容易冲突？": "Which files or modules are shared and likely to collide?",
  "目标": "Goal",
  "写要拆分的大任务，例如：给商城同时做会员积分、优惠券和订单导出三个功能。":
    "Describe the big task to split, e.g.: build member points, coupons and order export for the shop at the same time.",
  "请把下面的大任务拆成可以由多个 Agent 并行完成的工作，先不要改文件。\n【目标】\n{{FILL}}\n请输出：\n1. 任务拆分：每个子任务的目标、负责的文件或目录、验收标准。\n2. 文件归属表：每个文件只归一个 Agent，不让几个 Agent 改同一文件。\n3. 必须共用的文件由谁来改、按什么顺序合并。\n4. 子任务之间的依赖关系和先后顺序。\n5. 每个 Agent 可以直接拿去用的任务说明。\n拆分以互不冲突为第一原则，宁可少拆，也不要重叠。":
    "Split the big task below into work several agents can do in parallel; do not change any files yet.\n[Goal]\n{{FILL}}\nPlease give me:\n1. The split: each sub-task's goal, the files or folders it owns, and its acceptance criteria.\n2. A file ownership table: each file belongs to one agent only, so no two agents edit the same file.\n3. Who edits the files that must be shared, and in what order they are merged.\n4. The dependencies and order between the sub-tasks.\n5. A task description each agent can take and use directly.\nNo collisions comes first: better fewer pieces than overlapping ones.",
  "把提示词改得更稳": "Make a prompt more reliable",
  "把口语化、太长、太散的提示词整理成可复用模板。": "Turn a chatty, too long or scattered prompt into a reusable template.",
  "这段提示词用在什么场景？": "Where is this prompt used?",
  "现在的输出哪里不满意？": "What is wrong with the output today?",
  "希望输出是什么格式？": "What format should the output have?",
  "原始提示词": "Original prompt",
  "粘贴你现在用的提示词，例如：帮我把这个页面改好看一点，顺便优化下性能，再加个导出。":
    "Paste the prompt you use now, e.g.: make this page look nicer, speed it up a bit while you are at it, and add an export.",
  "请把下面的提示词整理成稳定、可复用的模板，先不要执行它。\n【原始提示词】\n{{FILL}}\n请输出：\n1. 原提示词的问题：含糊、太长、目标混杂或缺少验收标准的地方。\n2. 改写后的模板：目标、背景、约束、步骤、输出格式、验收标准分段写清。\n3. 每次需要替换的部分用【】标出。\n4. 一个填好的示例。\n改写后的模板要短而明确，让 Codex 不用猜。":
    "Turn the prompt below into a reliable, reusable template; do not carry it out yet.\n[Original prompt]\n{{FILL}}\nPlease give me:\n1. The problems of the original: where it is vague, too long, mixes goals or lacks acceptance criteria.\n2. The rewritten template: goal, background, constraints, steps, output format and acceptance criteria in separate sections.\n3. The parts to replace each time, marked with [].\n4. One filled-in example.\nKeep the rewritten template short and clear, so Codex never has to guess.",
  "交付": "Delivery",
  "交付前检查": "Pre-delivery check",
  "发 U 盘或远程装机给客户前，让 Codex 帮忙查漏。":
    "Before handing a USB stick or a remote install to a customer, have Codex look for gaps.",
  "交付给谁，怎么交付（U 盘、远程还是压缩包）？": "Who gets it, and how (USB stick, remote or archive)?",
  "客户拿到后第一步做什么？": "What does the customer do first?",
  "有哪些绝对不能带出去的文件？": "Which files must never leave?",
  "交付对象": "Delivery target",
  "写交付对象和方式，例如：把这个项目拷到 U 盘，给客户的 Windows 电脑离线安装。":
    "Describe who gets it and how, e.g.: copy this project to a USB stick for an offline install on the customer's Windows computer.",
  "请在交付前全面检查当前项目，先只检查、不改文件。\n【交付对象】\n{{FILL}}\n请逐项检查并输出结果：\n1. 能否按文档从零安装并启动，缺哪些依赖或步骤。\n2. 测试和构建是否全部通过。\n3. 有没有 API Key、密码或 token 被写进代码、模板、文档、报告或日志；发现了只告诉我位置，不要在回复里粘贴内容。\n4. 有没有带上不该交付的文件：本地配置、缓存、日志、个人数据。\n5. 交付说明是否清楚：客户第一步做什么，出了问题找谁。\n不要向我索要任何 API Key、密码或 token。最后给出一份按优先级排好的待修清单。":
    "Check the whole project before delivery; only check for now, do not change files.\n[Delivery target]\n{{FILL}}\nCheck each item and report the result:\n1. Whether it installs and starts from scratch by following the documentation, and which dependencies or steps are missing.\n2. Whether all tests and the build pass.\n3. Whether any API key, password or token was written into code, templates, documents, reports or logs; if you find one, tell me only where it is and never paste it into a reply.\n4. Whether files that must not ship are included: local configuration, caches, logs, personal data.\n5. Whether the delivery notes are clear: what the customer does first and whom to contact when something goes wrong.\nNever ask me for any API key, password or token. Finish with a list of fixes sorted by priority.",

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

  // pages/MiniApps.tsx
  "已安装：{name} {version}": "Installed: {name} {version}",
  "卸载「{name}」？\n\n它产出的文件会保留在产出箱里。": "Uninstall \"{name}\"?\n\nThe files it made stay in the output inbox.",
  "已卸载 {name}": "Uninstalled {name}",
  "已复制，粘给你的 AI 就行": "Copied — just paste it to your AI",
  "Dockapp AI 小程序": "Dockapp AI mini-apps",
  "已装 {version}": "Installed {version}",
  "有新版 {version}": "New version {version}",
  "独立应用": "Standalone app",
  "贴在屏幕边上的一条窄条：把 AI 生成的东西拖进去，选一个确定的动作，看预览、确认、拿结果。":
    "A narrow strip at the edge of the screen: drag in what the AI made, pick a clear action, check the preview, confirm and take the result.",
  "内置九宫格切图、图片标注、AI 海报二维码、对话导出、备忘贴；装一个":
    "It comes with grid slicing, image notes, AI poster QR codes, chat export and sticky notes; install a",
  "它就自动成为 AI 能调的工具。": "and it becomes a tool the AI can call.",
  "它自己检查更新、和 Kavio 各发各的版 —— 这里只负责帮你装上和打开。":
    "It checks for its own updates and is released apart from Kavio — this page only installs and opens it for you.",
  "更新到 {version}": "Update to {version}",
  "装到本机": "Install on this computer",
  "发布页": "Releases",
  "源码与说明": "Source & docs",
  "暂时查不到最新版本（离线或更新源不可达），装没装、能不能打开不受影响。":
    "The latest version cannot be checked right now (offline or the update source is unreachable); installing and opening are not affected.",
  "Kavio 内置小程序": "Kavio built-in mini-apps",
  "从文件安装": "Install from file",
  "装好即用的小工具 —— 去水印、改图上的字、把证件抠出来摆正。 你点图标用，AI 也能直接调同一个能力。":
    "Small tools ready once installed — remove watermarks, change text in a picture, cut out and straighten an ID card. You click the icon; the AI can call the same ability directly.",
  "还没装小程序": "No mini-apps installed yet",
  "点右上角「从文件安装」选一个 .kvapp 包": "Click \"Install from file\" at the top right and choose a .kvapp package",
  "开发中": "In development",
  "无特殊权限（完全沙箱）": "No special permissions (fully sandboxed)",
  "从首页移除": "Remove from home",
  "钉到首页": "Pin to home",
  "做一个自己的小程序": "Build your own mini-app",
  "小程序是": "Mini-apps are an ",
  "开放格式": "open format",
  "（Apache-2.0）—— 谁都能做、能改、能打包成 .kvapp 发给别人，不用问我们。":
    " (Apache-2.0) — anyone can build one, change one and package it as a .kvapp for others, without asking us.",
  "写一次，三个面自动都有：你点图标、AI 直接调、命令行也能调。":
    "Write it once and it works three ways: you click the icon, the AI calls it, and the command line can call it too.",
  "最省事的做法：把下面这段话丢给你自己的 AI（Claude Code / Codex 都行），它会照着做完并装好。":
    "The easiest way: hand the text below to your own AI (Claude Code or Codex); it follows it, builds the app and installs it.",
  "帮我做一个 Kavio 小程序：__在这里说清楚要做什么，比如「批量给图片加水印」__\n\n开放规范、可直接抄的示例都在 {repo}\n先读 skill/kavio-miniapp/SKILL.md，照它做（里面有起骨架的命令和四个能跑的例子）。\n做完用 scripts/install-local.mjs 装到我本机，我在 Kavio 的「小程序」页就能看到。":
    "Build me a Kavio mini-app: __say exactly what it should do here, e.g. \"add a watermark to a batch of pictures\"__\n\nThe open specification and examples you can copy are at {repo}\nRead skill/kavio-miniapp/SKILL.md first and follow it (it has the commands that set up the skeleton and four working examples).\nWhen done, install it on my computer with scripts/install-local.mjs; I will see it on Kavio's \"Mini-apps\" page.",
  "复制这段话给 AI": "Copy this for your AI",
  "上手教程": "Getting started",
  "开放规范 · 示例": "Open spec · examples",
  "小程序跑在沙箱里：读不到你的用户目录、起不了别的程序。 做好的动作会自动出现在命令行和 MCP 里，AI 用的和你点的是同一份实现。":
    "Mini-apps run in a sandbox: they cannot read your home folder or start other programs. Their actions appear on the command line and in MCP by themselves — the AI uses the very same implementation you click.",

  // pages/NightShift.tsx
  "清空全部行为记录？删了就找不回来了。": "Clear the whole activity record? Once deleted it cannot be brought back.",
  "已清空": "Cleared",
  "白天 AI 陪你干活，晚上替你值班 · 当前阶段：只记录，不执行":
    "By day the AI works with you, by night it keeps watch · for now it only records, it does not act",
  "这一版先把「黑匣子」装上：把这台电脑上发生的动作记成一条可回看的时间轴 —— 哪些是你点的，哪些是 AI 自己干的。":
    "This version fits the \"black box\" first: what happens on this computer is recorded as a timeline you can look back on — what you clicked, and what the AI did on its own.",
  "让 AI 半夜真正动手的那些能力（熔断、护栏、快照回滚、交班报告）都还没开放，列在下方。先有记录再谈放权：没有时间轴就不知道正常是什么样，也就判断不了什么叫失控。":
    "The abilities that would let the AI really act at night (circuit breakers, guard rails, snapshot roll-back, handover reports) are not open yet; they are listed below. Records come before handing over control: without a timeline nobody knows what normal looks like, so nobody can tell when things get out of hand.",
  "行为时间轴": "Activity timeline",
  "记录已关闭": "Recording off",
  "行为记录已关闭": "Activity recording is off",
  "关闭期间发生的事不会留痕。夜班的交班报告依赖这份记录。":
    "Nothing that happens while it is off leaves a trace. The night shift's handover report relies on this record.",
  "这个窗口里还没有记录": "Nothing recorded in this period yet",
  "在 Kavio 里点几下、或让 AI 干点活，回来再看就有了。": "Click around in Kavio or let the AI do some work, then come back.",
  "{n} 条": "{n} entries",
  "AI 动过的文件": "Files the AI changed",
  "这份记录里有什么": "What this record holds",
  "只记 Kavio 里发生的动作和 AI 调的工具。不记键盘鼠标、不记你开了什么软件、不记浏览器。":
    "Only actions in Kavio and the tools the AI calls. No keyboard or mouse, no record of which programs you open, no browser.",
  "不记对话正文、不记文件内容、不记 Key。路径只留工作区内的相对位置，命令只留第一个词。":
    "No conversation text, no file contents, no keys. Paths keep only their place inside the work folder; commands keep only their first word.",
  "只存在你自己电脑上（{dir}），保留 {n} 天，不上传任何地方。": "Stored only on your own computer ({dir}), kept {n} days, uploaded nowhere.",
  "清空记录": "Clear the record",
  "夜班能力 · 规划中": "Night shift abilities · planned",
  "下面这些还没开放，点一下可以看它是什么": "These are not open yet; click one to see what it is",
  "暂未开放": "Not open yet",
  "为什么还没开放？": "Why not yet?",
  "系统": "System",
  "别让电脑睡": "Keep the computer awake",
  "夜班期间抑制系统休眠（屏幕照常黑，机器不睡），到点自动解除。":
    "Keeps the system from sleeping during the night shift (the screen still goes dark, the machine stays awake) and lets go at the set time.",
  "这是夜班的头号前置：现在定时任务活在应用进程里，你合盖走人后 Windows 一睡，一整晚一条都不会跑，而且不会报错。":
    "This comes before everything else: scheduled jobs live in the application's process, so once you close the lid and Windows sleeps, not one of them runs all night — and nothing reports it.",
  "Token 保险丝": "Token fuse",
  "给一整个夜班班次设一个预算池（今晚最多花多少），触线即停并留证；单轮异常暴涨当场掐断。":
    "Gives the whole night shift one budget (the most it may spend tonight); it stops at the limit and keeps the evidence, and a turn that suddenly balloons is cut off at once.",
  "花费口径要用「跑前跑后查余额取差值」才准 —— 委派给 Claude / Codex 那条路我们只拿到输出，本地算不出它烧了多少。这条要先落地。":
    "Spending is only accurate as \"the balance before minus the balance after\" — for work handed to Claude / Codex we only get the output and cannot tell locally how much it burned. That has to land first.",
  "失控护栏": "Runaway guard rails",
  "拦住无人值守时不该发生的操作：git reset --hard / clean -fd / push --force、对外发布、超量删除。":
    "Stops what should not happen unattended: git reset --hard / clean -fd / push --force, publishing, mass deletions.",
  "现有黑名单挡的是格盘、删系统这类一眼恶意的；真正会出事的是「合法命令 + 全授权 + 没人看着」，这批一条都没拦。":
    "Today's deny list stops the plainly malicious, like formatting a disk or deleting the system; what really goes wrong is \"a legal command + full permission + nobody watching\", and none of those are stopped yet.",
  "夜班前快照 · 一键回滚": "Snapshot before the shift · one-click roll-back",
  "开工前给工作区打个快照，早上一个按钮回到夜班前。":
    "Takes a snapshot of the work folder before the shift; in the morning one button takes you back.",
  "监控只能告诉你「它删了」，救不回来。这才是「AI 乱删文件」的解药 —— 而且工作区是 git 仓库时成本几乎为零。":
    "Monitoring can only tell you \"it deleted it\"; it cannot bring it back. This is the cure for \"the AI deleted my files\" — and nearly free when the work folder is a git repository.",
  "交班报告": "Handover report",
  "早上一张纸：今晚跑了什么、花了多少、动了哪些文件、有几次被拦下等你定夺。":
    "One page in the morning: what ran tonight, what it cost, which files changed, and how often it was stopped to wait for your decision.",
  "上面那条时间轴就是它的原料。等执行类能力开放后，这份报告才有内容可交。":
    "The timeline above is its raw material. Once the abilities that act are open, the report will have something to hand over.",
  "夜间免打扰": "Quiet at night",
  "夜班期间不弹提示、不抢焦点、不亮屏，托盘换个配色表示在值班。":
    "No pop-ups, no stolen focus, no screen waking during the shift; the tray changes colour to show it is on duty.",
  "半夜被自己的电脑吵醒一次，客户就再也不会开夜班了。":
    "Woken once at night by their own computer, a customer never turns the night shift on again.",
  "读不到行为记录：": "Could not read the activity record: ",
  "已开启行为记录": "Activity recording is on",
  "已关闭 —— 此后的动作不再留痕": "Off — actions from now on leave no trace",
  "你干的": "By you",
  "AI 干的": "By the AI",
  "AI 动过文件": "AI file changes",
  "关闭记录": "Stop recording",
  "开启记录": "Start recording",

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
