// English texts of the AI tools home: installed tools, launching, the first
// steps and the tool cards. Keys are the Chinese source texts exactly as the
// code writes them; a key belongs to one area only.
const en: Record<string, string> = {
  // pages/myai/MyAiHome.tsx
  "干活最强": "Best at work",
  "难活交给它，工具编排和技能生态最成熟": "Give it the hard jobs: the most mature tooling and skills",
  "自带记忆，用得越久越了解你的习惯": "Has memory: the longer you use it, the better it knows you",
  "越用越懂你": "Learns you",
  "我装好的 AI 工具": "My installed AI tools",
  "复制内置 Key": "Copy built-in key",
  "生成一份「AI 体检报告」到桌面，装没装 / 驱动 / 余额一目了然，方便发给售后排查":
    "Write an \"AI health report\" to the desktop: installs, drivers and balance at a glance, easy to send to support",
  "体检报告": "Health report",
  "在桌面创建 Kavio 快捷方式": "Create a Kavio shortcut on the desktop",
  "固定到桌面": "Pin to desktop",
  "还没装任何 AI 工具": "No AI tools installed yet",
  "点「一键全安装」自动装好全部工具 + 接好zeplon云，开箱即用":
    "Click \"One-click full install\" to install all tools and connect Zeplon Cloud, ready to use",
  "还能装这些": "You can also install",
  "实验室 · 还在测试的工具": "Lab · tools still in testing",
  "这些不在「装好你的 AI」这条主线上，还在打磨。能用，但别当主力。":
    "These are off the main \"set up your AI\" path and still being polished. Usable, but don't rely on them.",
  "去看看": "Take a look",
  "检测到你自己的 AI 配置": "Your own AI configuration was found",
  "你在用自己的 Key / 官方登录 —— Kavio 不会改动它，放心用。需要切换时可到「AI 设置」里自己来。":
    "You use your own key / official login — Kavio will not touch it. To switch, go to \"AI Settings\" yourself.",
  "想省事？改用内置zeplon云套餐（会替换当前配置，可随时在「AI 设置」一键还原）":
    "Want it easy? Switch to the built-in Zeplon Cloud plan (replaces the current config; restore any time in \"AI Settings\")",
  "Claude Code + Hermes，一键装到电脑": "Claude Code + Hermes, installed in one click",
  "免费装工具": "Install tools for free",
  "一键配好": "Set up in one click",
  "把这台电脑的专属 Key 写进已装工具": "Write this computer's own key into the installed tools",
  "自动配模型": "Set up models",
  "充值开通 AI": "Top up to use AI",
  "¥20起充 · 到账后点刷新余额确认 · 不用不扣": "From ¥20 · refresh the balance after paying · nothing charged unused",
  "充值后即可聊天、写代码、画图": "Top up to chat, code and draw",
  "开始用 AI 还差几步": "A few steps to start using AI",
  "装工具、配模型全免费；充值只用于调用 AI，余额永久有效、不用不扣。":
    "Installing tools and setting up models is free; top-ups only pay for AI calls, the balance never expires and nothing is charged unused.",
  "上一步完成后解锁": "Unlocks after the previous step",
  "已完成": "Done",
  "从开始菜单打开": "Open from the Start menu",
  "单独给这个工具换模型（高级）": "Change this tool's model (advanced)",
  "一键导入到 ravo-switch（zeplon云 + 在用配置）": "Import into ravo-switch (Zeplon Cloud + current config)",
  "重新走一遍安装：用不了、装坏了、或明明卸载了却还显示「已安装」时点这里":
    "Run the install again: when it does not work, is broken, or still shows \"installed\" after an uninstall",
  "重新安装 / 修复": "Reinstall / repair",
  "彻底卸载 {name}（含 Kavio 相关残留清理）": "Fully uninstall {name} (including Kavio leftovers)",

  // pages/toolApps.ts
  "启动": "Start",
  "继续上次": "Resume",
  "启动网页版": "Start web console",
  "命令行版": "Command line",
  "网页版聊天": "Web chat",
  "重新初始化": "Set up again",
  "启动 Hermes 终端（推荐）": "Start the Hermes terminal (recommended)",
  "只读模式": "Read-only mode",
  "全球最强的编程 AI 助手，能写代码、改 bug、跑命令。点下面的按钮就开始对话。":
    "A top coding assistant: writes code, fixes bugs, runs commands. Press the button below to start.",
  "OpenAI 的编程助手，会读你的代码、自动改文件。点下面的按钮就开始。":
    "OpenAI's coding assistant: it reads your code and edits files. Press the button below to begin.",
  "开源 AI 智能体（龙虾）。一键启动后会打开网页版控制台，能聊天、自动办事。":
    "An open-source AI agent. Starting it opens the web console, where it chats and gets things done.",
  "Hermes 适合聊天、写方案和轻量工具任务。点启动会弹出独立终端窗口进入对话（默认已接好zeplon云），显示区域更大；浏览器接管需要单独体检。":
    "Hermes suits chatting, drafting plans and light tool tasks. Start opens it in a separate terminal window (already connected to Zeplon Cloud) with more room; browser control needs its own check.",

  // shell/dialogs/ClawxNetHint.tsx
  "马上打开 ClawX · 请放行网络": "Opening ClawX · Please allow network access",
  "请一定点{allow}，并把「专用网络 / 公用网络」都勾上。": "Be sure to click {allow}, and tick both \"Private / Public networks\".",
  "ClawX 第一次打开时，Windows 可能弹出一个{alert}的窗口。": "When ClawX opens for the first time, Windows may show a {alert} window.",
  "「Windows 安全中心警报 / 是否允许访问」": "\"Windows Security Alert / Allow access?\"",
  "允许访问": "Allow access",
  "如果点了「取消」，ClawX 连不上 AI，会一直转圈或报错。": "If you click \"Cancel\", ClawX cannot reach the AI and keeps spinning or fails.",
  "（Kavio 已尽量帮你提前放行，这条提示只出现一次。）": "(Kavio has tried to allow it in advance; this hint shows only once.)",
  "知道了，打开 ClawX": "Got it, open ClawX",

  // shell/flows/useToolFlows.ts
  "正在检测 ClawX…": "Looking for ClawX…",
  "已检测到 ClawX，正在打开…": "ClawX found, opening…",
  "ClawX 已安装，请从开始菜单 / 桌面图标打开": "ClawX is installed; open it from the Start menu / desktop icon",
  "开始下载 ClawX（约 210 MB）…": "Downloading ClawX (about 210 MB)…",
  "{result}（装好后可在顶部「接入zeplon云」一键配置）": "{result} (once installed, use \"Connect Zeplon Cloud\" at the top to set it up)",
  "自动安装未成：{err}": "Automatic install failed: {err}",
  "已检测到 ravo-switch，正在打开…": "ravo-switch found, opening…",
  "开始下载并安装 ravo-switch（约 12 MB）…": "Downloading and installing ravo-switch (about 12 MB)…",
  "自动安装未成：{err}，可到工具卡点「打开下载页」手动装": "Automatic install failed: {err}; you can install it by hand from \"Open download page\" on the tool card",
  "没找到 ClawX，先帮你安装…": "ClawX not found, installing it first…",
  "正在卸载 {name}…": "Uninstalling {name}…",
  "正在导入到 ravo-switch（zeplon云 + 你在用的配置）…": "Importing into ravo-switch (Zeplon Cloud + your current config)…",
  "导入 ravo-switch 失败：": "Import into ravo-switch failed: ",
  "导入 ravo-switch 失败：{err}": "Import into ravo-switch failed: {err}",
  "已在桌面创建 Kavio 快捷方式，以后双击桌面图标即可打开": "Created a Kavio shortcut on the desktop; double-click it to open Kavio",
  "固定到桌面失败：{err}": "Pin to desktop failed: {err}",
  "正在生成体检报告…": "Writing the health report…",
  "体检报告已生成到桌面：AI体检报告.txt（可截图发售后微信）": "Health report saved to the desktop: AI体检报告.txt (screenshot it for support)",
  "生成体检报告失败：{err}": "Health report failed: {err}",
  "确定卸载「{name}」吗？\n\n会删掉它本体，以及 Kavio 相关残留（让它不再被检测成「已装」）。\n若你之前是自己装的、其它软件也在用，请勿卸载。":
    "Uninstall \"{name}\"?\n\nThis deletes the tool itself and what Kavio left for it (so it is no longer detected as installed).\nIf you installed it yourself and other software uses it, do not uninstall it.",
};

export default en;
