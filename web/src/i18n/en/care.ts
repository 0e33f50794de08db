// English texts of care-taking: the AI optimiser, the token meter, the token
// squeezer, backup, the safe uninstall and feedback. Keys are the Chinese
// source texts exactly as the code writes them; a key belongs to one area only.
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
  "已达标 ": "Passed ",
  " 项 · 可优化 ": " · can improve ",
  " 项": "",
  "· 还能再涨 ": "· can still gain ",
  "+{n} 分": "+{n} pts",
  "🏆 你的 AI 战斗力超过了全国 ": "🏆 Your AI score beats ",
  " 的电脑": " of computers nationwide",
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
    "{n} commands are taken over by old launchers; \"One-click optimize\" sets up Kavio's safe forwarders, the original files stay.",
  "Claude / Codex / OpenClaw / Hermes 当前没有检测到启动器抢占。":
    "No launcher takes over Claude / Codex / OpenClaw / Hermes right now.",
  "网络与 WSL 代理": "Network and WSL proxy",
  "发现 {n} 个可能让终端 AI 工具表现不一致的配置；当前只检查，不会改代理。":
    "{n} settings may make terminal AI tools behave inconsistently; this only checks and never changes a proxy.",
  "当前进程代理配置没有发现明显冲突。": "No obvious conflict in this process's proxy settings.",
  "系统代理": "System proxy",
  "系统代理：未开启": "System proxy: off",
  "进程代理": "Process proxy",
  "autoProxy 已关闭": "autoProxy off",
  "autoProxy 使用默认值": "autoProxy default",
  "AI 工具新坑速报": "New pitfalls of AI tools",
  "· 云端更新，无需升级 App": "· updated from the cloud, no app update needed",
  "查看详情 →": "Details →",
  "🎉 优化完成！AI 战斗力 {from} → {to}": "🎉 Done! AI score {from} → {to}",
  "（+{delta} 分 · 修复 {fixed} 项）": " (+{delta} pts · {fixed} fixed)",
  "配置改动已留底可「一键复原」；缺的 Git / Node 已自动补齐。还缺 Claude Code / Codex 的，用装机向导一键装。":
    "Every change is backed up for \"One-click revert\"; missing Git / Node were installed. Missing Claude Code / Codex: install them with the setup assistant.",
  "省Token": "Saves tokens",
  "防翻车": "Prevents breakage",
  "省 Token 空间": "Token savings",
  "{n} 处浪费点": "{n} wastes",
  "权限往返 / 噪音输出 / 重复摸索": "permission round trips / noisy output / repeated exploring",
  "翻车风险": "Breakage risk",
  "{n} 个隐患": "{n} hazards",
  "单次翻车 ≈ 上万 token + 几分钟等待": "one breakage ≈ 10k+ tokens + minutes of waiting",
  "修复方式": "How it fixes",
  "全部可回滚": "All revertible",
  "改前留底 · journal 记录 · 体检只读": "backup first · journal · read-only check",
  "可优化项（{n}）": "Can improve ({n})",
  "实测": "Measured",
  "请到「首页 · 我的 AI」装机": "Install it from \"Home · My AI\"",
  "去装机向导安装": "Install with the setup assistant",
  "→ 怎么拿：": "→ How to get it: ",
  "环境提示（不计分 · 不影响满分）": "Environment notes (not scored)",
  "已达标（{n}）": "Passed ({n})",
  "本次改动明细": "What this run changed",
  "体检为只读操作 · 所有优化改前留底（~/.kavio/kvrt/journal）· 「一键复原」按次回滚 · 引擎 kvrt v{ver}":
    "The check is read-only · every optimisation is backed up first (~/.kavio/kvrt/journal) · \"One-click revert\" undoes one run at a time · engine kvrt v{ver}",

  // pages/Backup.tsx
  "选择备份位置（U 盘根目录）": "Choose the backup location (USB drive root)",
  "准备备份…": "Preparing the backup…",
  "已备份 {items}（{size}）到 U 盘": "Backed up {items} ({size}) to the drive",
  "本机暂无 ClawX / 龙虾数据可备份": "No ClawX / OpenClaw data on this computer to back up",
  "备份失败：": "Backup failed: ",
  "从「{machine}」{time} 的快照还原到本机？": "Restore the snapshot of \"{machine}\" from {time} onto this computer?",
  "· 会先关闭 ClawX": "· ClawX is closed first",
  "· 本机当前的 ClawX 对话/设置会被这份快照整份替换":
    "· This computer's ClawX conversations/settings are replaced by the snapshot as a whole",
  "· 替换前会自动把本机当前状态也备份一份（可回滚），旧数据另存为 .kavio-bak":
    "· The current state is backed up first (can be rolled back); old data is kept as .kavio-bak",
  "确定继续吗？": "Continue?",
  "准备还原…": "Preparing the restore…",
  "已还原 {n} 项。请重新打开 ClawX 查看": "Restored {n} items. Open ClawX again to see them",
  "（本机原状态已自动备份）": " (the previous state was backed up)",
  "这份快照里没有可还原的数据": "This snapshot holds nothing to restore",
  "还原失败：": "Restore failed: ",
  "备份 / 同步到 U 盘": "Backup / Sync to USB drive",
  "把 ClawX 的对话和设置（含龙虾工作区）存到 U 盘，回家插上一键还原，接着干活。":
    "Save ClawX's conversations and settings (with the OpenClaw workspace) to a USB drive; plug it in at home, restore in one click and carry on.",
  "备份位置": "Backup location",
  "（探测中…）": "(detecting…)",
  "换位置": "Change",
  "备份中…": "Backing up…",
  "立即备份到 U 盘": "Back up to the drive now",
  "还原采用「整份替换 + 自动留底」：换电脑还原前会先把本机当前状态也备份一份，旧数据另存为":
    "Restoring replaces everything and keeps a backup: before restoring, this computer's current state is backed up and old data is kept as",
  "，不会凭空丢。ClawX 的对话存在数据库里，无法逐条合并，故只能整份覆盖。":
    ", so nothing is lost. ClawX keeps conversations in a database that cannot be merged item by item, so it is replaced as a whole.",
  "U 盘上的备份": "Backups on the drive",
  "（{n}）": " ({n})",
  "这个位置还没有备份。点上面「立即备份到 U 盘」创建第一份。": "No backups here yet. Click \"Back up to the drive now\" above to make the first.",
  "（空）": "(empty)",
  "还原到本机": "Restore here",
  "办公室 ↔ 家里 怎么用": "Office ↔ home, how it works",
  "1. 办公室干完活 → 这里「立即备份到 U 盘」 → 拔盘带走":
    "1. Done at the office → \"Back up to the drive now\" here → take the drive with you",
  "2. 回家插上 U 盘开 Kavio → 找到办公室那条快照 → 「还原到本机」 → 打开 ClawX 接着用":
    "2. At home, plug in the drive and open Kavio → find the office snapshot → \"Restore here\" → open ClawX and carry on",
  "提示：快照里带的是本机zeplon云 Key，换机还原后会用同一个钱包计费 —— 单人多机正好省事。":
    "Note: the snapshot carries this computer's zeplon cloud key, so after a restore the other computer bills the same wallet — handy for one person with several computers.",

  // pages/Feedback.tsx
  "截图已附上": "Screenshot attached",
  "附截图失败：": "Attaching the screenshot failed: ",
  "请先写一句你遇到的问题或建议": "Please write a sentence about your problem or suggestion first",
  "提交失败：": "Sending failed: ",
  "打开邮件失败，可手动发到 {email}": "Could not open the mail program; write to {email}",
  "已复制脱敏诊断，可贴到邮件/微信": "Redacted diagnostics copied; paste them into a mail or chat",
  "复制失败，请手动选择复制": "Copying failed; please select and copy by hand",
  "已复制邮箱：{email}": "Address copied: {email}",
  "已打开截图文件夹": "Screenshot folder opened",
  "已打开日志文件夹": "Log folder opened",
  "打开失败：": "Opening failed: ",
  "远程协助已开启，请把协助编号发给作者": "Remote assistance is on; send the assistance number to the author",
  "开启失败：": "Could not start: ",
  "已停止远程协助": "Remote assistance stopped",
  "停止失败：": "Could not stop: ",
  "已复制协助编号：{id}": "Assistance number copied: {id}",
  "打开失败，请手动访问 {url}": "Could not open it; please visit {url}",
  "意见反馈 · 报告问题": "Feedback · Report an issue",
  "遇到 bug、有建议，都可以在这里告诉我们。日志会脱敏后再发送。": "Found a bug or have an idea? Tell us here. Logs are redacted before sending.",
  "联系作者": "Contact the author",
  "点此复制邮箱": "Click to copy the address",
  "（点邮箱可复制）": "(click the address to copy it)",
  "说说你遇到的问题或建议": "Describe your problem or suggestion",
  "例如：装 Claude 一直失败 / 作图点了没反应 / 希望能加某个功能…（截图可以直接 Ctrl+V 粘贴进来）":
    "e.g. Claude keeps failing to install / drawing does nothing / please add a feature… (paste screenshots with Ctrl+V)",
  "截图直接 Ctrl+V 粘贴（存在本机，作者需要时可发给他）":
    "Paste screenshots with Ctrl+V (kept on this computer; send them when the author asks)",
  "截图文件夹": "Screenshot folder",
  "同意把截图一起上传（能快很多定位问题；不勾则只留在本机）":
    "Upload the screenshots too (finds the problem much faster; unticked they stay on this computer)",
  "附带脱敏诊断日志（版本 / 系统 / 装机状态 / 报错尾部，已抹掉 Key 与隐私）":
    "Attach redacted diagnostics (version / system / installs / recent errors; keys and private data removed)",
  "采集中…": "Collecting…",
  "一键提交反馈": "Send feedback",
  "发邮件给作者": "Mail the author",
  "打开日志文件夹": "Open the log folder",
  "复制脱敏诊断": "Copy redacted diagnostics",
  "（截图留在本机，作者需要时会找你要；也可以点上面「截图文件夹」直接发邮件附上。）":
    " (Screenshots stay on this computer; the author will ask if needed. You can also attach them to a mail from \"Screenshot folder\" above.)",
  "「一键提交」会把反馈发给作者（自动带脱敏诊断）；也可「发邮件给作者」直接联系。日志需要时点「打开日志文件夹」，把里面的文件拖进邮件附件即可。":
    "\"Send feedback\" sends it to the author (with redacted diagnostics); \"Mail the author\" writes directly. For logs, open the log folder and drag its files into the mail.",
  "远程协助（需要时再开）": "Remote assistance (only when needed)",
  "协助进行中": "Assistance running",
  "展开 ›": "Show ›",
  "两种方式：① 让作者跑命令排查（不用装东西，查配置/日志最快）；② 让作者看到你的屏幕（界面点不动、弹窗看不懂时用）。":
    "Two ways: ① the author runs commands to investigate (nothing to install, fastest for settings/logs); ② the author sees your screen (for unclickable screens or puzzling dialogs).",
  "把这个编号发给作者：": "Send this number to the author:",
  "点此复制": "Click to copy",
  "约 {m} 分钟后自动断开": "Disconnects by itself in about {m} min",
  "停止协助": "Stop assistance",
  "查看审计日志": "View the audit log",
  "① 让作者跑命令排查（Kavio 自带）": "① The author runs commands (built into Kavio)",
  "装不上、报错说不清、截图看不出问题时，可以让作者直接连上你的电脑排查，不用你再截图描述。":
    "When installs fail, errors are unclear or screenshots do not show the problem, the author can connect to your computer directly — no more screenshots and descriptions.",
  "开启后，作者可以在你这台电脑上执行命令、读取文件来排查问题。请只在你正在联系作者时开启。":
    "While on, the author can run commands and read files on this computer. Only turn it on while you are in contact with the author.",
  "· 你随时可以点「停止协助」立刻断开；{h} 小时后也会自动断开。":
    "· \"Stop assistance\" disconnects at once; it also ends by itself after {h} hours.",
  "· 作者执行过的每条命令都会记进本机审计日志，你可以随时查看。":
    "· Every command the author runs is written to a local audit log you can read any time.",
  "开启远程协助": "Start remote assistance",
  "② 让作者看到你的屏幕（UU远程）": "② The author sees your screen (UU Remote)",
  "界面点不动、弹窗看不懂、装到一半卡住 —— 这类问题命令查不出来，得让作者直接看你的屏幕。用网易官方的 UU远程，我们帮你下好装上。":
    "Unclickable screens, puzzling dialogs, installs stuck half-way — commands cannot find these; the author needs to see your screen. We download and install NetEase's official UU Remote for you.",
  "· 官方没有免安装的绿色版，只有安装包（约 86 MB），所以需要装一次。":
    "· There is no portable version, only an installer (about 86 MB), so it must be installed once.",
  "· 装完打开 UU远程 →「远程协助」，把上面的 ID 和验证码发给作者就能连。你随时可以在它界面里断开。":
    "· Then open UU Remote → \"Remote assistance\" and send its ID and code to the author. You can disconnect in it any time.",
  "正在下载安装…": "Downloading and installing…",
  "帮我下载安装（约 86 MB）": "Download and install it for me (about 86 MB)",
  "打开官网下载页": "Open the official download page",

  // pages/TokenSqueezer.tsx
  "测试输出（大量通过的用例）": "Test output (many passing cases)",
  "构建日志（重复编译行）": "Build logs (repeated compile lines)",
  "git 状态 / 分支列表": "git status / branch lists",
  "grep / 读文件（本来就短）": "grep / reading files (short already)",
  "AI 省钱战绩": "My AI savings",
  "我用 Kavio 省下": "Kavio saved me",
  "≈ 少充 ¥{y}": "≈ ¥{y} less to top up",
  "压缩前": "Before",
  "压缩后": "After",
  "平均压缩率": "Average saving",
  "Token 压缩机 · 基于开源 RTK · 省 token 不降智": "Token Squeezer · built on open-source RTK · fewer tokens, same smarts",
  "① 折叠重复": "① Fold repetition",
  "一百行「Compiling xxx」、几十条通过的测试，只留计数和结论 —— 它们对大模型没有信息量。":
    "A hundred \"Compiling xxx\" lines or dozens of passing tests become a count and a verdict — they tell the model nothing.",
  "② 保住信号": "② Keep the signal",
  "报错、失败、告警、diff 连同文件名行号原样保留。判断力来自这些行，一条都不能少。":
    "Errors, failures, warnings and diffs stay as they are, with file names and line numbers. Judgement comes from those lines; none may go.",
  "③ 不硬压": "③ No forced squeezing",
  "输出本来就短、本来就紧凑的，原样透传。为了凑压缩率去砍，砍掉的就是你要的东西。":
    "Output that is short and compact already passes through unchanged. Cutting it for a better ratio would cut what you need.",
  "它到底怎么省的": "How it actually saves",
  "压缩内核是开源项目 RTK（Apache-2.0 许可，单个二进制文件）。Kavio 只负责把它装好、管理 Claude Code 的 hook，不改它的压缩逻辑 —— 上面三点你都可以去读它的源码核实。":
    "The compression core is the open-source project RTK (Apache-2.0, a single binary). Kavio only installs it and manages Claude Code's hook without changing how it compresses — you can check all three points in its source.",
  "查看压缩内核源码": "View the compression core's source",
  "（重启 Claude Code 后生效）": " (takes effect after restarting Claude Code)",
  "已重新挂好。重启 Claude Code 后生效": "Hooked in again. Takes effect after restarting Claude Code",
  "修复失败：": "Repair failed: ",
  "演示跑不起来": "The demo cannot run",
  "演示失败：": "Demo failed: ",
  "AI 编程时把啰嗦的命令输出压扁，省 token 不降智 · 基于开源 RTK":
    "Squeezes verbose command output while AI codes: fewer tokens, same smarts · built on open-source RTK",
  "未开启": "Off",
  "正在省": "Saving",
  "开着但没生效": "On but not working",
  "你的 AI 编程时会反复跑 git / 测试 / 构建等命令，那些啰嗦的输出被一遍遍喂给大模型，白烧 token。开启后由 RTK 把这些输出压扁再喂——报错、失败、diff 一个不丢。":
    "While coding, your AI runs git, tests and builds again and again, and their verbose output is fed to the model every time, burning tokens. Turned on, RTK squeezes that output first — no error, failure or diff is lost.",
  "按真实记录分场景（不是一个笼统的平均值）": "By scenario, from real records (not one vague average)",
  "日常混着用，综合下来通常是 20~35%。开着不亏——已经很紧凑的输出它不硬压。":
    "Mixed everyday use usually saves 20~35%. Nothing to lose — compact output is left alone.",
  "安装 Token 压缩机（约 4MB）": "Install the Token Squeezer (about 4 MB)",
  "已开启 · 正在为 Claude Code 省 token": "On · saving tokens for Claude Code",
  "开关是开的，但这台机器上其实没在省": "The switch is on, but nothing is saved on this machine",
  "已安装，未开启": "Installed, not on",
  "点「一键修复」重新挂一次；修好后重启 Claude Code 才生效": "Click \"Repair\" to hook it in again; restart Claude Code afterwards",
  "Claude Code 跑命令时自动压缩输出 · 只砍噪音，报错/diff 全留 · 改动配置后需重启 Claude Code 生效":
    "Claude Code's command output is squeezed automatically · only noise goes, errors/diffs stay · restart Claude Code after a change",
  "点右侧开关开启（会往 ~/.claude 加一条 hook，卸载可完全清除）":
    "Turn it on with the switch on the right (adds one hook to ~/.claude; uninstalling removes it completely)",
  "一键修复": "Repair",
  "点击关闭": "Click to turn off",
  "点击开启": "Click to turn on",
  "开启压缩机": "Turn on",
  "你的真实战绩（数字由 rtk 自己记账，我们一个都不编）": "Your real results (counted by rtk itself; we invent nothing)",
  "晒省钱成绩": "Share my savings",
  "压缩后真正喂进去": "Actually fed after squeezing",
  "压缩前原始输出": "Raw output before squeezing",
  "↓ 少喂 {n} token": "↓ {n} tokens less",
  "累计已省": "Saved in total",
  "已优化命令": "Commands squeezed",
  "条": "",
  "≈ 少充 ¥{y}（按zeplon云 ¥1≈50 万 token 估；用贵模型省得更多）":
    "≈ ¥{y} less to top up (at zeplon cloud's ¥1 ≈ 500k tokens; more with pricier models)",
  "刚开启，还没积累数据 —— 用 Claude Code 跑几条命令后，这里显示真实省了多少。":
    "Just turned on, no data yet — after Claude Code runs a few commands, the real savings show here.",
  "先开启，用一阵后这里会显示真实省了多少 token。": "Turn it on first; after a while the real savings show here.",
  "当场看它怎么省的": "Watch it save, live",
  "拿两段真实形态的日志，现场跑一遍真的 rtk，压缩前后并排给你看：砍了什么、留了什么，一眼可见。":
    "Two realistic logs run through the real rtk right now, before and after side by side: what was cut and what was kept, at a glance.",
  "跑着…": "Running…",
  "现场跑一次": "Run it now",
  "省 {p}%": "{p}% saved",
  " token（": " tokens (",
  "估算": "estimate",
  "字符": "chars",
  "这是这台机器上当场跑出来的结果，不是我们预先写好的截图 —— 样例内置，不读你的任何文件。":
    "This ran on this machine just now; it is no prepared screenshot — the samples are built in and none of your files are read.",
  "卸载（清除 rtk + hook）": "Uninstall (removes rtk + hook)",
  "每天省下的 token": "Tokens saved per day",
  "最高 {n}": "Peak {n}",
  "哪些命令最值（按省下的量排）": "Which commands pay off most (by tokens saved)",
  "压缩率低的不是没干活 —— 那类输出本来就紧凑，硬压才会丢信息。":
    "A low ratio is not idleness — that output is compact already, squeezing harder would lose information.",

  // pages/advanced/SafeUninstall.tsx
  "正在彻底卸载并清理，Kavio 即将关闭…": "Uninstalling and cleaning up; Kavio will close…",
  "已清除所选项": "The selected items are removed",
  "清理失败：{e}": "Clean-up failed: {e}",
  "这会删除 Kavio 本体并关闭程序，确定？": "This deletes Kavio itself and closes it. Sure?",
  "确定卸载「{name}」？若你之前自己装过，这会真的删掉它。": "Uninstall \"{name}\"? If you had installed it yourself, it really is removed.",
  "安全卸载 / 逐项清理": "Safe uninstall / item-by-item clean-up",
  "列出 Kavio 在这台电脑上留下的全部东西，逐项可删、配置可还原到改动前，或一键彻底卸载。":
    "Everything Kavio left on this computer: remove items one by one, restore changed settings, or uninstall completely in one click.",
  "重新扫描": "Scan again",
  "正在扫描本机足迹…": "Scanning this computer's footprint…",
  "本机没有检测到 Kavio 的任何足迹（干净）。": "No trace of Kavio on this computer (clean).",
  "单独清除这一项": "Remove just this item",
  "清除": "Remove",
  "确认彻底卸载？将删除 ~/.kavio 并关闭 Kavio。": "Uninstall completely? ~/.kavio is deleted and Kavio closes.",
  "确认清除所选 {n} 项？": "Remove the {n} selected items?",
  "（含 {n} 个会真卸载的 AI 工具/厨具）": " (including {n} AI tools/kits that are really uninstalled)",
  "正在清理…": "Cleaning up…",
  "确认清除": "Remove",
  "彻底卸载并关闭": "Uninstall completely and close",
  "清除所选（{n} 项）": "Remove selected ({n})",
  "含 {n} 个 AI 工具本体": "includes {n} AI tools",
  "勾选后清除；配置项会还原到改动前": "Tick and remove; settings are restored to before Kavio changed them",

  // pages/advanced/uninstallModel.ts
  "Kavio 自己装的": "Installed by Kavio for itself",
  "安全 · 默认清除": "safe · removed by default",
  "Kavio 改过的配置（清除 = 还原到改动前）": "Settings Kavio changed (remove = restore the original)",
  "安全 · 默认清除 · 不会清空你的 ~/.claude 等目录": "safe · removed by default · never empties your ~/.claude and the like",
  "Kavio 帮你装的 AI 工具 / 厨具": "AI tools / kits Kavio installed for you",
  "可能你之前就有 · 默认不删，逐个确认": "you may have had them before · kept by default, confirm one by one",

  // pages/airuntime/MetricsPanel.tsx
  "已开启：今后会上传匿名统计（不含代码和对话）": "On: anonymous statistics will be uploaded (no code, no chats)",
  "已关闭上传，数据只留在本机": "Upload off; the data stays on this computer",
  "设置失败：": "Setting failed: ",
  "使用数据": "Usage data",
  "· 只存在这台机器上": "· kept on this machine only",
  "读不到本地数据：": "Cannot read local data: ",
  "正在读本地数据…": "Reading local data…",
  "去修复": "Fix",
  "优化前后对比": "Before and after optimising",
  "· 前 {b} 天 / 后 {a} 天": "· {b} days before / {a} days after",
  "报错": "Errors",
  "每次 token": "Tokens per call",
  "样本还不够，先不给结论。继续用几天这里会自动出数。":
    "Not enough samples for a verdict yet. Keep using it for a few days and figures appear here.",
  "用在哪了": "Where it went",
  "调用": "Calls",
  "缓存命中": "Cache hits",
  "上下文缓存命中率": "Context cache hit rate",
  "每日用量": "Daily use",
  " 次": " calls",
  " 个错": " errors",
  "最常见的报错": "Commonest errors",
  "帮我们改进（可选）": "Help us improve (optional)",
  "开启后只上传匿名统计：机型、系统、工具版本、调用次数、token 数、报错类型。绝不上传你的代码、对话内容和文件路径。随时可关。":
    "Uploads anonymous statistics only: machine model, system, tool versions, call counts, token counts, error kinds. Never your code, chats or file paths. Turn it off any time.",
  "已开启": "On",
  "共 {n} 条记录 · 存放在 ~/.kavio/metrics/ · 卸载 Kavio 会一并删除": "{n} records · kept in ~/.kavio/metrics/ · removed with Kavio",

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

  // pages/Meter.tsx
  "这台电脑上所有 AI 的 token 读数 · 全本地统计，不上传":
    "Token readings of every AI on this computer · counted locally, nothing uploaded",
  "重新读表": "Read again",
  "这块表还没有读数": "No readings yet",
  "用 Claude Code 或 Codex CLI 干点活，回来再读一次就有了。":
    "Do some work with Claude Code or the Codex CLI, then come back and read again.",
  "次": "times",
  "token 数是从各 AI 工具自己的会话日志里实测出来的，准。":
    "Token counts are measured from each AI tool's own session logs, so they are exact.",
  "金额是按各模型「公开报价」折算的参考值，不是你的账单": "Amounts are estimates at each model's public prices, not your bill",
  "——本地日志不知道你走的是哪家、什么价。如果你用的是包月订阅（Claude Max / ChatGPT Plus 等），把这个金额读成「同样的量走 API 要花多少」，也就是订阅替你省下的部分。":
    " — local logs don't know which provider or price you used. On a monthly subscription (Claude Max, ChatGPT Plus and the like), read the amount as \"what the same usage would cost through the API\", i.e. what the subscription saves you.",
  "是日均的 {n} 倍": "{n}× the daily average",
  "昨天": "Yesterday",
  "最近 7 天": "Last 7 days",
  "最近 {n} 天合计": "Last {n} days in total",
  "用得多快": "How fast it goes",
  "日均": "Daily average",
  "照这个速度，一个月": "At this pace, a month",
  "余额 {b} 还能用": "The balance {b} lasts",
  "约 {n} 天": "about {n} days",
  "每日读数": "Daily readings",
  "花在哪了": "Where it went",
  "上下文缓存": "Context cache",
  "命中率 {n}%": "Hit rate {n}%",
  "命中缓存的输入只按原价约 1/10 收费。这个窗口里缓存已经替你省下约 ":
    "Input that hits the cache costs about 1/10 of the full price. In this period the cache has already saved you about ",
  "（同样按公开报价折算）。命中率越高越省——一直重建缓存（每次开新会话、频繁改 CLAUDE.md、来回切模型）就是一直在多花钱。":
    " (also at public prices). The higher the hit rate, the more you save — rebuilding the cache all the time (a new session each time, frequent CLAUDE.md edits, switching models back and forth) keeps costing more.",
  "怎么省": "How to save",
  "（本地算出来的，不烧 token）": "(worked out locally, burns no tokens)",
  "每月约省 {v}": "saves about {v} a month",
  "去开 Token 压缩机 →": "Turn on the Token Squeezer →",
  "去换模型 →": "Switch models →",
  "最高 {d}：{v}": "Peak {d}: {v}",
  "这张表统计了哪些工具（有 {n} 个装了但没算进来）": "Which tools this meter counts ({n} installed but not counted)",
  "这张表统计了哪些工具": "Which tools this meter counts",
  "已算进来（{n} 个会话日志）": "Counted ({n} session logs)",
  "全部统计在你自己电脑上完成：只读各工具的会话日志里的 token 数、模型名、时间和项目目录，从不读取对话内容，也从不上传。":
    "Everything is counted on your own computer: only the token counts, model names, times and project folders in each tool's session logs are read — never the conversations, and nothing is uploaded.",
  "这个窗口里没有记录": "Nothing recorded in this period",
  "只列了花费最高的 12 项，还有 {n} 项没列。": "Only the 12 costliest are listed; {n} more are not.",
  "读表失败：": "Could not read the meter: ",
  "按项目": "By project",
  "折算 ¥": "In ¥",
  "每天用掉的 token": "Tokens used per day",
  "每天折算花费": "Spending per day",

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
  "{n} 条（少弹确认 = 少烧来回）": "{n} entries (fewer confirmations = fewer round trips burned)",
  "仅 {n} 条，常用命令每次都要人工确认": "Only {n} entries: common commands need a manual confirmation every time",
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

  // the back end's usage meter
  "没读到任何会话日志：这台机器最近还没用过 Claude Code 或 Codex CLI，或者你用的是本表还读不到的工具（OpenClaw / Hermes 的用量不计入）。":
    "No session logs found: this machine has not used Claude Code or the Codex CLI lately, or you use tools this meter cannot read yet (OpenClaw / Hermes usage is not counted).",
  "（日志里没写项目）": "(no project in the log)",
  "还没用过（没有会话日志）": "Not used yet (no session logs)",
  "用量记在 SQLite 数据库里，本表还读不到，**没有算进上面的数字**。":
    "Its usage is kept in an SQLite database this meter cannot read yet; **it is not in the figures above**.",
  "它的会话记录里不带 token 计数，本表读不到，**没有算进上面的数字**。":
    "Its session records carry no token counts, so this meter cannot read them; **they are not in the figures above**.",
  "暂未接入，**没有算进上面的数字**。": "Not connected yet; **it is not in the figures above**.",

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
    "Cache hits {rate}% (over {calls} calls: {read} cached read / {input} uncached input tokens)",
  "同一个错误在反复出现，不是偶然": "The same error keeps coming back; it is no accident",
  "反复回来的 bug 通常说明修的地方不对。把这条的原文发给客服/AI 助手，比自己再试一次有用。":
    "A bug that keeps coming back usually means the fix went to the wrong place. Sending this text to support or an AI assistant helps more than another try.",
  "「{what}」近期出现 {n} 次": "\"{what}\" came up {n} times recently",
  "还没有「一键优化」记录，所以给不出前后对比——优化一次之后这里才会出现。":
    "No \"One-click optimise\" run yet, so there is no before-and-after to compare — it appears here after the first optimisation.",
  "优化前后各需至少 {need} 天数据才能下结论（现在前 {before} 天 / 后 {after} 天）。先继续用几天。":
    "A conclusion needs at least {need} days of data before and after the optimisation (now {before} days before / {after} after). Keep using it for a few days.",
  "还没有工具栈数据。点过一次「一键配好全部」、或从内置终端开过工具之后才会有。":
    "No tool-stack data yet. It comes once you have clicked \"Set up everything\" or opened a tool from the built-in terminal.",
  "工具栈里还没有可用性实测数据 —— 那要跑 `--toolstack-probe`，客户机上不会自动跑（每跑一轮都在烧 token）。":
    "The tool stack has no measured availability yet — that takes `--toolstack-probe`, which never runs by itself on a customer's machine (every round burns tokens).",
  "「用了几次」只统计从 Kavio 里发起的启动；客户自己在系统终端敲命令的部分我们看不见，真实用量只会更高。":
    "\"Times used\" counts only starts from inside Kavio; what customers type in the system terminal themselves is invisible to us, so real use is only higher.",
  "还没有用量快照。装了 Claude Code / Codex 并跑过之后，每天会自动记一次。":
    "No usage snapshots yet. Once Claude Code / Codex are installed and used, one is taken every day.",
  "数据只覆盖 {n} 天，样本还太少，任何结论都当参考。": "The data covers only {n} days — too few; treat every conclusion as a hint.",

  // the back end's footprint scan (the safe uninstall panel)
  "Kavio 帮你装的；若你之前就自己装过，清除会真的卸载它——不确定就别勾":
    "Kavio installed it for you; if you had installed it yourself before, clearing really uninstalls it — leave it unticked if unsure",
  "系统级工具，可能你其它软件也在用，慎删": "A system-wide tool other software may also use; delete with care",
  "Kavio 本体与便携运行时": "Kavio itself and its portable runtimes",
  "{path}（便携 Node/Git/Python、技能包源、作图/视频历史、设备 Key、shims）":
    "{path} (portable Node/Git/Python, skill pack sources, drawing/video history, device key, shims)",
  "清除会关闭 Kavio 来完成清理；之后不装到本地/不插 U 盘将无法使用":
    "Clearing closes Kavio to finish; afterwards it cannot be used until installed locally or run from the USB drive again",
  "拷进各 AI 工具的技能包": "Skill packs copied into the AI tools",
  "{n} 个目录：{paths}": "{n} folders: {paths}",
  "桌面快捷方式": "Desktop shortcut",
  "用户 PATH 项": "User PATH entry",
  "系统集成": "System integration",
  "Claude Code 驱动配置": "Claude Code driver settings",
  "~/.claude/settings.json 里 Kavio 写的端点/Key（清除=还原官方直连，其它设置不动）":
    "The endpoint/key Kavio wrote into ~/.claude/settings.json (clearing = back to official direct, other settings untouched)",
  "Codex 驱动配置": "Codex driver settings",
  "~/.codex/config.toml + auth.json（清除=回滚 *.kavio-bak 备份）":
    "~/.codex/config.toml + auth.json (clearing = roll back to the *.kavio-bak backups)",
  "Hermes 驱动配置": "Hermes driver settings",
  "Hermes 里 Kavio 写的凭据（清除=回滚备份/移除注入）":
    "The credentials Kavio wrote into Hermes (clearing = roll back the backup / remove what was added)",
  "MCP 连接器（Claude Code）": "MCP connectors (Claude Code)",
  "Codex 省钱本地代理": "Codex budget local proxy",
  "端口 15722（清除=停代理并还原 Codex 直连）": "Port 15722 (clearing = stop the proxy and put Codex back on direct)",
  "npm 全局包 @anthropic-ai/claude-code": "Global npm package @anthropic-ai/claude-code",
  "Codex CLI（命令行）": "Codex CLI (command line)",
  "npm 全局包 @openai/codex": "Global npm package @openai/codex",
  "npm 全局包 openclaw（含 ~/.vantor 与 Kavio 残留）": "Global npm package openclaw (with ~/.vantor and what Kavio left)",
  "Hermes Agent（命令行）": "Hermes Agent (command line)",
  "便携 Python 中的 hermes-agent 包与 Kavio 残留": "The hermes-agent package in the portable Python and what Kavio left",
  "Ollama（本地大模型引擎）": "Ollama (local model engine)",
  "含已下载的模型（数 GB，走官方卸载程序）": "Including the downloaded models (several GB, uses the official uninstaller)",
  "厨具：{name}": "Toolbox: {name}",
};

export default en;
