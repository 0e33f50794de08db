// English texts of the workspace: sessions, both chats and their composer,
// terminals, files, the browser panel, experts, automations, the workbench and
// the tool views. Keys are the Chinese source texts exactly as the code writes
// them; a key belongs to one area only.
const en: Record<string, string> = {
  // automation/AutomationsView.tsx
  "读不到自动化列表：{e}": "Cannot read the automations: {e}",
  "已保存": "Saved",
  "删掉「{name}」？已经跑出来的结果留在磁盘上，不会删。": "Delete \"{name}\"? Results already made stay on disk.",
  "「{name}」开跑了，出结果要等一会儿": "\"{name}\" started; the result takes a while",
  "没跑成：{e}": "Run failed: {e}",
  "自动化": "Automations",
  "到点了让 AI 自己把活干了 —— 每天的文案、配图、周报，不用你记着点一下":
    "AI does the work on time — daily copy, images, weekly reports, without you remembering",
  "已经到上限 {n} 条": "Limit of {n} reached",
  "新建自动化": "New automation",
  "{n} 条自动化，{on} 条开着。": "{n} automations, {on} on.",
  "注意：只有 Kavio 开着（缩在托盘里也算）才会到点执行；关了电脑错过的班次不补跑。":
    "Note: they run only while Kavio is open (the tray counts); runs missed while the computer is off are not caught up.",
  "现在配了也不会真跑：": "They would not run here yet:",
  "还没有自动化": "No automations yet",
  "上面挑个模板，或者点「新建自动化」自己写一条": "Pick a template above, or write one with \"New automation\"",
  "点一下暂停": "Click to pause",
  "点一下启用": "Click to enable",
  "已授权它无人值守地读写这个文件夹、在里面跑命令：{dir}": "Allowed to read, write and run commands unattended in: {dir}",
  "可动文件": "Can touch files",
  "下次": "Next",
  "已暂停": "Paused",
  "上次失败": "Last run failed",
  "上次 {t} 成功": "Last run {t} succeeded",
  "（看结果）": " (view result)",
  "现在就跑一次（不影响排期）": "Run once now (schedule unchanged)",
  "每天": "Daily",
  "每周": "Weekly",
  "每隔一段": "Interval",
  "编辑自动化": "Edit automation",
  "叫什么": "Name",
  "每天早报": "Daily brief",
  "到点了让 AI 干什么（写清楚，它没法反问你）": "What the AI should do (be clear; it cannot ask you back)",
  "把今天值得关注的 AI 动态整理成 5 条要点…": "Summarise today's notable AI news in 5 points…",
  "它不会上网 —— 「整理今天的新闻/行情」这类活它只会编。要基于真实资料，就把资料放进下面的工作文件夹让它读。":
    "It cannot browse — for \"today's news / markets\" it would make things up. Put real material into the work folder below for it to read.",
  "什么时候跑": "When to run",
  "每隔": "Every",
  "分钟（最少 5）": "minutes (at least 5)",
  "几点": "At",
  "（本机时间）": "(local time)",
  "用哪个大脑": "Which brain",
  "工作文件夹（可不填）": "Work folder (optional)",
  "不填 = 只让它作图/生成视频，碰不到你的文件": "Empty = images/videos only, no access to your files",
  "选": "Choose",
  "填了文件夹 = 你允许它在没人盯着的情况下，读写这个文件夹里的文件、在里面跑命令。只填你放心的目录。":
    "A folder here lets it read, write and run commands in it unattended. Only use a folder you trust.",

  // automation/model.ts
  "Kavio 助手": "Kavio assistant",
  "自家大脑，直连zeplon云，装了就能用（推荐）": "Our own brain, straight to Zeplon Cloud, works out of the box (recommended)",
  "跑 claude -p，需要这台机器已装 Claude Code": "Runs claude -p; needs Claude Code on this computer",
  "跑 codex exec，需要这台机器已装 Codex CLI": "Runs codex exec; needs the Codex CLI on this computer",
  "💡 每天学一招": "💡 A tip a day",
  "✍️ 每天一条文案": "✍️ Daily post",
  "📊 每周周报": "📊 Weekly report",
  "🖼️ 每天出一张图": "🖼️ Daily image",
  "每 {h} 小时": "Every {h} h",
  "每 {m} 分钟": "Every {m} min",
  "每天 {at}": "Daily {at}",

  // browser/BrowserPanel.tsx
  "这个地址看不懂，检查一下拼写": "This address cannot be read; check the spelling",
  "本机 {port} 端口上没有服务在跑 —— 先让 AI 把开发服务器起起来（比如 npm run dev），起好了再点预览。":
    "Nothing is running on local port {port} — have the AI start the dev server first (e.g. npm run dev), then preview.",
  "http://localhost:3000 或 https://…": "http://localhost:3000 or https://…",
  "打开中…": "Opening…",
  "后退": "Back",
  "前进": "Forward",
  "把浏览器窗口叫到前面来": "Bring the browser window to the front",
  "在系统浏览器里打开（要登录/支付时用这个）": "Open in the system browser (for sign-in or payment)",
  "关掉浏览器窗口": "Close the browser window",
  "窗口开着": "Window open",
  "窗口未开": "Window closed",
  "页面在独立窗口里显示（localhost 也能开）；上面这排按钮控制那个窗口。":
    "Pages show in a separate window (localhost works too); the buttons above control it.",
  "本机开发端口": "Local dev ports",
  "在跑，点了直接开": "Running; click to open",
  "这个端口上没服务 —— 先让 AI 起开发服务器": "Nothing on this port — have the AI start the dev server",
  "最近打开": "Recently opened",

  // chat/AgentChatPanel.tsx
  "这一轮对话，底下真实跑的命令": "The real command behind this turn",
  "底层命令": "Underlying command",
  "① 这一轮真实执行的（一字不差）": "① What really ran this turn (verbatim)",
  "② 你在终端里可以这么敲（交互式）": "② What you can type in a terminal (interactive)",
  "贴进右侧终端（不自动回车，你按回车才真跑）": "Paste into the terminal (press Enter yourself to run it)",
  "在终端跑": "Run in terminal",
  "清空对话": "Clear chat",
  "这个会话从头开始": "Start this session over",
  "模型：跟随驱动设置": "Model: follow the driver",
  "还没装 Claude Code —— Quillbench 的对话靠它驱动。先去装一下。":
    "Claude Code is not installed — Quillbench's chat runs on it. Install it first.",
  "（后台任务，切回查看）": "(running in the background; switch back to watch)",
  "松手把文件路径插进输入框": "Drop to insert the file paths into the input",
  "要在「{dir}」里做点什么？": "What shall we do in \"{dir}\"?",
  "{name} 在这个文件夹里读写文件、跑命令、改代码 —— 工具调用和文件改动会以卡片和内联 diff 展示。":
    "{name} reads and writes files, runs commands and edits code in this folder — tool calls and changes show as cards and inline diffs.",
  "下面点一个起手词，或直接说你要什么。": "Pick a starter below, or just say what you want.",
  "{name} 正在干活…": "{name} is working…",
  "给 {name} 发指令（@ 引用文件，/ 调指令 · Enter 发送，Shift+Enter 换行）":
    "Instruct {name} (@ for files, / for commands · Enter sends, Shift+Enter new line)",
  "这一轮用哪个模型（不选就跟着「zeplon云」里配的走）": "Model for this turn (none follows the Zeplon Cloud setting)",
  "权限：跟随 Codex": "Permissions: Codex defaults",
  "权限：完全访问": "Permissions: full access",
  "清空对话（开新会话）": "Clear chat (new session)",

  // chat/BuiltinChatPanel.tsx
  "Claude Code（推荐·最强·已免配）": "Claude Code (recommended · strongest · preconfigured)",
  "Kavio 轻助手（省钱兜底·作图快）": "Kavio Lite (cheap fallback · fast images)",
  "Codex（已免配·换个脑子试试）": "Codex (preconfigured · another brain)",
  "Hermes（终端）": "Hermes (terminal)",
  "每步确认（最安全）": "Ask every step (safest)",
  "自动（写文件自动·命令仍问）": "Auto (writes auto · commands ask)",
  "全授权（都不问）": "Full (never ask)",
  "资源管理器": "File manager",
  "系统终端": "System terminal",
  "终端": "Terminal",
  "文件": "Files",
  "浏览器": "Browser",
  "运行：": "Running: ",
  "正在作图：{prompt}": "Drawing: {prompt}",
  "正在出片，约 1-3 分钟…": "Making the video, about 1–3 minutes…",
  "已生成：": "Made: ",
  "点击放大": "Click to enlarge",
  "已生成视频：": "Video made: ",
  "生成的视频": "Generated video",
  "在右侧播放": "Play on the right",
  "查看输出（{n} 行）": "View output ({n} lines)",
  "查看改动（-{o} +{n} 行）": "View changes (-{o} +{n} lines)",
  "AI 想跑命令：": "AI wants to run a command: ",
  "AI 想改文件：": "AI wants to edit a file: ",
  "AI 想写文件：": "AI wants to write a file: ",
  "，是否允许？": ". Allow?",
  "✅ 已批准": "✅ Approved",
  "已拒绝": "Refused",
  "批准": "Approve",
  "拒绝": "Refuse",
  "先选一个工作文件夹，AI 和终端都在里面干活": "Choose a work folder first; the AI and the terminal work in it",
  "对话启动失败: {e}": "Chat failed to start: {e}",
  "还没拿到设备 Key，稍等一下再试": "The device key is not loaded yet; try again in a moment",
  "选择工作文件夹（AI 和终端都在这里面读写文件、跑命令）": "Choose a work folder (the AI and terminal read, write and run commands in it)",
  "先选一个工作文件夹才能定位这个文件": "Choose a work folder first to locate this file",
  "预览失败: {e}": "Preview failed: {e}",
  "这类活「{name}」更拿手（{why}）—— 已替你切过去，顶栏可切回":
    "\"{name}\" is better at this ({why}) — switched for you; switch back at the top",
  "开终端": "Open terminal",
  "右侧开一个终端": "A terminal on the right",
  "开文件面板": "Open files",
  "浏览工作文件夹": "Browse the work folder",
  "开浏览器": "Open browser",
  "右侧内置浏览器": "The built-in browser on the right",
  "开预览": "Open preview",
  "看生成的图 / 网页": "See generated images / pages",
  "换工作文件夹": "Change work folder",
  "AI 在哪儿干活": "Where the AI works",
  "先选个工作文件夹": "Choose a work folder first",
  "打开失败: {e}": "Could not open: {e}",
  "{name} 大脑要在一个工作文件夹里干活": "The {name} brain needs a work folder",
  "选工作文件夹": "Choose work folder",
  "{name} 已就位": "{name} is ready",
  "下面点一个「试试这样问我」，或直接说你的需求": "Pick a sample below, or just say what you need",
  "有什么可以帮你的？": "How can I help?",
  "画图 · 读写文件 · 跑命令 —— 说人话就行，它会自己动手。": "Images · files · commands — just say it, it does the work.",
  "画图 · 读写文件 · 跑命令 —— 选个工作文件夹（就在输入框下面）它才能动手。":
    "Images · files · commands — choose a work folder (below the input) so it can act.",
  "想要完整能力？开终端跑 Claude Code": "Want everything? Run Claude Code in a terminal",
  "不想碰终端也行 —— 直接在下面说人话。轻助手跟 Claude Code 用的是同一批模型、同一个 Key，差的是外壳。":
    "No terminal needed — just type below. Lite uses the same models and key as Claude Code; only the shell differs.",
  "轻助手是直连模型 API 跑的，这一轮没有命令行等价物。想看「对话框底下就是终端」——点这里切到 Claude Code 大脑。":
    "Lite talks to the model API directly; this turn has no command-line equivalent. Click to switch to the Claude Code brain.",
  "排队中（本轮完成自动发）:": "Queued (sent after this turn):",
  "让它读写文件、跑命令、画图… @ 引用文件，/ 调指令，Enter 发送":
    "Have it read and write files, run commands, draw… @ files, / commands, Enter sends",
  "打字问点什么，或说「画一张…」；/ 调指令，Enter 发送": "Ask anything, or say \"draw…\"; / commands, Enter sends",
  "轻助手这一轮用哪个模型": "Model for Lite this turn",
  "审批模式：AI 动手前问不问你": "Approval mode: whether the AI asks before acting",
  "权限：": "Permissions: ",
  "清空对话（这个会话从头开始）": "Clear chat (start this session over)",
  "对话大脑：自家助手 或 驱动 Claude Code 真身": "Chat brain: our own assistant or the real Claude Code",
  "选工作文件夹后 AI / 终端才能读写文件、跑命令": "Choose a work folder so the AI / terminal can read, write and run commands",
  "用外部应用打开这个文件夹": "Open this folder in another application",
  "打开方式": "Open with",
  "没选文件夹时只能聊天，不能读写文件 / 跑命令": "Without a folder it can only chat, not touch files or run commands",
  "字小一点": "Smaller text",
  "字大一点": "Larger text",
  "收起对话列，终端/预览全屏": "Collapse the chat column; full-width panel",
  "展开对话列": "Expand the chat column",
  "收起面板": "Close panel",
  "图片 / 视频 / 网页 / PPT · Word · Excel · PDF 都在这里预览": "Images / videos / pages / PPT · Word · Excel · PDF preview here",
  "让它「画一张…」「做个 PPT…」「整理成表格…」，成果就出现在这里":
    "Ask it to \"draw…\", \"make slides…\", \"make a table…\" and the result shows here",
  "缩小": "Zoom out",
  "放大": "Zoom in",
  "还原": "Reset",
  "视频预览": "Video preview",
  "网页预览": "Page preview",

  // chat/agentTurn.ts
  "运行命令": "Run command",
  "看后台输出": "Read background output",
  "停掉后台命令": "Stop background command",
  "查看文件": "Read file",
  "新建文件": "Create file",
  "修改文件": "Edit file",
  "改笔记本": "Edit notebook",
  "查找文件": "Find files",
  "搜索内容": "Search content",
  "打开网页": "Fetch page",
  "上网搜索": "Web search",
  "派了个小助手": "Sent a helper",
  "列执行计划": "Plan",
  "确认方案": "Confirm plan",
  "执行指令": "Run slash command",
  "调用外部工具": "Call an external tool",

  // chat/builtinTurn.ts
  "对话失败": "Chat failed",
  "列目录": "List folder",
  "读文件": "Read a file",
  "写文件": "Write file",
  "改文件": "Edit file",
  "跑命令": "Run a command",

  // chat/composer.tsx
  "先在上面选一个工作文件夹，@ 才能列出里面的文件": "Choose a work folder first; then @ lists its files",
  "这个文件夹读不到": "This folder cannot be read",
  "停止这一轮": "Stop this turn",
  "发送（Enter 发送 · Shift+Enter 换行）": "Send (Enter sends · Shift+Enter new line)",
  "选文件（可多选）": "Choose files (several allowed)",
  "选一个文件夹": "Choose a folder",
  "添加文件 / 文件夹（也可以直接拖进来）": "Add files / folders (or drag them in)",
  "把真实路径插进输入框": "Insert the real paths into the input",
  "添加文件…": "Add files…",
  "整个目录交给它": "Hand it a whole folder",
  "添加文件夹…": "Add a folder…",
  "等于打一个 @": "Same as typing @",
  "引用工作区里的文件": "Reference a file of the workspace",
  "也可以直接把文件拖进对话框": "You can also drag files into the chat",
  "预览网页": "Preview page",
  "预览视频": "Preview video",
  "看这张图": "View image",
  "用电脑上的默认程序打开": "Open with the default application",
  "在文件夹中显示": "Show in folder",
  "复制这段": "Copy this",
  "移除这条（报错/无用消息可单独关，不影响其它对话）": "Remove this one (other messages are not affected)",

  // chat/scenes.ts
  "日常办公": "Office",
  "写周报": "Weekly report",
  "总结会议": "Meeting summary",
  "做表格": "Spreadsheet",
  "做幻灯片": "Slides",
  "改简历": "Edit résumé",
  "写公众号": "Blog post",
  "翻译文档": "Translate",
  "代码开发": "Coding",
  "写代码": "Write code",
  "改代码": "Fix code",
  "找问题": "Find a bug",
  "存文件": "Save a file",
  "写脚本": "Write a script",
  "设计创意": "Design",
  "画张图": "Draw",
  "改图片": "Edit an image",
  "做海报": "Poster",
  "做视频": "Video",
  "找配图": "Illustration",
  "做封面": "Cover",
  "做头像": "Avatar",

  // experts/ExpertGallery.tsx
  "召唤": "Summon",
  "搜专家名称、职称或擅长的活": "Search experts by name, title or skill",
  "精选场景": "Featured scenes",
  "热门": "Hot",
  "没搜到匹配的专家，换个词试试": "No expert matches; try another word",
  "能力介绍": "About",
  "擅长领域": "Good at",
  "自带技能 · 召唤后即可用": "Built-in skills · ready once summoned",
  "试试这样问我": "Try asking",
  "打开{name}": "Open {name}",
  "召唤 {role} → 开一个会话": "Summon {role} → open a session",

  // experts/catalog.ts
  "网站设计专家": "Web design expert",
  "内容创作": "Content",
  "产品设计": "Product design",
  "PPT·文档专家": "Slides & docs expert",
  "数据表格专家": "Spreadsheet expert",
  "效率办公": "Office",
  "海报·短视频专家": "Poster & short video expert",
  "AI 作图专家": "AI image expert",
  "AI 视频专家": "AI video expert",
  "简历专家": "Résumé expert",
  "文案专家": "Copywriting expert",
  "翻译·润色专家": "Translation & polish expert",

  // files/DocumentPreview.tsx
  "打开失败：{err}": "Could not open: {err}",
  "正在渲染真实版式（借本机 LibreOffice，首次约十几秒）…": "Rendering the real layout with LibreOffice (about ten seconds the first time)…",
  "这台电脑没装 LibreOffice，只能看文字大纲。装上它（工具箱 →「厨具工具箱」）就能看到真实版式。":
    "LibreOffice is not installed, so only the text outline is shown. Install it (Toolbox) to see the real layout.",
  "发给终端 Agent（{n} 条标注）": "Send to the terminal agent ({n} notes)",
  "渲染中…": "Rendering…",

  // files/FilePanel.tsx
  "已复制路径": "Path copied",
  "在外部应用打开这个文件夹": "Open this folder in another application",
  "双击文件预览（图片 / PDF / Word / Excel / PPT / ZIP / 文本 …）；右键更多操作":
    "Double-click a file to preview it (image / PDF / Word / Excel / PPT / ZIP / text …); right-click for more",
  "在资源管理器打开": "Open in file manager",
  "在终端打开": "Open in terminal",
  "在 Git Bash 打开": "Open in Git Bash",
  "用 VS Code 打开": "Open with VS Code",
  "用 Cursor 打开": "Open with Cursor",
  "复制路径": "Copy path",
  "用默认程序打开": "Open with the default app",
  "在资源管理器中显示": "Show in file manager",

  // files/MarkupLayer.tsx
  "浏览": "View",
  "框": "Box",
  "箭头": "Arrow",
  "画笔": "Pen",
  "批注": "Note",
  "这里有什么问题？": "What is wrong here?",
  "确定 ⌘⏎": "OK ⌘⏎",

  // files/viewers/DocxViewer.tsx
  "Word 文档": "Word document",
  "Word 解析失败：{err}": "Could not read the Word file: {err}",

  // files/viewers/HtmlViewer.tsx
  "网页": "Web page",

  // files/viewers/ImageViewer.tsx
  "图片": "Image",

  // files/viewers/ModelViewer.tsx
  "3D 模型": "3D model",
  "CAD 图纸": "CAD drawing",
  "3D 模型解析失败：{err}": "Could not read the 3D model: {err}",
  "DXF 解析失败：{err}": "Could not read the DXF: {err}",

  // files/viewers/OutlineViewer.tsx
  "第 {n} 页": "Page {n}",
  "（无文字内容）": "(no text)",
  "旧版二进制格式": "Legacy binary format",
  "旧版二进制格式（.ppt/.doc/.xls）暂不支持预览。": "Legacy binary formats (.ppt/.doc/.xls) cannot be previewed yet.",
  "大纲提取失败：{err}（建议": "Could not extract the outline: {err} (try ",
  "仅提取文字大纲，未逐页渲染排版；需要看真实版式请": "Only the text outline is shown, not the page layout; for the real layout use ",

  // files/viewers/PdfViewer.tsx
  "PDF 解析失败：{err}": "Could not read the PDF: {err}",

  // files/viewers/PsdViewer.tsx
  "合成预览": "Composite",
  "图层": "Layer",
  "未命名图层": "Unnamed layer",
  "（隐藏）": " (hidden)",
  "PSD 解析失败：{err}": "Could not read the PSD: {err}",
  "该图层无像素内容（可能是调整图层/文字图层）": "This layer has no pixels (perhaps an adjustment or text layer)",

  // files/viewers/SheetViewer.tsx
  "Excel 解析失败：{err}": "Could not read the spreadsheet: {err}",

  // files/viewers/TextViewer.tsx
  "文本": "Text",
  "[无法预览: 二进制文件]": "[No preview: binary file]",
  "…（文件过大，仅显示前 256KB）": "… (file too large, only the first 256 KB shown)",

  // files/viewers/ZipViewer.tsx
  "ZIP（文件过大，未展开）": "ZIP (too large, not listed)",
  "[空文件]": "[empty file]",
  "ZIP（{n} 项）": "ZIP ({n} entries)",
  "文件过大（>50MB），未展开列表预览。": "File too large (>50 MB); the list is not shown.",
  "ZIP 解析失败：{err}（压缩包可能已损坏）": "Could not read the ZIP: {err} (the archive may be damaged)",
  "发现 {n} 个空文件（0 字节），可能是打包时缺失": "{n} empty files (0 bytes) found; they may have gone missing when packing",

  // pages/Experts.tsx
  "精品技能，召唤即用 —— 点一个专家，带着它进 Kavio-Workspace 直接干活出成果":
    "Curated skills, ready on summon — pick an expert and take it into Kavio-Workspace to get results",
  "技能市场 · skills.kavio.ai": "Skills market · skills.kavio.ai",
  "海量 AI 专家 / 技能包 —— 做视频、炒股看盘、写作排版、办公…注册后搜关键词一键装，装完回 Kavio-Workspace 直接用":
    "Lots of AI experts / skill packs — video, markets, writing, office… sign up, search, install in one click, then use them in Kavio-Workspace",

  // pages/Quillbench.tsx
  "选择项目文件夹": "Choose a project folder",
  "新建项目（选文件夹）": "New project (choose a folder)",
  "新建一个项目，开始干活": "Create a project and get to work",
  "选一个文件夹作为项目，和 Claude / Codex 对话。需要时从对话顶部开终端、看文件、开浏览器。":
    "Choose a folder as the project and talk with Claude / Codex. Open a terminal, files or a browser when you need them.",
  "切换模型": "Switch model",
  "在右侧打开终端，和 Claude / Codex 一起干活。": "Open a terminal on the right and work with Claude / Codex.",
  "在新终端打开 OpenClaw CLI": "Open OpenClaw CLI in a new terminal",

  // pages/TerminalPage.tsx
  "已注入工具路径，openclaw / hermes / claude / codex 可直接运行":
    "Tool paths are set; openclaw / hermes / claude / codex run directly",
  "松手把文件路径贴进终端": "Drop to paste the file paths into the terminal",

  // pages/ToolAppView.tsx
  "{name} 已配好zeplon云": "{name} is set up with Zeplon Cloud",
  "（ClawX 需重启）": " (restart ClawX)",
  "检测到 ClawX 桌面版正在运行 —— 它就是完整的 OpenClaw，已为你打开，无需在这里重复启动":
    "The ClawX desktop app is running — it is the full OpenClaw and has been brought up; no need to start it here",
  "终端还没就绪，请稍候再试": "The terminal is not ready yet; try again in a moment",
  "正在启动 OpenClaw 网页版，就绪后自动打开控制台…": "Starting the OpenClaw web console; it opens when ready…",
  "网页版启动较慢或失败，请看下方终端日志，或稍后点右上角「打开网页版」重试":
    "The web console is slow to start or failed; see the terminal log below, or press \"Open web console\" at the top right later",
  "{name} 已在独立终端窗口打开（显示区域更大）": "{name} opened in a separate terminal window (more room)",
  "打开独立终端失败：{e}": "Could not open a separate terminal: {e}",
  "— 在独立终端窗口运行，显示区域更大；关那个窗口才停": "— runs in a separate terminal window with more room; closing that window stops it",
  "— 点上方提示词启动；启动后常驻，关终端才停": "— start it with a prompt above; it keeps running until you close the terminal",
  "起 gateway 并自动打开网页控制台": "Start the gateway and open the web console",
  "打开网页版": "Open web console",
  "展开驱动配置": "Show driver settings",
  "驱动配置": "Driver settings",
  "{name} 运行在独立终端窗口": "{name} runs in a separate terminal window",
  "为了给 {name} 更大的显示区域，它在一个独立的系统终端窗口里运行，不挤在 Kavio 界面里。关掉那个终端窗口即停止；下面按钮可再次打开。":
    "To give {name} more room it runs in a separate system terminal window instead of inside Kavio. Closing that window stops it; the buttons below open it again.",
  "点下面的按钮开始使用。": "Press the button below to begin.",
  "正在体检 Hermes 浏览器能力...": "Checking Hermes browser support...",
  "浏览器接管已就绪": "Browser control ready",
  "浏览器接管未配置": "Browser control not set up",
  "重新体检 Hermes 浏览器能力": "Check Hermes browser support again",
  "正在读取 Hermes 配置和浏览器工具状态。": "Reading the Hermes settings and browser tools.",
  "启动：直接进终端对话界面（和 Claude Code 一样），输入任务即可。": "Start: opens the chat in the terminal (like Claude Code); type your task.",
  "网页版聊天：备选入口，喜欢网页界面的可以用它。": "Web chat: an alternative for those who prefer a web page.",
  "浏览器任务：未就绪时优先用 Codex 专区或 ClawX 做网页接管。":
    "Browser tasks: until this is ready, use the Codex zone or ClawX to control web pages.",
  "一键启动并打开网页版": "Start and open the web console",
  "启动 {name}": "Start {name}",
  "启动后会常驻运行，关掉终端标签才会停止": "Once started it keeps running until you close the terminal tab",
  "启动后在独立终端窗口运行，关掉那个窗口才会停止": "Once started it runs in a separate terminal window until you close it",
  "只切换 {name} 的驱动": "Switches the driver of {name} only",

  // pages/workbench/PaneView.tsx
  "左右分屏": "Split left / right",
  "上下分屏": "Split top / bottom",
  "关闭此格": "Close this pane",

  // terminal/TabStrip.tsx
  "终端 {n}": "Terminal {n}",
  "进程已退出，点这里重开": "The process has ended; click to restart",
  "关闭此终端": "Close this terminal",
  "新建终端": "New terminal",

  // terminal/TerminalPanel.tsx
  "在终端运行：{cmd}": "Run in the terminal: {cmd}",
  "删除此快捷词": "Remove this quick command",
  "添加自定义快捷词": "Add a custom quick command",
  "添加快捷词（点按钮即发进终端执行）": "Add a quick command (the button sends it to the terminal)",
  "按钮文字（如 /model）": "Button text (e.g. /model)",
  "发送的命令（留空=同按钮文字）": "Command to send (empty = the button text)",

  // workspace/WorkspaceSidebar.tsx
  "关闭这个会话？它有 {n} 条对话记录，关掉就找不回来了。\n（磁盘上的文件夹不动，只是这个会话和它的聊天记录没了）":
    "Close this session? It has {n} chat records, which cannot be recovered.\n(The folder on disk stays; only this session and its chat are gone)",
  "关闭这个项目下的 {c} 个会话？其中共有 {n} 条对话记录，关掉就找不回来了。\n（磁盘上的文件夹不动）":
    "Close the {c} sessions of this project? They hold {n} chat records, which cannot be recovered.\n(The folder on disk stays)",
  "关闭这个项目下的 {c} 个会话？（都还没聊过；磁盘上的文件夹不动）":
    "Close the {c} sessions of this project? (None has history; the folder on disk stays)",
  "挑个专家，当场在这里开会话干活": "Pick an expert and start a session right here",
  "定时任务：到点了让 AI 自己把活干了": "Scheduled tasks: AI does the work on time by itself",
  "展开会话栏": "Expand the session bar",
  "新建对话": "New chat",
  "会话": "Sessions",
  "收起会话栏（把地方让给终端）": "Collapse the session bar (make room for the terminal)",
  "有 {n} 个上次没跑成": "{n} failed last time",
  "已打开的项目": "Open projects",
  "还没有项目。": "No projects yet.",
  "点「新建」选一个文件夹，": "Click \"New\" to pick a folder,",
  "在里面让多个 AI 一起干活。": "and let several AIs work in it.",
  "关闭整个项目下的会话（会先问你，不动磁盘文件夹）": "Close every session of this project (asks first; the folder on disk stays)",
  "在此项目新开一个 AI 会话": "Open a new AI session in this project",
  "在线 · 正在跑": "Online · running",
  "上一轮出错": "The last turn failed",
  "Standby · 聊过，点进去接着聊": "Standby · has history, click to continue",
  "离线 · 还没开始": "Offline · not started",
  "双击可重命名": "Double-click to rename",
  "关闭会话（聊过的会先问你，不会删除磁盘文件夹）": "Close the session (asks first if it has history; the folder on disk stays)",
  "Quillbench 版本": "Quillbench version",
  "拖动调整会话栏宽度 · 双击收起": "Drag to resize the session bar · double-click to collapse",

  // workspace/WorkspaceView.tsx
  "挑一个专家 → 当场在这个工作台开一个绑好它的会话，直接干活出成果":
    "Pick an expert → a session bound to it opens right here, ready to produce results",
  "左侧「新建项目」选个文件夹，开始干活": "Pick a folder with \"New project\" on the left to start working",

  // workspace/model.ts
  "未绑定文件夹": "No folder",
};

export default en;
