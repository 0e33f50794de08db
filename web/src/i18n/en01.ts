// English texts: sidebar and navigation labels, update button, language and theme switches.
const en: Record<string, string> = {
  // Brand row and collapsing
  "一键装好你的全部 AI": "Install all your AI in one click",
  "收起侧栏（腾出空间给右侧终端/工作区）": "Collapse sidebar (make room for the terminal/workspace on the right)",
  "展开侧栏": "Expand sidebar",
  "展开侧栏，查看「更多」": "Expand sidebar to see “More”",

  // Top items
  "对话 + 终端 + 作图，一站干活": "Chat + terminal + image gen, all in one",
  "AI 创作": "AI Studio",
  "作图 · 视频 · 海报二维码": "Images · Video · Poster QR",
  "首页 · 我的 AI": "Home · My AI",
  "装机 · 一键配好 · 启动": "Install · One-click setup · Launch",

  // Group "更多"
  "更多": "More",
  "AI 设置": "AI Settings",
  "换模型 · 余额 · 用自己的 Key": "Switch models · Balance · Your own key",
  "我的 Kavio": "My Kavio",
  "起名 · 身份 · 给 AI 的说明书": "Name · Identity · The manual for AIs",
  "zeplon云 · 充值": "Zeplon Cloud · Top up",
  "内置 Key · 充值 · 一键配好": "Built-in key · Top up · One-click setup",
  "AI 专家": "AI Experts",
  "挑个专家帮你干活": "Pick an expert to work for you",
  "AI 优化大师": "AI Optimizer",
  "让 AI 工具跑得更稳、更省 token": "Make AI tools run steadier and cheaper on tokens",
  "Token 压缩机": "Token Squeezer",
  "AI 编程省 token · 不降智 · 开源 RTK": "Save coding tokens · no quality loss · open-source RTK",
  "备份/同步": "Backup / Sync",
  "对话设置存 U 盘 · 多电脑切换": "Save chats & settings to USB · switch across PCs",
  "进阶 / App 版": "Advanced / App",
  "Hermes/ClawX 桌面版 · 手动配": "Hermes/ClawX desktop · manual setup",

  // Group "实验室"
  "实验室": "Lab",
  "测试中": "Beta",
  "这些还没做完，可能不稳定、可能随时改。能用，但别当主力。":
    "These aren't finished yet: they may be unstable and may change at any time. Usable, but don't rely on them.",
  "网站GEO体检": "Website GEO Check",
  "本地大模型": "Local LLM",
  "离线免费 · 自己电脑跑 AI": "Offline & free · run AI on your own PC",
  "厨具工具箱": "Toolbox",
  "给 AI 装 ffmpeg/Chrome 等能力工具": "Install ffmpeg/Chrome and other tools for AI",

  // Bottom of the sidebar
  "意见反馈": "Feedback",
  "意见反馈 · 报告问题 · 联系作者": "Feedback · Report a problem · Contact the author",
  "语言": "Language",
  "夜间开": "Night on",
  "白天": "Day",
  "浅色模式": "Light mode",
  "深色模式": "Dark mode",
  "查看更新日志": "View changelog",
  "官网": "Website",
  "打开官网": "Open the website",

  // Update offer in the sidebar
  "升级中 {pct}%": "Updating {pct}%",
  "升级中…": "Updating…",
  "正在升级…": "Updating…",
  "下载安装包重装": "Download installer & reinstall",
  "自动升级失败过 {n} 次，改用官网安装包覆盖安装（配置不会丢）":
    "Automatic update failed {n} time(s); reinstall over it with the installer from the website (settings are kept)",
  "有新版 · 一键升级": "Update · One-click upgrade",
  "升级到 v{ver}": "Update to v{ver}",
  "自动升级没换成功（{why}）。装新版不会丢配置和对话。":
    "The automatic update did not go through ({why}). Installing the new version keeps your settings and chats.",
  "原因未知": "unknown reason",
  "看看 v{ver} 改了什么": "See what's new in v{ver}",
  "看看这版改了什么": "See what's new in this version",
  "自动升级失败过 {n} 次 —— 点此下载官网安装包覆盖安装":
    "Automatic update failed {n} time(s) — click to download the installer and reinstall over it",
  "有新版 v{ver}，点此升级": "New version v{ver} available, click to update",
};
export default en;
