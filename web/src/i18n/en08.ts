// English texts: backup and restore, ClawX configuration, top-up guide, website GEO check, experts.
const en: Record<string, string> = {
  // Advanced page and the ClawX configuration
  "进阶 · 桌面 App 版": "Advanced · Desktop apps",
  "给想用图形界面的高级用户": "For advanced users who prefer a graphical app",
  "这里是 ": "This is where ",
  " 等桌面 App。装机我们帮你「下一步下一步」装好；": " and other desktop apps live. We install them for you, click by click; ",
  "模型配置请照下面教程，自己把 Key 复制进 App 的设置里": "for the model, follow the guide below and paste the key into the app's settings yourself",
  "—— App 的自动配置坑多（切了常没反应），手动粘一次最稳，你也能当场看到生效。":
    " — automatic configuration of these apps is unreliable (switches often don't take), pasting once by hand is the safest and you see it work right away.",
  "（命令行工具的「一键切换模型」仍在「AI 设置」页，那层可靠、不受此影响。）":
    "(One-click model switching for the command-line tools stays on the \"AI Settings\" page; it is reliable and not affected by this.)",
  "ClawX（图形版 AI）· 复制 Key 接zeplon云（3 步）": "ClawX (graphical AI) · Copy the key to connect Zeplon Cloud (3 steps)",
  "检测中…": "Checking…",
  "✓ 已安装": "✓ Installed",
  "在「我的 AI」可一键安装；装好后照这里把zeplon云填进去":
    "Install it in one click under \"My AI\"; then connect Zeplon Cloud as shown here",
  "一键配好 ClawX": "Set up ClawX",
  "配置中…": "Configuring…",
  "自动关闭 ClawX → 写入zeplon云配置 → 重启 ClawX": "Close ClawX → write the Zeplon Cloud settings → restart ClawX",
  "推荐点上方 ": "We recommend ",
  "「一键配好 ClawX」": "\"Set up ClawX\" above",
  "（自动关闭→写入→重启）；若没成功，照下面 3 步手动配：":
    " (close → write → restart); if it doesn't work, set it up by hand in these 3 steps:",
  "想自己换模型时，照这 3 步把zeplon云接进 ClawX：": "To pick the model yourself, connect Zeplon Cloud to ClawX in 3 steps:",
  "打开 ClawX，进 ": "Open ClawX, go to ",
  "设置（Settings）→ 模型 / 供应商（Models / Providers）": "Settings → Models / Providers",
  "，点「添加供应商（Add Provider）」。": " and click \"Add Provider\".",
  "接入类型选 ": "Choose the type ",
  "OpenAI 兼容（OpenAI Compatible）": "OpenAI Compatible",
  "，把下面的接口地址、API Key 粘进去；模型填下面": ", paste the base URL and API key below; for the model, enter ",
  "选好的那个": "the one chosen below",
  "（不确定就用默认 ": " (if unsure, use the default ",
  "）。": ").",
  "保存后在 ClawX 里": "After saving, ",
  "选中这个供应商": "select this provider in ClawX",
  "即可对话。": " and start chatting. ",
  "填完记得重启一次 ClawX": "Restart ClawX once when done",
  "——它只在启动时读取配置，不重启常常「切了没反应」。":
    " — it reads its settings only at start-up, so without a restart the switch often seems to do nothing.",
  "接口地址 Base URL": "Base URL",
  "API Key（你的内置 Key）": "API Key (your built-in key)",
  "模型 Model（选一个再复制）": "Model (pick one, then copy)",
  "模型": "Model",
  "（检测中…）": "(checking…)",
  "  ★推荐": "  ★ recommended",
  "已复制{label}": "Copied: {label}",
  "正在打开 ClawX…": "Opening ClawX…",
  "打不开 ClawX —— 可能还没装。请到「我的 AI」→ 找到 ClawX → 一键安装":
    "Can't open ClawX — it may not be installed. Go to \"My AI\" → ClawX → install in one click",
  "需要临时关闭 ClawX 来写入配置（对话已自动保存），完成后会自动重启。是否继续？":
    "ClawX must be closed briefly to write its settings (your chats are saved) and will restart afterwards. Continue?",
  "正在关闭 ClawX…": "Closing ClawX…",
  "正在写入配置…": "Writing the settings…",
  "已把zeplon云配进 ClawX，正在重启…": "Zeplon Cloud is set up in ClawX, restarting…",
  "已把zeplon云配进 ClawX": "Zeplon Cloud is set up in ClawX",
  "自动配置失败：": "Automatic setup failed: ",
  "（可照下面手动配）": " (you can set it up by hand below)",

  // Provider switch panel
  "当前：": "Current: ",
  "未配置": "Not configured",
  "Codex 默认已是": "Codex already defaults to",
  "（便宜且已验证可用）。换模型时别选国产裸名（deepseek-v4-flash / glm / kimi）—— 那些渠道不支持 Responses 协议，会直接报错；要更强的选 gpt-5.3-codex，但价格约 6 倍。":
    " (cheap and verified). When switching, don't pick bare domestic model names (deepseek-v4-flash / glm / kimi) — those channels don't support the Responses protocol and fail right away; for more power choose gpt-5.3-codex, at about 6 times the price.",
  "要识别图片 / 截图？": "Need to read images / screenshots? ",
  "DeepSeek 等纯文本模型看不了图": "Text-only models such as DeepSeek can't see images",
  "，切到看图模型即可。": "; switch to a vision model.",
  "一键切 Qwen-VL Max（看图）": "Switch to Qwen-VL Max (vision)",
  "使用中": "In use",
  "内置": "Built-in",
  "自定义": "Custom",
  "换模型": "Change model",
  "编辑": "Edit",
  "推荐": "Recommended",
  "添加自定义": "Add custom",
  "余额 / 填 Key": "Balance / enter key",
  "{name} 需要先在「AI 设置」填 Key": "{name} needs a key in \"AI Settings\" first",
  "已还原官方配置{hint}": "Restored the official settings{hint}",
  "已切到 {name}{model}{hint}": "Switched to {name}{model}{hint}",
  "，请重启 ClawX 生效": "; restart ClawX for it to take effect",
  "没找到zeplon云内置驱动，请先在「AI 设置」配置": "The built-in Zeplon Cloud driver was not found; set it up in \"AI Settings\" first",
  "已删除 {name}": "Deleted {name}",

  // Usage meter: its texts have no English entries and stay Chinese in both languages.
};
export default en;
