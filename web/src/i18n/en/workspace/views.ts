// English texts of the workspace views: the workbench, terminals, the sidebar
// and the tool pages shown in the workspace.
const en: Record<string, string> = {
  // pages/Experts.tsx
  "精品技能，召唤即用 —— 点一个专家，带着它进 Kavio-Workspace 直接干活出成果":
    "Curated skills, ready on summon — pick an expert and take it into Kavio-Workspace to get results",
  "技能市场 · skills.kavio.ai": "Skills market · skills.kavio.ai",
  "海量 AI 专家 / 技能包 —— 做视频、炒股看盘、写作排版、办公…注册后搜关键词一键装，装完回 Kavio-Workspace 直接用":
    "Lots of AI experts / skill packs — video, markets, writing, office… sign up, search, install in one click, then use them in Kavio-Workspace",

  // pages/Quillbench.tsx
  "选择项目文件夹": "Choose a project folder",
  "新建项目（选文件夹）": "New project (pick a folder)",
  "新建一个项目，开始干活": "Create a project and get to work",
  "选一个文件夹作为项目，和 Claude / Codex 对话。需要时从对话顶部开终端、看文件、开浏览器。":
    "Choose a folder as the project and talk with Claude / Codex. Open a terminal, files or a browser when you need them.",
  "切换模型": "Switch model",
  "在新终端打开 OpenClaw CLI": "Open OpenClaw CLI in a new terminal",

  // pages/TerminalPage.tsx
  "已注入工具路径，openclaw / hermes / claude / codex 可直接运行":
    "Tool paths are set; openclaw / hermes / claude / codex run directly",
  "松手把文件路径贴进终端": "Drop to paste the file paths into the terminal",

  // pages/ToolAppView.tsx
  "{name} 已配好zeplon云": "{name} is set up with Zeplon Cloud",
  "{name} 已配好zeplon云（ClawX 需重启）": "{name} is set up with Zeplon Cloud (restart ClawX)",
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
    "Close this session? It has {n, plural, one {# chat record} other {# chat records}}, which cannot be recovered.\n(The folder on disk stays; only this session and its chat are gone)",
  "关闭这个项目下的 {c} 个会话？其中共有 {n} 条对话记录，关掉就找不回来了。\n（磁盘上的文件夹不动）":
    "Close {c, plural, one {# session} other {# sessions}} of this project? They hold {n, plural, one {# chat record} other {# chat records}}, which cannot be recovered.\n(The folder on disk stays)",
  "关闭这个项目下的 {c} 个会话？（都还没聊过；磁盘上的文件夹不动）":
    "Close {c, plural, one {the session} other {the # sessions}} of this project? (None has history; the folder on disk stays)",
  "挑个专家，当场在这里开会话干活": "Pick an expert and start a session right here",
  "定时任务：到点了让 AI 自己把活干了": "Scheduled tasks: AI does the work on time by itself",
  "展开会话栏": "Expand the session bar",
  "新建对话": "New chat",
  "会话": "Sessions",
  "收起会话栏（把地方让给终端）": "Collapse the session bar (make room for the terminal)",
  "有 {n} 个上次没跑成": "{n} failed last time",
  "已打开的项目": "Open projects",
  "还没有项目。{br}点「新建」选一个文件夹，{br}在里面让多个 AI 一起干活。": "No projects yet.{br}Click \"New\" to pick a folder,{br}and let several AIs work in it.",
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
