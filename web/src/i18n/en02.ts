// English texts: application root: update and install notices, tray messages, top-up and balance, status banners, the AI-tools home and tool market.
const en: Record<string, string> = {
  // Header
  "缩到托盘": "To tray",
  "隐藏到右下角托盘": "Hide to the system tray",

  // Tray and broadcast notices
  "Kavio · AI 管家 · v{v}": "Kavio · AI Butler · v{v}",
  "自动化「{name}」跑完了：{s}": "Automation “{name}” finished: {s}",
  "自动化「{name}」没跑成：{s}": "Automation “{name}” failed: {s}",
  "已更新到本地最新版": "Updated to the latest local version",
  "安装完成！桌面已生成快捷方式": "Installed! A desktop shortcut has been created",
  "安装失败：": "Installation failed: ",

  // Status banners
  "开始装机": "Start setup",
  "去配驱动": "Set up the driver",
  "立即充值": "Top up now",
  "检测到已装": "Detected an installed",
  "，还没接入zeplon云驱动 —— 接入后国内直连、用内置 Key，无需自己填":
    ", not yet connected to the Zeplon Cloud driver — once connected it works directly in China with the built-in key, nothing to fill in",
  "接入zeplon云": "Connect Zeplon Cloud",
  "不用了": "No thanks",
  "让你的 AI 会「画图 / 做视频」—— 一键把": "Let your AI “draw / make videos” — one click installs",
  "AI 作图能力": "AI image skills",
  "装给 Claude / ClawX，装完直接说「帮我画张图」": " into Claude / ClawX; then just say “draw me a picture”",
  "去装作图能力": "Install image skills",
  "从右键菜单打开：": "Opened from the context menu: ",

  // Page titles shown by the shell
  "加载中…": "Loading…",
  "AI 装机 · 软件免费，用 AI 才充值": "Install AI · Software is free; you only top up to use AI",
  "AI 作图": "AI Image",
  "AI 视频": "AI Video",
  "AI 海报二维码": "AI Poster QR",
  "AI 连接器": "AI Connectors",
  "技能市场": "Skill market",
  "终端": "Terminal",
  "最新动态": "What's new",
  "新功能 · 活动 · 公告": "New features · Events · Announcements",
  "AI 学院": "AI Academy",
  "教程 · 玩法 · 进阶课": "Tutorials · Tips · Advanced courses",
};
export default en;
