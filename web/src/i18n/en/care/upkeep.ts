// English texts of backup, feedback and the safe uninstall, with the back
// end's footprint scan.
const en: Record<string, string> = {
  // pages/Backup.tsx
  "选择备份位置（U 盘根目录）": "Choose the backup location (USB drive root)",
  "准备备份…": "Preparing the backup…",
  "已备份 {items}（{size}）到 U 盘": "Backed up {items} ({size}) to the drive",
  "本机暂无 ClawX / 龙虾数据可备份": "No ClawX / OpenClaw data on this computer to back up",
  // the back end's labels of what a snapshot holds
  "ClawX 对话与设置": "ClawX chats and settings",
  "OpenClaw 龙虾工作区": "OpenClaw workspace",
  "Obsidian 全局配置": "Obsidian settings",
  "备份失败：{err}": "Backup failed: {err}",
  "从「{machine}」{time} 的快照还原到本机？": "Restore the snapshot of \"{machine}\" from {time} onto this computer?",
  "· 会先关闭 ClawX": "· ClawX is closed first",
  "· 本机当前的 ClawX 对话/设置会被这份快照整份替换":
    "· This computer's ClawX conversations/settings are replaced by the snapshot as a whole",
  "· 替换前会自动把本机当前状态也备份一份（可回滚），旧数据另存为 .kavio-bak":
    "· The current state is backed up first (can be rolled back); old data is kept as .kavio-bak",
  "确定继续吗？": "Continue?",
  "准备还原…": "Preparing the restore…",
  "已还原 {n} 项。请重新打开 ClawX 查看": "Restored {n, plural, one {# item} other {# items}}. Open ClawX again to see them",
  "已还原 {n} 项。请重新打开 ClawX 查看（本机原状态已自动备份）": "Restored {n, plural, one {# item} other {# items}}. Open ClawX again to see them (the previous state was backed up)",
  "这份快照里没有可还原的数据": "This snapshot holds nothing to restore",
  "但快照不完整，没有收入：{what}；还原时这些保留本机现有的版本":
    "But the snapshot is incomplete, it does not hold: {what}; a restore keeps this computer's copies of them",
  "{label} 的 {n} 项（{error}）": "{n, plural, one {# entry} other {# entries}} of {label} ({error})",
  "{label} 的 {n} 项": "{n, plural, one {# entry} other {# entries}} of {label}",
  "{label}（{error}）": "{label} ({error})",
  "· 这份快照不完整：它缺少的部分保留本机现有的版本":
    "· This snapshot is incomplete: this computer keeps its copies of what it lacks",
  "不完整": "Incomplete",
  "{label}：整个没有收入（{error}）": "{label}: not taken at all ({error})",
  "{label}：整个没有收入": "{label}: not taken at all",
  "上次的还原在替换途中中断，已整份撤销：{items} 都已恢复到那次还原之前的状态":
    "The last restore was interrupted while swapping and has been undone as a whole: {items} are as they were before it",
  "上次的还原在替换途中中断，已撤销：{parts}": "The last restore was interrupted while swapping and has been undone: {parts}",
  "「{label}」已恢复到那次还原之前的状态": "\"{label}\" is as it was before it",
  "「{label}」已恢复到那次还原之前的状态，之后新建或改动的 {n} 个文件留在原处":
    "\"{label}\" is as it was before it; the {n, plural, one {# file} other {# files}} made or changed since stayed in place",
  "「{label}」已恢复到那次还原之前的状态，{n} 个同名文件的另一个版本放在 {path}":
    "\"{label}\" is as it was before it; the other version of {n, plural, one {# file} other {# files}} of the same name is in {path}",
  "「{label}」已恢复到那次还原之前的状态，之后新建或改动的 {kept} 个文件留在原处，{n} 个同名文件的另一个版本放在 {path}":
    "\"{label}\" is as it was before it; the {kept, plural, one {# file} other {# files}} made or changed since stayed in place, and the other version of {n, plural, one {# file} other {# files}} of the same name is in {path}",
  "「{label}」里有 {n} 个文件无法确认是那次还原写入的，已保留没有删除，请自行检查":
    "{n, plural, one {# file} other {# files}} in \"{label}\" could not be shown to be the restore's own, so they were kept, not deleted: please check them",
  "「{label}」那次还原之前的数据还在 {path}，没能放回原处":
    "the data of \"{label}\" from before it is still in {path}; it could not go back in place",
  "还原记录指向的 {targets} 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录已另存为 {path}":
    "The restore record names {targets}, which no restore touches: no folder was changed by it; the record is kept as {path}",
  "还原记录无法读取，没有照它改动任何文件夹，已另存为 {path}":
    "The restore record could not be read: no folder was changed by it; it is kept as {path}",
  "还原记录指向的 {targets} 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录无法另存（{error}），已删除":
    "The restore record names {targets}, which no restore touches: no folder was changed by it; the record could not be kept ({error}) and was deleted",
  "还原记录无法读取，没有照它改动任何文件夹；这份记录无法另存（{error}），已删除":
    "The restore record could not be read: no folder was changed by it; it could not be kept ({error}) and was deleted",
  "那次还原移开的旧数据可能还在 {paths}，请自行检查":
    "The data that restore moved aside may still be in {paths}: please check there",
  "· 这份快照不完整：它缺少的 {n} 个文件保留本机现有的版本":
    "· This snapshot is incomplete: this computer keeps its copies of the {n, plural, one {# file} other {# files}} it lacks",
  "快照缺少的 {n} 个文件保留了本机现有的版本":
    "This computer kept its copies of the {n, plural, one {# file} other {# files}} the snapshot lacks",
  "不完整：缺 {n} 个文件": "Incomplete: {n, plural, one {# file} other {# files}} missing",
  "{label}：缺 {n} 个文件": "{label}: {n, plural, one {# file} other {# files}} missing",
  "{label}：缺 {n} 个文件（{error}）": "{label}: {n, plural, one {# file} other {# files}} missing ({error})",
  "还原失败：{err}": "Restore failed: {err}",
  "备份 / 同步到 U 盘": "Backup / Sync to USB drive",
  "把 ClawX 的对话和设置（含龙虾工作区）存到 U 盘，回家插上一键还原，接着干活。":
    "Save ClawX's conversations and settings (with the OpenClaw workspace) to a USB drive; plug it in at home, restore in one click and carry on.",
  "备份位置": "Backup location",
  "（探测中…）": "(detecting…)",
  "换位置": "Change",
  "备份中…": "Backing up…",
  "立即备份到 U 盘": "Back up to the drive now",
  "还原采用「整份替换 + 自动留底」：换电脑还原前会先把本机当前状态也备份一份，旧数据另存为 .kavio-bak，不会凭空丢。ClawX 的对话存在数据库里，无法逐条合并，故只能整份覆盖。": "Restoring replaces everything and keeps a backup: before restoring, this computer's current state is backed up and old data is kept as .kavio-bak, so nothing is lost. ClawX keeps conversations in a database that cannot be merged item by item, so it is replaced as a whole.",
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
  "附截图失败：{err}": "Attaching the screenshot failed: {err}",
  "请先写一句你遇到的问题或建议": "Please write a sentence about your problem or suggestion first",
  "提交失败：": "Sending failed: ",
  "提交失败：{err}": "Sending failed: {err}",
  "打开邮件失败，可手动发到 {email}": "Could not open the mail program; write to {email}",
  "已复制脱敏诊断，可贴到邮件/微信": "Redacted diagnostics copied; paste them into a mail or chat",
  "复制失败，请手动选择复制": "Copying failed; please select and copy by hand",
  "已复制邮箱：{email}": "Address copied: {email}",
  "已打开截图文件夹": "Screenshot folder opened",
  "已打开日志文件夹": "Log folder opened",
  "远程协助已开启，请把协助编号发给作者": "Remote assistance is on; send the assistance number to the author",
  "开启失败：{err}": "Could not start: {err}",
  "已停止远程协助": "Remote assistance stopped",
  "停止失败：{err}": "Could not stop: {err}",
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
  "✅ {reply}（截图留在本机，作者需要时会找你要；也可以点上面「截图文件夹」直接发邮件附上。）": "✅ {reply} (Screenshots stay on this computer; the author will ask if needed. You can also attach them to a mail from \"Screenshot folder\" above.)",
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
    "· \"Stop assistance\" disconnects at once; it also ends by itself after {h, plural, one {# hour} other {# hours}}.",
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
  "确认清除所选 {n} 项？": "Remove {n, plural, one {the selected item} other {the # selected items}}?",
  "（含 {n} 个会真卸载的 AI 工具/厨具）": " (including {n, plural, one {# AI tool/kit} other {# AI tools/kits}} that are really uninstalled)",
  "正在清理…": "Cleaning up…",
  "确认清除": "Remove",
  "彻底卸载并关闭": "Uninstall completely and close",
  "清除所选（{n} 项）": "Remove selected ({n})",
  "勾选后清除；配置项会还原到改动前": "Tick and remove; settings are restored to before Kavio changed them",
  "含 {n} 个 AI 工具本体 · 勾选后清除；配置项会还原到改动前": "Includes {n, plural, one {# AI tool} other {# AI tools}} · tick and remove; settings are restored to before Kavio changed them",

  // pages/advanced/uninstallModel.ts
  "Kavio 自己装的": "Installed by Kavio for itself",
  "安全 · 默认清除": "safe · removed by default",
  "Kavio 改过的配置（清除 = 还原到改动前）": "Settings Kavio changed (remove = restore the original)",
  "安全 · 默认清除 · 不会清空你的 ~/.claude 等目录": "safe · removed by default · never empties your ~/.claude and the like",
  "Kavio 帮你装的 AI 工具 / 厨具": "AI tools / kits Kavio installed for you",
  "可能你之前就有 · 默认不删，逐个确认": "you may have had them before · kept by default, confirm one by one",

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
  "{n} 个目录：{paths}": "{n, plural, one {# folder} other {# folders}}: {paths}",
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
