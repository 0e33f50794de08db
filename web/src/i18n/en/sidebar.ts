// English texts of the sidebar: navigation items, groups, the update offer, the
// language and theme switches. Keys are the Chinese source texts exactly as the
// code writes them; a key belongs to one area only.
const en: Record<string, string> = {
  // shell/Sidebar.tsx
  "一键装好你的全部 AI": "Install all your AI in one click",
  "收起侧栏（腾出空间给右侧终端/工作区）": "Collapse sidebar (make room for the terminal/workspace on the right)",
  "更多": "More",
  "实验室": "Lab",
  "测试中": "Beta",
  "这些还没做完，可能不稳定、可能随时改。能用，但别当主力。":
    "These aren't finished yet: they may be unstable and may change at any time. Usable, but don't rely on them.",
  "意见反馈 · 报告问题 · 联系作者": "Feedback · Report a problem · Contact the author",
  "意见反馈": "Feedback",
  "语言": "Language",
  "语言: {name}": "Language: {name}",
  "浅色模式": "Light mode",
  "深色模式": "Dark mode",
  "夜间开": "Night on",
  "白天": "Day",
  "查看更新日志": "View changelog",
  "打开官网": "Open the website",
  "官网": "Website",
  "展开侧栏": "Expand sidebar",
  "展开侧栏，查看「更多」": "Expand sidebar to see “More”",

  // shell/dialogs/UpdateOffer.tsx
  "正在升级…": "Updating…",
  "升级中 {pct}%": "Updating {pct}%",
  "升级中…": "Updating…",
  "自动升级失败过 {n} 次，改用官网安装包覆盖安装（配置不会丢）":
    "Automatic update failed {n, plural, one {once} other {# times}}; reinstall over it with the installer from the website (settings are kept)",
  "下载安装包重装": "Download installer & reinstall",
  "升级到 v{ver}": "Update to v{ver}",
  "有新版 · 一键升级": "Update · One-click upgrade",
  "自动升级没换成功（{why}）。装新版不会丢配置和对话。":
    "The automatic update did not go through ({why}). Installing the new version keeps your settings and chats.",
  "原因未知": "unknown reason",
  "看看 v{ver} 改了什么": "See what's new in v{ver}",
  "看看这版改了什么": "See what's new in this version",
  "自动升级失败过 {n} 次 —— 点此下载官网安装包覆盖安装":
    "Automatic update failed {n, plural, one {once} other {# times}} — click to download the installer and reinstall over it",
  "有新版 v{ver}，点此升级": "New version v{ver} available, click to update",

  // shell/views.ts
  "对话 + 终端 + 作图，一站干活": "Chat + terminal + image gen, all in one",
  "AI 创作": "AI Studio",
  "作图 · 视频 · 海报二维码": "Images · Video · Poster QR",
  "装机 · 一键配好 · 启动": "Install · One-click setup · Launch",
  "起名 · 身份 · 给 AI 的说明书": "Name · Identity · The manual for AIs",
  "zeplon云 · 充值": "Zeplon Cloud · Top up",
  "内置 Key · 充值 · 一键配好": "Built-in key · Top up · One-click setup",
  "挑个专家帮你干活": "Pick an expert to work for you",
  "让 AI 工具跑得更稳、更省 token": "Make AI tools run steadier and cheaper on tokens",
  "AI 编程省 token · 不降智 · 开源 RTK": "Save coding tokens · no quality loss · open-source RTK",
  "备份/同步": "Backup / Sync",
  "对话设置存 U 盘 · 多电脑切换": "Save chats & settings to USB · switch across PCs",
  "进阶 / App 版": "Advanced / App",
  "Hermes/ClawX 桌面版 · 手动配": "Hermes/ClawX desktop · manual setup",
  "网站GEO体检": "Website GEO Check",
  "本地大模型": "Local LLM",
  "离线免费 · 自己电脑跑 AI": "Offline & free · run AI on your own PC",
  "给 AI 装 ffmpeg/Chrome 等能力工具": "Install ffmpeg/Chrome and other tools for AI",
  "最新动态": "What's new",
  "新功能 · 活动 · 公告": "New features · Events · Announcements",
  "AI 学院": "AI Academy",
  "教程 · 玩法 · 进阶课": "Tutorials · Tips · Advanced courses",

  // shell/views.ts (the more and lab groups)
  "AI 技能 / 上手": "AI Skills / Getting started",
  "给 AI 装作图·视频能力 · 技能市场 · 图文教程": "Image & video skills for your AI · skill market · illustrated guides",
  "所有 AI 用了多少 token · 花在哪 · 怎么省": "Tokens used by every AI · where they go · how to save",
  "AI 值班 · 行为记录 · 可追溯": "The AI on duty · activity record · traceable",
  "小程序 · Dockapp": "Mini-apps · Dockapp",
  "Dockapp AI 小程序 · 装好即用的小工具": "Dockapp AI mini-apps · small tools ready once installed",
  "Codex 桌面版工作站": "Codex Desktop Workstation",
  "第三方 GUI · 省钱路由 · 官方直连": "Third-party GUI · budget route · official direct",
  "各家 AI 认不认识你 · 免费自查": "Do the AIs know you? · free self-check",
};

export default en;
