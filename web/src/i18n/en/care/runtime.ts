// English texts of the AI optimiser: the doctor, repairs, the score and the
// metrics report, with what the back end sends for them.
const en: Record<string, string> = {
  // pages/AiRuntime.tsx
  "[环境组件] 检查 / 补装 Node、Git（含 Bash）与 PowerShell 7（首次需下载，请稍候）…":
    "[Components] Checking / installing Node, Git (with Bash) and PowerShell 7 (the first time downloads, please wait)…",
  "电脑 AI 就绪度": "AI readiness of my computer",
  "我的电脑 AI 优化到": "My computer is AI-optimised to",
  "分": "pts",
  "🏆 超过全国 {p}% 的电脑": "🏆 Ahead of {p}% of computers nationwide",
  "已达标": "Passed",
  "待优化": "To improve",
  "AI 优化大师 · 一键优化全可回滚": "AI Optimizer · every one-click change can be reverted",
  "正在补装缺失的环境组件（Git / Node / PowerShell 7）…": "Installing missing components (Git / Node / PowerShell 7)…",
  "环境组件安装未完成：{e}": "Component installation did not finish: {e}",
  "[环境组件] Node：{node} · Git（含 Bash）：{git} · PowerShell 7：{pwsh} · CLI 命令优先级：{guard}":
    "[Components] Node: {node} · Git (with Bash): {git} · PowerShell 7: {pwsh} · CLI command priority: {guard}",
  "优化完成：AI 战斗力 {before} → {after}（+{delta}）": "Optimised: AI score {before} → {after} (+{delta})",
  "已是当前可优化的最佳状态": "Already as good as it can be optimised now",
  "优化失败：{e}": "Optimisation failed: {e}",
  "已回滚最近一次优化（可连续点撤销更早的）": "Reverted the latest optimisation (click again to revert earlier ones)",
  "回滚失败：{e}": "Revert failed: {e}",
  "优化引擎未就绪": "The optimisation engine is not ready",
  "正在扫描本机 AI 环境…（只读，不改任何配置）": "Scanning this computer's AI environment… (read-only, changes nothing)",
  "AI 时代的电脑优化大师 · 让 Claude / Codex 跑得更稳、更省":
    "The computer optimiser for the AI era · Claude / Codex run steadier and cheaper",
  "已达标 {passed} 项 · 可优化 {issues} 项 · 还能再涨 {points}": "{passed, plural, one {# check} other {# checks}} passed · {issues} to improve · can still gain {points}",
  "已达标 {passed} 项 · 可优化 {issues} 项": "{passed, plural, one {# check} other {# checks}} passed · {issues} to improve",
  "+{n} 分": "+{n, plural, one {# pt} other {# pts}}",
  "🏆 你的 AI 战斗力超过了全国 {pct}% 的电脑": "🏆 Your AI score beats {pct}% of computers nationwide",
  "（基于已收集样本）": " (based on collected samples)",
  "正在优化…": "Optimising…",
  "已是最佳状态": "Already optimal",
  "一键优化": "One-click optimize",
  "一键复原": "One-click revert",
  "重新体检": "Check again",
  "晒体检分": "Share my score",
  "整机一览": "Machine overview",
  "· 这台机器跑 AI 的家底": "· what this machine brings to AI",
  "本机本地可跑：{m}（想要满血效果仍建议用zeplon云）": "Runs locally here: {m} (for full strength zeplon cloud is still recommended)",
  "本机建议直接用「zeplon云」云端满血模型；本地大模型会偏慢": "Use zeplon cloud's full models on this machine; local models would be slow",
  "AI 命令优先级": "AI command priority",
  "发现 {n} 个命令被旧启动器抢占；点「一键优化」会建立 Kavio 安全转发器，原文件不会删除。":
    "{n, plural, one {# command is} other {# commands are}} taken over by old launchers; \"One-click optimize\" sets up Kavio's safe forwarders, the original files stay.",
  "Claude / Codex / OpenClaw / Hermes 当前没有检测到启动器抢占。":
    "No launcher takes over Claude / Codex / OpenClaw / Hermes right now.",
  "网络与 WSL 代理": "Network and WSL proxy",
  "发现 {n} 个可能让终端 AI 工具表现不一致的配置；当前只检查，不会改代理。":
    "{n, plural, one {# setting} other {# settings}} may make terminal AI tools behave inconsistently; this only checks and never changes a proxy.",
  "当前进程代理配置没有发现明显冲突。": "No obvious conflict in this process's proxy settings.",
  "系统代理：{proxy}": "System proxy: {proxy}",
  "系统代理：未开启": "System proxy: off",
  "WSL：{state}": "WSL: {state}",
  "进程代理：{list}": "Process proxy: {list}",
  "autoProxy 已关闭": "autoProxy off",
  "autoProxy 使用默认值": "autoProxy default",
  "AI 工具新坑速报": "New pitfalls of AI tools",
  "· 云端更新，无需升级 App": "· updated from the cloud, no app update needed",
  "查看详情 →": "Details →",
  "🎉 优化完成！AI 战斗力 {from} → {to}": "🎉 Done! AI score {from} → {to}",
  "（+{delta} 分 · 修复 {fixed} 项）": " (+{delta, plural, one {# pt} other {# pts}} · {fixed} fixed)",
  "配置改动已留底可「一键复原」；缺的 Git / Node 已自动补齐。还缺 Claude Code / Codex 的，用装机向导一键装。":
    "Every change is backed up for \"One-click revert\"; missing Git / Node were installed. Missing Claude Code / Codex: install them with the setup assistant.",
  "省Token": "Saves tokens",
  "防翻车": "Prevents breakage",
  "省 Token 空间": "Token savings",
  "{n} 处浪费点": "{n, plural, one {# waste} other {# wastes}}",
  "权限往返 / 噪音输出 / 重复摸索": "permission round trips / noisy output / repeated exploring",
  "翻车风险": "Breakage risk",
  "{n} 个隐患": "{n, plural, one {# hazard} other {# hazards}}",
  "单次翻车 ≈ 上万 token + 几分钟等待": "one breakage ≈ 10k+ tokens + minutes of waiting",
  "修复方式": "How it fixes",
  "全部可回滚": "All revertible",
  "改前留底 · journal 记录 · 体检只读": "backup first · journal · read-only check",
  "可优化项（{n}）": "Can improve ({n})",
  "实测": "Measured",
  "请到「首页 · 我的 AI」装机": "Install it from \"Home · My AI\"",
  "去装机向导安装": "Install with the setup assistant",
  "→ 怎么拿：{hint}": "→ How to get it: {hint}",
  "环境提示（不计分 · 不影响满分）": "Environment notes (not scored)",
  "已达标（{n}）": "Passed ({n})",
  "本次改动明细": "What this run changed",
  "体检为只读操作 · 所有优化改前留底（~/.kavio/kvrt/journal）· 「一键复原」按次回滚 · 引擎 kvrt v{ver}":
    "The check is read-only · every optimisation is backed up first (~/.kavio/kvrt/journal) · \"One-click revert\" undoes one run at a time · engine kvrt v{ver}",

  // pages/airuntime/MetricsPanel.tsx
  "已开启：今后会上传匿名统计（不含代码和对话）": "On: anonymous statistics will be uploaded (no code, no chats)",
  "已关闭上传，数据只留在本机": "Upload off; the data stays on this computer",
  "设置失败：{err}": "Setting failed: {err}",
  "使用数据": "Usage data",
  "· 只存在这台机器上": "· kept on this machine only",
  "读不到本地数据：{err}": "Cannot read local data: {err}",
  "正在读本地数据…": "Reading local data…",
  "去修复": "Fix",
  "优化前后对比": "Before and after optimising",
  "· 前 {b} 天 / 后 {a} 天": "· {b, plural, one {# day} other {# days}} before / {a, plural, one {# day} other {# days}} after",
  "报错": "Errors",
  "每次 token": "Tokens per call",
  "样本还不够，先不给结论。继续用几天这里会自动出数。":
    "Not enough samples for a verdict yet. Keep using it for a few days and figures appear here.",
  "用在哪了": "Where it went",
  "调用": "Calls",
  "缓存命中": "Cache hits",
  "上下文缓存命中率": "Context cache hit rate",
  "每日用量": "Daily use",
  "最常见的报错": "Commonest errors",
  "帮我们改进（可选）": "Help us improve (optional)",
  "开启后只上传匿名统计：机型、系统、工具版本、调用次数、token 数、报错类型。绝不上传你的代码、对话内容和文件路径。随时可关。":
    "Uploads anonymous statistics only: machine model, system, tool versions, call counts, token counts, error kinds. Never your code, chats or file paths. Turn it off any time.",
  "已开启": "On",
  "共 {n} 条记录 · 存放在 ~/.kavio/metrics/ · 卸载 Kavio 会一并删除": "{n, plural, one {# record} other {# records}} · kept in ~/.kavio/metrics/ · removed with Kavio",

  // pages/airuntime/RepairPanel.tsx
  "AI 工具专项修复": "AI tool repair",
  "专治「装着却用不了」——装没装、起不起得来、配没配对，分三行说清楚":
    "For \"installed but not working\": installed? starts? configured? — three plain lines",
  "正在体检…": "Checking…",
  "去装 / 重装": "Install / reinstall",
  "请到「AI 设置」配驱动": "Configure the driver in \"AI settings\"",
  "体检全程只读，不改你机器上任何配置；「起不起得来」那一项会真起一次进程再立刻关掉，不消耗 token。":
    "The check is read-only and changes nothing; the \"starts?\" line starts the program once and ends it at once, without using tokens.",

  // pages/airuntime/ScoreRing.tsx
  "AI 战斗力 / 100": "AI score / 100",

  // pages/airuntime/model.ts
  "基础": "Basic",
  "提速": "Faster",
  "实测：含 deprecated 依赖的 npm install 少喂 AI ~145 token/次（581 字节），大项目更多":
    "Measured: npm install with deprecated dependencies feeds the AI ~145 tokens less each time (581 bytes), more in big projects",
  "实测：中文目录的 git status 转义多喂 ~70 token/次，且转义码 AI 读不懂→易重读":
    "Measured: escaped Chinese paths in git status cost ~70 tokens each time, and the AI cannot read the escapes → rereads",
  "每拦 1 次权限确认 ≈ 多耗 1 轮 API 往返（数千 token · 估算）":
    "Each permission prompt ≈ one more API round trip (thousands of tokens · estimate)",
  "AI 免重复摸索环境，每个会话省数千 token（估算）":
    "The AI stops re-exploring the environment: thousands of tokens per session (estimate)",
  "中文/空格用户目录是大量工具的翻车根源": "A home folder with Chinese characters or spaces breaks many tools",
  "Claude Code 必需组件": "Required by Claude Code",
  "AI CLI 工具运行时": "Runtime of the AI CLI tools",
  "用装机向导一键安装": "Install with the setup assistant in one click",
  "✔ 就绪": "✔ ready",
  "— 跳过": "— skipped",
  "Kavio-Workspace 的默认大脑": "The default brain of Kavio-Workspace",
  "OpenAI 的编程 agent": "OpenAI's coding agent",
  "没装": "Not installed",
  "这台机器上找不到它": "Not found on this machine",
  "去装机向导装一下": "Install it with the setup assistant",
  "版本 {v}": "Version {v}",
  "在这台机器上找得到": "Found on this machine",
  "起得来，但多行提问会失败": "Starts, but multi-line prompts fail",
  "命令被解析成了批处理壳（{p}）——Windows 不允许给批处理传带换行的参数，于是「多行提问」和所有「AI 专家」都会报「启动失败」。":
    "The command resolves to a batch wrapper ({p}) — Windows cannot pass arguments with line breaks to it, so multi-line prompts and every AI expert fail to start.",
  "升级到 0.9.83 以上即可（本版已修）；若仍出现，多半是 PATH 上另有一份旧的壳在抢":
    "Update to 0.9.83 or later (fixed in this version); if it persists, an old wrapper earlier on PATH takes over",
  "能正常启动": "Starts normally",
  "走的是 {via} · {p}": "Runs as {via} · {p}",
  "node 脚本": "node script",
  "原生程序": "native program",
  "起不来": "Does not start",
  "进程无法启动": "The process cannot start",
  "多半是被杀软拦了或文件损坏，去装机向导重装一次": "Probably blocked by antivirus or damaged; reinstall it with the setup assistant",
  "驱动已配": "Driver configured",
  "还没配驱动": "No driver yet",
  "能启动，但一提问就会报鉴权错误——它还不知道该连哪。":
    "It starts, but every prompt fails authentication — it does not know where to connect yet.",
  "去「AI 设置」一键配好": "Configure it in one click in \"AI settings\"",

  // sent by the back end
  "未安装": "Not installed",

  // the back end's AI runtime doctor
  "环境基础": "Basics",
  "点「一键优化」自动装便携 Node": "Click \"One-click optimise\" to install a portable Node",
  "用系统的包管理器安装 git（如 apt install git）": "Install git with the system's package manager (e.g. apt install git)",
  "已装（{path}）": "Installed ({path})",
  "编码与路径": "Encoding & paths",
  "终端 UTF-8 locale": "Terminal UTF-8 locale",
  "已配 UTF-8": "UTF-8 is set",
  "{file} 未设 UTF-8 locale，部分工具可能乱码": "{file} sets no UTF-8 locale; some tools may show garbled text",
  "一键优化写 export LANG=en_US.UTF-8（追加块，可回滚）":
    "One-click optimise writes export LANG=en_US.UTF-8 (an appended block, can be reverted)",
  "Git 中文路径显示": "Git shows Chinese paths",
  "中文文件名会显示成转义码，AI 读不懂": "Chinese file names show as escape codes the AI cannot read",
  "用户目录路径": "Home folder path",
  "{path}（含非 ASCII/空格）· 无法自动修：个别工具可能翻车，建议 AI 项目放纯英文路径（如 ~/ai-work）":
    "{path} (has non-ASCII characters or spaces) · cannot be fixed automatically: some tools may fail; keep AI projects on a plain English path (e.g. ~/ai-work)",
  "AI 工具链": "AI tool chain",
  "全局 CLAUDE.md": "Global CLAUDE.md",
  "缺失或过短，AI 每次都要重新摸索你的环境": "Missing or too short: the AI has to feel its way around your environment every time",
  "点「一键优化」自动写入本机环境速览（系统/代理/已装 CLI，可改可删 · 可复原）":
    "Click \"One-click optimise\" to write a quick overview of this machine (system / proxy / installed CLIs; editable, deletable, revertible)",
  "省 Token 配置": "Token-saving settings",
  "Claude 权限允许清单": "Claude permission allow-list",
  "{n} 条（少弹确认 = 少烧来回）": "{n, plural, one {# entry} other {# entries}} (fewer confirmations = fewer round trips burned)",
  "仅 {n} 条，常用命令每次都要人工确认": "Only {n, plural, one {# entry} other {# entries}}: common commands need a manual confirmation every time",
  "一键优化写入安全允许清单（可回滚）": "One-click optimise writes a safe allow-list (can be reverted)",
  "npm 输出降噪": "Quieter npm output",
  "fund/audit 已关": "fund/audit are off",
  "npm install 的噪音全进 AI 上下文烧 token": "npm install's noise all goes into the AI's context and burns tokens",
  "一键优化写 ~/.npmrc（fund/audit/progress 关）": "One-click optimise writes ~/.npmrc (fund/audit/progress off)",
  "代理 / 梯子": "Proxy / VPN",
  "未检测到代理。zeplon云走国内直连（zeplon.cn），本就无需梯子——这是正常、推荐的状态。":
    "No proxy detected. The zeplon cloud is reached directly inside China (zeplon.cn) and needs no VPN — this is the normal, recommended state.",
  "正在运行：{names}": "Running: {names}",
  "{found}。⚠ zeplon云本身走国内直连、不需要代理。若遇连不上模型 / 作图时好时坏，多半是代理在拦——先临时退出代理、或关掉全局 / TUN 模式再试。":
    "{found}. ⚠ The zeplon cloud itself is reached directly inside China and needs no proxy. If models cannot be reached or drawing works only now and then, the proxy is most likely in the way — quit it for a moment, or turn off global / TUN mode, and try again.",
  "小火箭": "Shadowrocket",

  // the back end's metrics report
  "系统盘快满了，装 AI 工具大概率会失败": "The system disk is almost full; installing AI tools will most likely fail",
  "openclaw / hermes 一次要装几个 G。建议先清出 15 GB 以上再装；「安全卸载」页能逐项清理已知足迹。":
    "openclaw / hermes take several GB each. Free at least 15 GB before installing; the \"Safe uninstall\" page can clear known footprints item by item.",
  "系统盘可用 {free} GB / 共 {total} GB": "System disk: {free} GB free of {total} GB",
  "没装 Git，Claude Code 的命令行工具用不了": "Git is not installed, so Claude Code's command-line tools cannot work",
  "「一键优化」会装便携 Git（含 bash.exe），免管理员、不污染系统。":
    "\"One-click optimise\" installs a portable Git (with bash.exe): no administrator rights, nothing added to the system.",
  "探测不到 git 版本": "No git version found",
  "没装 Node，AI 命令行工具装不上": "Node is not installed, so the AI command-line tools cannot be installed",
  "「一键优化」会装便携 Node 到 ~/.kavio/runtime，免管理员。":
    "\"One-click optimise\" installs a portable Node into ~/.kavio/runtime, no administrator rights needed.",
  "探测不到 node 版本": "No node version found",
  "Node 版本太老，新版 AI 工具会装不上": "Node is too old; new AI tools will not install",
  "Claude Code / Codex CLI 要求 Node 18+。「一键优化」可以装一份便携新版，不动你系统里那个。":
    "Claude Code / Codex CLI need Node 18+. \"One-click optimise\" can install a portable new one without touching yours.",
  "当前 Node {version}，低于要求的 18": "Node {version} now, below the required 18",
  "家目录在 OneDrive 里，AI 工具会被同步搞坏": "The home folder is in OneDrive; syncing will break the AI tools",
  "OneDrive 会在后台锁文件、按需下载占位符，node_modules 这种几万小文件的目录首当其冲。建议把 AI 工具装到非同步盘。":
    "OneDrive locks files in the background and downloads placeholders on demand; folders of tens of thousands of small files such as node_modules suffer first. Install the AI tools on a drive that is not synced.",
  "检测到家目录/桌面被 OneDrive 重定向": "The home folder / desktop is redirected by OneDrive",
  "Windows 长路径没开，深层依赖会装失败": "Windows long paths are off; deep dependencies will fail to install",
  "npm 的嵌套依赖很容易超过 260 字符。「一键优化」里的修复项会开这个开关（需要一次 UAC），可回滚。":
    "npm's nested dependencies easily exceed 260 characters. A fix in \"One-click optimise\" turns this switch on (one UAC prompt), and can be undone.",
  "用户名含中文，部分 AI 工具会报路径错": "The user name contains Chinese; some AI tools report path errors",
  "这是已知坑：个别工具链对非 ASCII 路径处理不干净。装到英文路径的盘上可以绕开；遇到装不上先怀疑这条。":
    "A known pitfall: some toolchains mishandle non-ASCII paths. Installing to an English path avoids it; suspect this first when an install fails.",
  "家目录路径含非 ASCII 字符": "The home folder's path contains non-ASCII characters",
  "Defender 实时防护开着，装包会明显变慢": "Defender real-time protection is on; installs will be much slower",
  "npm 装几万个小文件时每个都要过一次扫描。「一键优化」可以给 AI 工具目录加排除项（只加目录白名单，不关防护）。":
    "npm installs tens of thousands of small files and each is scanned. \"One-click optimise\" can exclude the AI tools' folders (an allow-list of folders only; protection stays on).",
  "实时防护已启用": "Real-time protection is on",
  "只有 PowerShell 5.1，AI 跑命令容易在引号和编码上反复翻车": "Only PowerShell 5.1: AI commands keep tripping over quoting and encoding",
  "5.1 默认 GBK 输出，AI 读到乱码判断不了命令成没成，就会重试；转义规则也和 7 不同，容易越套越深。「一键优化」装的是**便携** PowerShell 7，免管理员、不动你系统里那个。":
    "5.1 prints GBK by default, so the AI reads garbage, cannot tell whether a command worked and retries; its escaping also differs from 7 and gets ever deeper. \"One-click optimise\" installs a **portable** PowerShell 7: no administrator rights, yours stays untouched.",
  "当前 PowerShell 主版本 {version}（建议 7+）": "PowerShell major version {version} now (7+ recommended)",
  "{tool} 的上下文缓存命中偏低，在重复付全价": "{tool}'s context cache hits are low: it keeps paying full price",
  "常见原因：会话开得太碎、频繁清空上下文、或每次都换项目目录。同一个任务尽量在一个会话里连续做完，缓存才吃得上。":
    "Common causes: sessions too fragmented, the context cleared often, or a different project folder each time. Finish one task in one session so the cache can work.",
  "缓存命中 {rate}%（{calls} 次调用中，缓存读 {read} / 非缓存输入 {input} token）":
    "Cache hits {rate}% (over {calls, plural, one {# call} other {# calls}}: {read} read from the cache / {input, plural, one {# input token} other {# input tokens}} not cached)",
  "同一个错误在反复出现，不是偶然": "The same error keeps coming back; it is no accident",
  "反复回来的 bug 通常说明修的地方不对。把这条的原文发给客服/AI 助手，比自己再试一次有用。":
    "A bug that keeps coming back usually means the fix went to the wrong place. Sending this text to support or an AI assistant helps more than another try.",
  "「{what}」近期出现 {n} 次": "\"{what}\" came up {n, plural, one {# time} other {# times}} recently",
  "还没有「一键优化」记录，所以给不出前后对比——优化一次之后这里才会出现。":
    "No \"One-click optimise\" run yet, so there is no before-and-after to compare — it appears here after the first optimisation.",
  "优化前后各需至少 {need} 天数据才能下结论（现在前 {before} 天 / 后 {after} 天）。先继续用几天。":
    "A conclusion needs at least {need, plural, one {# day} other {# days}} of data before and after the optimisation (now {before, plural, one {# day} other {# days}} before / {after} after). Keep using it for a few days.",
  "还没有工具栈数据。点过一次「一键配好全部」、或从内置终端开过工具之后才会有。":
    "No tool-stack data yet. It comes once you have clicked \"Set up everything\" or opened a tool from the built-in terminal.",
  "工具栈里还没有可用性实测数据 —— 那要跑 `--toolstack-probe`，客户机上不会自动跑（每跑一轮都在烧 token）。":
    "The tool stack has no measured availability yet — that takes `--toolstack-probe`, which never runs by itself on a customer's machine (every round burns tokens).",
  "「用了几次」只统计从 Kavio 里发起的启动；客户自己在系统终端敲命令的部分我们看不见，真实用量只会更高。":
    "\"Times used\" counts only starts from inside Kavio; what customers type in the system terminal themselves is invisible to us, so real use is only higher.",
  "还没有用量快照。装了 Claude Code / Codex 并跑过之后，每天会自动记一次。":
    "No usage snapshots yet. Once Claude Code / Codex are installed and used, one is taken every day.",
  "数据只覆盖 {n} 天，样本还太少，任何结论都当参考。": "The data covers only {n, plural, one {# day} other {# days}} — too few; treat every conclusion as a hint.",
  "{day} · {tokens} token · {calls} 次": "{day} · {tokens, plural, one {# token} other {# tokens}} · {calls, plural, one {# call} other {# calls}}",
  "{day} · {tokens} token · {calls} 次 · {errors} 个错":
    "{day} · {tokens, plural, one {# token} other {# tokens}} · {calls, plural, one {# call} other {# calls}} · {errors, plural, one {# error} other {# errors}}",
};

export default en;
