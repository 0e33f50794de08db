// English texts: AI settings: provider list, model choices, key entry.
const en: Record<string, string> = {
  // Balance strip
  "zeplon云余额": "Zeplon Cloud balance",
  "待充值": "Not topped up",
  "余额偏低，Codex 大模型可能不够一次请求": "Low balance: a large Codex model may not afford one request",
  "AI 按量扣费，不用不扣": "AI is billed per use; nothing is charged when idle",
  "余额不足，请充值后使用 AI": "Insufficient balance; top up to use AI",
  "今日": "Today",
  "近 7 天": "Last 7 days",
  "补充余额": "Add balance",
  "充值开通": "Top up to activate",
  "已刷新余额": "Balance refreshed",

  // Usage bill
  "用量账单 · 钱花在哪了": "Usage bill · Where the money went",
  "每日消耗 + 各模型花费明细": "Daily usage + cost per model",
  "每日消耗（最近 14 天）": "Daily usage (last 14 days)",
  "暂无数据 —— 多用几天、多刷新几次余额就有曲线了":
    "No data yet. Use it a few days and refresh the balance now and then to see a curve",
  "最近 {n} 天，钱花在哪了": "Last {n} days: where the money went",
  "本地实际用量（含你自己的 Key）· 花费按公开报价估算":
    "Actual local usage (your own keys included) · costs estimated from list prices",
  "晒用量报告": "Share usage report",
  "共花": "Spent",
  "{n} 次调用": "{n} calls",
  "涉及 {n} 个模型": "{n} models",
  "{n} 天": "{n} days",
  "按模型": "By model",
  "按工具": "By tool",
  "{n} 次": "{n}×",
  "小计 ¥{c} · {n} 次": "Subtotal ¥{c} · {n} calls",
  "其它": "Other",
  "复制给 AI 分析": "Copy for AI analysis",
  "只含模型名和 token 数，不含对话内容": "Model names and token counts only, no conversation content",
  "已复制。粘给任意 AI 即可，它会看到完整用量表": "Copied. Paste it to any AI and it sees the full usage table",
  "# 我的 AI 用量（最近 {n} 天）": "# My AI usage (last {n} days)",
  "数据来自本机 Claude Code / Codex CLI 的会话日志，按模型聚合。花费是按各模型公开列表价折算的**估算值**，实际单价取决于我用的供应商（可能便宜不少）。":
    "The data comes from this computer's Claude Code / Codex CLI session logs, aggregated by model. Costs are **estimates** from each model's public list price; the real price depends on the provider I use (possibly much cheaper).",
  "合计：约 ¥{c} · {k} 次调用 · 输入 {i} token / 输出 {o} token":
    "Total: about ¥{c} · {k} calls · input {i} tokens / output {o} tokens",
  "工具": "Tool",
  "调用次数": "Calls",
  "输入 token": "Input tokens",
  "输出 token": "Output tokens",
  "估算 ¥": "Est. ¥",
  "请帮我看：": "Please look at:",
  "1. 钱主要花在哪、有没有明显浪费；": "1. Where most of the money goes, and whether anything is clearly wasted;",
  "2. 哪些活可以换更便宜的模型，怎么分工比较合理；":
    "2. Which work could move to cheaper models, and how to split the work sensibly;",
  "3. 给我三件今天就能做的事，按性价比排序。": "3. Three things I can do today, ordered by value for money.",

  // Share poster of the bill
  "我的 AI 用量报告": "My AI usage report",
  "最近 {n} 天，AI 一共花了": "In the last {n} days, AI cost me",
  "涉及模型": "Models",
  "最费：{m} · 国产模型更省钱": "Costliest: {m} · Chinese models cost less",

  // Targets
  "选择要配置的 AI": "Choose an AI to configure",
  "每个 AI 各自独立切换驱动 —— 点卡片选中，再在下方启用":
    "Each AI switches its driver on its own: pick a card, then enable a provider below",
  "已接管": "Managed",
  "未接管": "Not managed",
  "配置中": "Configuring",
  "未配置 · 点此设置": "Not configured · click to set up",
  "官方直连": "Official direct",
  "添加供应商": "Add provider",
  "各模型获取 API Key 教程": "How to get an API key for each model",
  "已移除：": "Removed:",

  // Provider rows
  "还没安装 —— 可先在「我的 AI」装好，这里的配置装好即生效。":
    " is not installed yet. Install it under \"My AI\"; settings made here take effect once it is installed.",
  "列表是空的 —— 你把供应商都移除了。": "The list is empty: you removed every provider.",
  "点上面「+ 添加供应商」填自己的，或在下方把移除掉的加回来。":
    "Click \"+ Add provider\" above to add your own, or add removed ones back below.",
  "推荐": "Recommended",
  "使用中": "In use",
  "还原官方直连": "Restore official connection",
  "（未选模型）": "(no model chosen)",
  "测试连通": "Test connection",
  "获取 Key": "Get key",
  "上移（排前面 = 更优先）": "Move up (higher = preferred)",
  "下移": "Move down",
  "编辑": "Edit",
  "从列表移除": "Remove from list",
  "模型 id：下拉选，或直接手填": "Model id: pick from the list or type it",
  "拉取": "Fetch",
  "拉取该供应商真实可用的模型清单": "Fetch the models this provider really offers",
  "默认用内置 Key，可覆盖": "Uses the built-in key by default; you may override it",
  "还原官方登录": "Restore official login",
  "应用新模型": "Apply new model",
  "启用": "Enable",
  "{model}（Codex 推荐）": "{model} (recommended for Codex)",
  "{model}（预设默认）": "{model} (preset default)",
  "⚠️ Codex 只认 Responses 协议：默认的 deepseek-v4-flash-codex 已验证可用且便宜；换成国产裸名（deepseek-v4-flash / glm / kimi）会报 not implemented。要更强的选 gpt-5.3-codex，但价格约 6 倍。":
    "⚠️ Codex speaks only the Responses protocol: the default deepseek-v4-flash-codex is verified and cheap; bare Chinese model names (deepseek-v4-flash / glm / kimi) fail with \"not implemented\". For more power pick gpt-5.3-codex, at about 6 times the price.",

  // Row messages
  "请先填入 {name} 的 API Key": "Enter the API key of {name} first",
  "（已自动重启 ClawX 生效）": " (ClawX was restarted to apply it)",
  "（已走 DeepSeek 省钱路由）": " (using the money-saving DeepSeek route)",
  "已把 {tool} 切到 {name}{model}{hint}": "Switched {tool} to {name}{model}{hint}",
  "切换失败：": "Switch failed: ",
  "请先填入 Key 再测试": "Enter a key before testing",
  "{name} 连通 ✓ {ms}ms": "{name} reachable ✓ {ms}ms",
  "{name} 测试失败": "{name} test failed",
  "测试异常：": "Test error: ",
  "请先填入 Key，再拉取模型清单": "Enter a key before fetching the model list",
  "已拉取 {n} 个可用模型 —— 下拉里选，或直接手填": "Fetched {n} models: pick one from the list or type it",
  "拉取失败：{e} —— 可直接手填模型 id": "Fetch failed: {e}. You can type the model id yourself",
  "把「{name}」从列表移除？": "Remove \"{name}\" from the list?",
  "删除自定义供应商「{name}」？": "Delete the custom provider \"{name}\"?",
  "移除后它不会自己回来，需要时可在列表底部再添加回来。":
    "It will not come back by itself; you can add it back at the bottom of the list when needed.",
  "自定义供应商删掉就没了，需要时得重新填一次。":
    "A deleted custom provider is gone; you would have to fill it in again.",
  "⚠️ {tools} 正在用它。移除只影响这个列表，**不会改动它们已配好的配置** —— 要换请另选一个供应商启用，或选「官方直连（还原）」。":
    "⚠️ {tools} use it now. Removing only changes this list and **does not touch their configuration**. To change, enable another provider or choose \"Official direct (restore)\".",
  "这只影响这个列表，不会改动你已经配好的任何 AI 工具。":
    "This only changes the list; none of your configured AI tools is touched.",
  "已移除「{name}」": "Removed \"{name}\"",
  "移除失败：": "Remove failed: ",
  "已把「{name}」加回列表": "Added \"{name}\" back to the list",
  "添加失败：": "Add failed: ",

  // Provider dialog
  "编辑供应商": "Edit provider",
  "Kavio 内置 · 一键添加": "Built into Kavio · one-click add",
  "免填表": "No form",
  "内置 Key，免注册": "Built-in key, no sign-up",
  "需自备 API Key": "Needs your own API key",
  "下面是自己填 —— 任何 OpenAI 兼容的中转 / 官方接口都能加。":
    "Or fill it in yourself below: any OpenAI-compatible relay or official API works.",
  "预设供应商": "Preset providers",
  "自定义": "Custom",
  "💡 点一个自动填好接口地址，下方只需补 API Key；选「自定义」则全部手填。存好后可在列表里「🔄 拉取」选具体模型。":
    "💡 Pick one to fill in the address, then just add the API key; \"Custom\" means filling in everything. Once saved, use \"🔄 Fetch\" in the list to pick a model.",
  "名称": "Name",
  "给这个供应商起个名字，如「我的中转」": "Give this provider a name, e.g. \"My relay\"",
  "我的供应商": "My provider",
  "接口地址 (Base URL)": "API address (Base URL)",
  "OpenAI 兼容接口，一般以 /v1 结尾": "OpenAI-compatible API, usually ending in /v1",
  "模型": "Model",
  "默认使用的模型名（由你的接口决定）": "The model used by default (set by your API)",
  "＋ 高级（小模型 / Claude 格式地址，可不填）": "+ Advanced (small model / Claude-format address, optional)",
  "省 token 的轻量模型，留空 = 同上": "A light model that saves tokens; empty = same as above",
  "留空则用上面的模型": "Empty uses the model above",
  "给 Claude Code 用的 Anthropic 格式地址；纯 OpenAI 接口留空":
    "Anthropic-format address for Claude Code; leave empty for OpenAI-only APIs",
  "留空 = 仅 OpenAI 兼容": "Empty = OpenAI-compatible only",
  "已保存「{name}」": "Saved \"{name}\"",
  "保存失败：": "Save failed: ",

  // More settings
  "更多设置": "More settings",
  "桌面 App · 用自己的 Key · Codex 专区": "Desktop apps · Your own key · Codex zone",
  "桌面 App（图形版）": "Desktop apps (GUI)",
  "ClawX / Hermes 都可在上方 Tab 一键切": "ClawX / Hermes can both be switched with the cards above",
  "已装": "Installed",
  "未装": "Not installed",
  "待配置模型": "Model not configured",
  "去「我的 AI」安装": "Install it under \"My AI\"",
  "配置 →": "Configure →",
  "用自己的 Key？各模型官网与申请地址": "Your own key? Each model's website and key page",
  "想接自家账号的 API（DeepSeek / 智谱 / Kimi / 通义 / OpenAI…）？点「申请 Key」去官网创建，再回上面":
    "Want to use your own account's API (DeepSeek / Zhipu / Kimi / Qwen / OpenAI…)? Click \"Get key\" to create one on the website, then come back and use ",
  "「+ 添加供应商」": "\"+ Add provider\"",
  "选对应预设填进来。": " with the matching preset.",
  "申请 Key": "Get key",
  "官网介绍": "Website",
  "Codex 专区": "Codex zone",
  "Codex 桌面版装机 · 驱动接管 · computer use 教程": "Codex desktop setup · driver takeover · computer-use guide",
  "进入 →": "Open →",

  // Share poster
  "生成分享海报": "Create share poster",
  "海报生成失败：": "Poster failed: ",
  "保存图片": "Save image",
  "保存后可发朋友圈 / 微信群 —— 扫码即可下载 Kavio":
    "Save it and share it with friends: scanning the code downloads Kavio",
  "已保存海报：": "Poster saved: ",
  "· AI 装机管家": "· AI setup butler",
  "扫码免费下载 Kavio": "Scan to download Kavio for free",
  "插上就用 · 一键配好全部 AI": "Plug in and go · every AI set up in one click",
};
export default en;
