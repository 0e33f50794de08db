// English texts of AI settings: the cloud balance, providers and their dialogs,
// the driver switch, the cloud top-up guide and the advanced page. Keys are the
// Chinese source texts exactly as the code writes them; a key belongs to one
// area only.
const en: Record<string, string> = {
  // pages/Advanced.tsx
  "正在打开 ClawX…": "Opening ClawX…",
  "打不开 ClawX —— 可能还没装。请到「我的 AI」→ 找到 ClawX → 一键安装":
    "Can't open ClawX — it may not be installed. Go to \"My AI\" → ClawX → install in one click",
  "需要临时关闭 ClawX 来写入配置（对话已自动保存），完成后会自动重启。是否继续？":
    "ClawX must be closed briefly to write its settings (your chats are saved) and will restart afterwards. Continue?",
  "正在关闭 ClawX…": "Closing ClawX…",
  "正在写入配置…": "Writing the settings…",
  "已把zeplon云配进 ClawX，正在重启…": "Zeplon Cloud is set up in ClawX, restarting…",
  "已把zeplon云配进 ClawX": "Zeplon Cloud is set up in ClawX",
  "自动配置失败：{err}（可照下面手动配）": "Automatic setup failed: {err} (you can set it up by hand below)",
  "进阶 · 桌面 App 版": "Advanced · Desktop apps",
  "给想用图形界面的高级用户": "For advanced users who prefer a graphical app",
  "这里是 {apps} 等桌面 App。装机我们帮你「下一步下一步」装好；{models}—— App 的自动配置坑多（切了常没反应），手动粘一次最稳，你也能当场看到生效。": "This is where {apps} and other desktop apps live. We install them for you, click by click; {models} — automatic configuration of these apps is unreliable (switches often don't take), pasting once by hand is the safest and you see it work right away.",
  "模型配置请照下面教程，自己把 Key 复制进 App 的设置里":
    "for the model, follow the guide below and paste the key into the app's settings yourself",
  "（命令行工具的「一键切换模型」仍在「AI 设置」页，那层可靠、不受此影响。）":
    "(One-click model switching for the command-line tools stays on the \"AI Settings\" page; it is reliable and not affected by this.)",
  "ClawX（图形版 AI）· 复制 Key 接zeplon云（3 步）": "ClawX (graphical AI) · Copy the key to connect Zeplon Cloud (3 steps)",
  "✓ 已安装": "✓ Installed",
  "在「我的 AI」可一键安装；装好后照这里把zeplon云填进去": "Install it in one click under \"My AI\"; then connect Zeplon Cloud as shown here",
  "自动关闭 ClawX → 写入zeplon云配置 → 重启 ClawX": "Close ClawX → write the Zeplon Cloud settings → restart ClawX",
  "一键配好 ClawX": "Set up ClawX",
  "配置中…": "Configuring…",
  "推荐点上方 {button}（自动关闭→写入→重启）；若没成功，照下面 3 步手动配：": "We recommend {button} (close → write → restart); if it doesn't work, set it up by hand in these 3 steps:",
  "「一键配好 ClawX」": "\"Set up ClawX\" above",
  "想自己换模型时，照这 3 步把zeplon云接进 ClawX：": "To pick the model yourself, connect Zeplon Cloud to ClawX in 3 steps:",
  "打开 ClawX，进 {settings}，点「添加供应商（Add Provider）」。": "Open ClawX, go to {settings} and click \"Add Provider\".",
  "设置（Settings）→ 模型 / 供应商（Models / Providers）": "Settings → Models / Providers",
  "接入类型选 {type}，把下面的接口地址、API Key 粘进去；模型填下面{chosen}（不确定就用默认 {model}）。": "Choose the type {type}, paste the base URL and API key below; for the model, enter {chosen} (if unsure, use the default {model}).",
  "OpenAI 兼容（OpenAI Compatible）": "OpenAI Compatible",
  "选好的那个": "the one chosen below",
  "保存后在 ClawX 里{select}即可对话。{restart}——它只在启动时读取配置，不重启常常「切了没反应」。": "After saving, {select} and start chatting. {restart} — it reads its settings only at start-up, so without a restart the switch often seems to do nothing.",
  "选中这个供应商": "select this provider in ClawX",
  "填完记得重启一次 ClawX": "Restart ClawX once when done",
  "接口地址 Base URL": "Base URL",
  "API Key（你的内置 Key）": "API Key (your built-in key)",
  "模型 Model（选一个再复制）": "Model (pick one, then copy)",
  "{id}  ★推荐": "{id}  ★ recommended",

  // pages/Guide.tsx
  "已复制模型名 {id}": "Copied model name {id}",
  "已复制配置串 —— 粘给任何 AI 即可": "Setup copied — paste it to any AI",
  "生成专属 Key": "Create your key",
  "已绑定本机": "Bound to this computer",
  "稍等几秒自动生成": "Created in a few seconds",
  "微信/支付宝充值": "Top up with WeChat / Alipay",
  "余额已可用": "Balance available",
  "¥20 起充，到账即时": "From ¥20, credited at once",
  "开始用 AI": "Start using AI",
  "聊天、写代码、画图、视频": "Chat, code, pictures, videos",
  "zeplon云充值 · 免费装工具，充值用 AI": "Zeplon Cloud top-up · free tools, pay for AI",
  "当前状态": "Status",
  "已开通": "Active",
  "待充值开通": "Waiting for a top-up",
  "正在生成 Key": "Creating the key",
  "余额 {bal}": "Balance {bal}",
  "充值后即可使用 AI": "Top up to start using AI",
  "继续充值": "Top up more",
  "去充值开通": "Top up to activate",
  "充值后点这里确认是否到账": "After paying, click to check the payment arrived",
  "刷新余额": "Refresh balance",
  "充值后怎么用": "How to use it after topping up",
  "① 自动配好已装工具": "① Set up the installed tools",
  "进阶": "advanced",
  "② 复制配置文档": "② Copy the setup document",
  "下面是进阶手动配置，普通用户不用看": "Advanced manual setup below; most users can skip it",
  "点击复制模型名": "Click to copy the model name",
  "全部模型与价格 · 官网": "All models and prices · website",
  "余额永久有效，按量计费，不用不扣": "Balance never expires; pay per use, nothing charged when idle",
  "Kavio 会给这台电脑生成专属 Key。你不用注册国外账号，也不用填信用卡；充值后这个 Key 就能在 ClawX、Claude Code、Codex 里调用大模型。":
    "Kavio makes a key of this computer's own. No foreign account to register and no credit card to enter; once topped up, the key calls the large models in ClawX, Claude Code and Codex.",
  "我有自己的 API Key，不用zeplon云": "I have my own API key, no zeplon cloud",
  "DeepSeek / Kimi / 智谱官方 Key，或任意中转站 Key 都行 —— 去「AI 设置」粘贴即用；zeplon云暂时不稳时也可先切过去应急。":
    "An official DeepSeek / Kimi / Zhipu key or any relay's key works — paste it in \"AI Settings\"; also handy as a stand-in while the zeplon cloud is unsteady.",
  "去配置 →": "Set it up →",
  "小白点「自动配好」；会折腾的再看复制配置": "Beginners click \"Set up automatically\"; tinkerers can copy the configuration",
  "自动探测已装的 Claude Code / Codex / ClawX / OpenClaw / Hermes，把 Key 和模型一次写好。":
    "Finds the installed Claude Code / Codex / ClawX / OpenClaw / Hermes and writes the key and models into all of them at once.",
  "把地址、Key、模型清单和接入方法打包成一段文字，粘给任何 AI 工具让它自己配好。":
    "Packs the address, key, model list and setup steps into one text; paste it to any AI tool and let it configure itself.",
  "# zeplon云配置 · 地址 {base} · Key sk-… · 模型 deepseek-v4-flash …":
    "# zeplon cloud setup · address {base} · key sk-… · model deepseek-v4-flash …",
  "这台电脑现在就是一个「中转站」": "This computer is now a \"relay\"",
  "下面的地址、Key 和模型名，填进任何支持 OpenAI 兼容接口的 AI 工具都能用。":
    "The address, key and model names below work in any AI tool that supports an OpenAI-compatible API.",
  "① API 地址（填到工具的 Base URL）": "① API address (the tool's Base URL)",
  "通用地址 · OpenAI 标准（多数工具 / Codex / ClawX）": "General address · OpenAI standard (most tools / Codex / ClawX)",
  "Claude 专用地址（Claude Code 用）": "Claude address (for Claude Code)",
  "② 热门模型（填到工具的「模型名」）": "② Popular models (the tool's \"model name\")",
  "最快最省": "Fastest & cheapest",
  "编程之王": "Best for coding",
  "OpenAI 旗舰": "OpenAI flagship",
  "谷歌": "Google",
  "画图": "Images",
  "展开全部模型清单（聊天 + 画图，点击即复制 id）": "Show every model (chat + images; click to copy the id)",
  "画图模型（AI 作图用）": "Image models (for AI Image)",
  "③ 各平台接入示例": "③ Setup examples per tool",
  "Claude Code（命令行）": "Claude Code (command line)",
  "提示：Kavio「zeplon云·充值」里点「自动配好」即可写入 ClawX / OpenClaw，不用手动填。":
    "Tip: \"Set up automatically\" on Kavio's \"Zeplon Cloud · Top up\" page writes ClawX / OpenClaw for you, nothing to fill in by hand.",
  "Codex（~/.codex/config.toml）": "Codex (~/.codex/config.toml)",
  "ClawX / 其它 OpenAI 兼容工具": "ClawX / other OpenAI-compatible tools",
  "添加「OpenAI 兼容」供应商，Base URL 填 {oai}，Key 填上面的 Key，模型填上面任一。":
    "Add an \"OpenAI compatible\" provider with Base URL {oai}, the key above as the key, and any model above.",

  // pages/Manager.tsx
  "已刷新余额": "Balance refreshed",
  "已复制。粘给任意 AI 即可，它会看到完整用量表": "Copied. Paste it to any AI and it sees the full usage table",
  "请先填入 {name} 的 API Key": "Enter the API key of {name} first",
  "（已自动重启 ClawX 生效）": " (ClawX was restarted to apply it)",
  "请先填入 Key 再测试": "Enter a key before testing",
  "{name} 连通 ✓ {ms}ms": "{name} reachable ✓ {ms}ms",
  "{name} 测试失败": "{name} test failed",
  "测试异常：{err}": "Test error: {err}",
  "{name} 没有 Anthropic 接口地址，Claude Code 接不上它": "{name} has no Anthropic-style address, so Claude Code cannot use it",
  "请先填入 Key，再拉取模型清单": "Enter a key before fetching the model list",
  "已拉取 {n} 个可用模型 —— 下拉里选，或直接手填": "Fetched {n, plural, one {# model} other {# models}}: pick one from the list or type it",
  "拉取失败：{e} —— 可直接手填模型 id": "Fetch failed: {e}. You can type the model id yourself",
  "把「{name}」从列表移除？": "Remove \"{name}\" from the list?",
  "删除自定义供应商「{name}」？": "Delete the custom provider \"{name}\"?",
  "移除后它不会自己回来，需要时可在列表底部再添加回来。":
    "It will not come back by itself; you can add it back at the bottom of the list when needed.",
  "自定义供应商删掉就没了，需要时得重新填一次。": "A deleted custom provider is gone; you would have to fill it in again.",
  "⚠️ {tools} 正在用它。移除只影响这个列表，**不会改动它们已配好的配置** —— 要换请另选一个供应商启用，或选「官方直连（还原）」。":
    "⚠️ {tools} use it now. Removing only changes this list and **does not touch their configuration**. To change, enable another provider or choose \"Official direct (restore)\".",
  "这只影响这个列表，不会改动你已经配好的任何 AI 工具。": "This only changes the list; none of your configured AI tools is touched.",
  "已移除「{name}」": "Removed \"{name}\"",
  "移除失败：{err}": "Remove failed: {err}",
  "已把「{name}」加回列表": "Added \"{name}\" back to the list",
  "添加失败：{err}": "Add failed: {err}",
  "已保存「{name}」": "Saved \"{name}\"",
  "选择要配置的 AI": "Choose an AI to configure",
  "每个 AI 各自独立切换驱动 —— 点卡片选中，再在下方启用": "Each AI switches its driver on its own: pick a card, then enable a provider below",
  "添加供应商": "Add provider",
  "各模型获取 API Key 教程": "How to get an API key for each model",
  "已移除：": "Removed:",

  // the driver switch's failures as the back end words them: a file it may not
  // touch, and what became of each tool a switch that stopped had begun on
  "写 {file} 失败: {why}": "Writing {file} failed: {why}",
  "{path} 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再切换":
    "{path} is a folder, not a settings file: Kavio left it as it was; move it away and switch again",
  "{path} 不是普通文件：Kavio 没有动它，请把它移开后再切换":
    "{path} is not a regular file: Kavio left it as it was; move it away and switch again",
  "{error}；已撤回本次对 {tools} 的改动，没有工具被切换": "{error}; the changes to {tools} were undone, no tool was switched",
  "{error}；{kept} 的配置保持原样，没有工具被切换": "{error}; the settings of {kept} were left as they were, no tool was switched",
  "{error}；已撤回本次对 {tools} 的改动，{kept} 的配置保持原样，没有工具被切换":
    "{error}; the changes to {tools} were undone and the settings of {kept} were left as they were, no tool was switched",
  "{error}；{tools} 的配置已改动、没能撤回（{why}）": "{error}; the settings of {tools} were changed and could not be put back ({why})",
  "{error}；{tools} 的配置已改动、没能撤回（{why}），{undone} 已撤回":
    "{error}; the settings of {tools} were changed and could not be put back ({why}); {undone} were put back",
  "{error}；{tools} 的配置已改动、没能撤回（{why}），{kept} 的配置保持原样":
    "{error}; the settings of {tools} were changed and could not be put back ({why}); the settings of {kept} were left as they were",
  "{error}；{tools} 的配置已改动、没能撤回（{why}），{undone} 已撤回，{kept} 的配置保持原样":
    "{error}; the settings of {tools} were changed and could not be put back ({why}); {undone} were put back and the settings of {kept} were left as they were",

  // pages/ProviderSwitch.tsx
  "{name} 需要先在「AI 设置」填 Key": "{name} needs a key in \"AI Settings\" first",
  "已切到 {name}（{model}）": "Switched to {name} ({model})",
  "已还原官方配置": "Restored the official settings",
  "没找到zeplon云内置驱动，请先在「AI 设置」配置": "The built-in Zeplon Cloud driver was not found; set it up in \"AI Settings\" first",
  "已删除 {name}": "Deleted {name}",
  "当前：": "Current: ",
  "未配置": "Not configured",
  "⚠️ Codex 默认已是 {model}（便宜且已验证可用）。换模型时别选国产裸名（deepseek-v4-flash / glm / kimi）—— 那些渠道不支持 Responses 协议，会直接报错；要更强的选 gpt-5.3-codex，但价格约 6 倍。": "⚠️ Codex already defaults to {model} (cheap and verified). When switching, don't pick bare domestic model names (deepseek-v4-flash / glm / kimi) — those channels don't support the Responses protocol and fail right away; for more power choose gpt-5.3-codex, at about 6 times the price.",
  "🖼️ 要识别图片 / 截图？{warning}，切到看图模型即可。": "🖼️ Need to read images / screenshots? {warning}; switch to a vision model.",
  "DeepSeek 等纯文本模型看不了图": "Text-only models such as DeepSeek can't see images",
  "一键切 Qwen-VL Max（看图）": "Switch to Qwen-VL Max (vision)",
  "使用中": "In use",
  "内置": "Built-in",
  "添加自定义": "Add custom",
  "余额 / 填 Key": "Balance / enter key",

  // pages/advanced/CopyRow.tsx
  "已复制{label}": "Copied: {label}",
  "（检测中…）": "(checking…)",

  // pages/manager/BalanceStrip.tsx
  "今日": "Today",
  "近 7 天": "Last 7 days",
  "待充值": "Not topped up",
  "余额偏低，Codex 大模型可能不够一次请求": "Low balance: a large Codex model may not afford one request",
  "AI 按量扣费，不用不扣": "AI is billed per use; nothing is charged when idle",
  "余额不足，请充值后使用 AI": "Insufficient balance; top up to use AI",
  "zeplon云余额": "Zeplon Cloud balance",

  // pages/manager/MoreSettings.tsx
  "更多设置": "More settings",
  "桌面 App · 用自己的 Key · Codex 专区": "Desktop apps · Your own key · Codex zone",
  "桌面 App（图形版）": "Desktop apps (GUI)",
  "ClawX / Hermes 都可在上方 Tab 一键切": "ClawX / Hermes can both be switched with the cards above",
  "待配置模型": "Model not configured",
  "去「我的 AI」安装": "Install it under \"My AI\"",
  "配置 →": "Configure →",
  "用自己的 Key？各模型官网与申请地址": "Your own key? Each model's website and key page",
  "「+ 添加供应商」": "\"+ Add provider\"",
  "想接自家账号的 API（DeepSeek / 智谱 / Kimi / 通义 / OpenAI…）？点「申请 Key」去官网创建，再回上面{add}选对应预设填进来。": "Want to use your own account's API (DeepSeek / Zhipu / Kimi / Qwen / OpenAI…)? Click \"Get key\" to create one on the website, then come back and use {add} with the matching preset.",
  "申请 Key": "Get key",
  "官网介绍": "Website",
  "Codex 专区": "Codex zone",
  "Codex 桌面版装机 · 驱动接管 · computer use 教程": "Codex desktop setup · driver takeover · computer-use guide",
  "进入 →": "Open →",

  // pages/manager/ProviderDialog.tsx
  "编辑供应商": "Edit provider",
  "Kavio 内置 · 一键添加": "Built into Kavio · one-click add",
  "免填表": "No form",
  "内置 Key，免注册": "Built-in key, no sign-up",
  "需自备 API Key": "Needs your own API key",
  "下面是自己填 —— 任何 OpenAI 兼容的中转 / 官方接口都能加。":
    "Or fill it in yourself below: any OpenAI-compatible relay or official API works.",
  "预设供应商": "Preset providers",
  "💡 点一个自动填好接口地址，下方只需补 API Key；选「自定义」则全部手填。存好后可在列表里「🔄 拉取」选具体模型。":
    "💡 Pick one to fill in the address, then just add the API key; \"Custom\" means filling in everything. Once saved, use \"🔄 Fetch\" in the list to pick a model.",
  "给这个供应商起个名字，如「我的中转」": "Give this provider a name, e.g. \"My relay\"",
  "我的供应商": "My provider",
  "接口地址 (Base URL)": "API address (Base URL)",
  "OpenAI 兼容接口，一般以 /v1 结尾": "OpenAI-compatible API, usually ending in /v1",
  "默认使用的模型名（由你的接口决定）": "The model used by default (set by your API)",
  "＋ 高级（小模型 / Claude 格式地址，可不填）": "+ Advanced (small model / Claude-format address, optional)",
  "省 token 的轻量模型，留空 = 同上": "A light model that saves tokens; empty = same as above",
  "留空则用上面的模型": "Empty uses the model above",
  "给 Claude Code 用的 Anthropic 格式地址；纯 OpenAI 接口留空":
    "Anthropic-format address for Claude Code; leave empty for OpenAI-only APIs",
  "留空 = 仅 OpenAI 兼容": "Empty = OpenAI-compatible only",

  // pages/manager/ProviderList.tsx
  "配置中": "Configuring",
  "还没安装 —— 可先在「我的 AI」装好，这里的配置装好即生效。":
    " is not installed yet. Install it under \"My AI\"; settings made here take effect once it is installed.",
  "列表是空的 —— 你把供应商都移除了。": "The list is empty: you removed every provider.",
  "点上面「+ 添加供应商」填自己的，或在下方把移除掉的加回来。": "Click \"+ Add provider\" above to add your own, or add removed ones back below.",
  "（未选模型）": "(no model chosen)",
  "测试连通": "Test connection",
  "获取 Key": "Get key",
  "上移（排前面 = 更优先）": "Move up (higher = preferred)",
  "从列表移除": "Remove from list",
  "模型 id：下拉选，或直接手填": "Model id: pick from the list or type it",
  "拉取该供应商真实可用的模型清单": "Fetch the models this provider really offers",
  "默认用内置 Key，可覆盖": "Uses the built-in key by default; you may override it",
  "连通测试通过": "Connection test passed",
  "测试于 {time}": "Tested {time}",
  "上次测试连通 ✓ · {ms}ms": "Last test reachable ✓ · {ms}ms",

  // pages/manager/UsagePanel.tsx
  "暂无数据 —— 多用几天、多刷新几次余额就有曲线了": "No data yet. Use it a few days and refresh the balance now and then to see a curve",
  "我的 AI 用量报告": "My AI usage report",
  "最近 {n} 天，AI 一共花了": "In the last {n, plural, one {# day} other {# days}}, AI cost me",
  "{n} 次调用": "{n, plural, one {# call} other {# calls}}",
  "调用次数": "Calls",
  "涉及模型": "Models",
  "最费：{m} · 国产模型更省钱": "Costliest: {m} · Chinese models cost less",
  "最近 {n} 天，钱花在哪了": "Last {n, plural, one {# day} other {# days}}: where the money went",
  "本地实际用量（含你自己的 Key）· 花费按公开报价估算": "Actual local usage (your own keys included) · costs estimated from list prices",
  "晒用量报告": "Share usage report",
  "共花": "Spent",
  "涉及 {n} 个模型": "{n, plural, one {# model} other {# models}}",
  "小计 ¥{c} · {n} 次": "Subtotal ¥{c} · {n, plural, one {# call} other {# calls}}",
  "复制给 AI 分析": "Copy for AI analysis",
  "只含模型名和 token 数，不含对话内容": "Model names and token counts only, no conversation content",
  "用量账单 · 钱花在哪了": "Usage bill · Where the money went",
  "每日消耗 + 各模型花费明细": "Daily usage + cost per model",
  "每日消耗（最近 14 天）": "Daily usage (last 14 days)",
  "{date} · {n} token": "{date} · {n, plural, one {# token} other {# tokens}}",

  // pages/manager/model.ts
  "未配置 · 点此设置": "Not configured · click to set up",
  "官方直连": "Official direct",
  "官方直连 · {model}": "Official direct · {model}",
  "还原官方登录": "Restore official login",
  "应用新模型": "Apply new model",
  "{model}（Codex 推荐）": "{model} (recommended for Codex)",
  "{model}（预设默认）": "{model} (preset default)",
  "其它": "Other",
  "# 我的 AI 用量（最近 {n} 天）": "# My AI usage (last {n, plural, one {# day} other {# days}})",
  "数据来自本机 Claude Code / Codex CLI 的会话日志，按模型聚合。花费是按各模型公开列表价折算的**估算值**，实际单价取决于我用的供应商（可能便宜不少）。":
    "The data comes from this computer's Claude Code / Codex CLI session logs, aggregated by model. Costs are **estimates** from each model's public list price; the real price depends on the provider I use (possibly much cheaper).",
  "合计：约 ¥{c} · {k} 次调用 · 输入 {i} token / 输出 {o} token":
    "Total: about ¥{c} · {k, plural, one {# call} other {# calls}} · input {i, plural, one {# token} other {# tokens}} / output {o, plural, one {# token} other {# tokens}}",
  "输入 token": "Input tokens",
  "输出 token": "Output tokens",
  "估算 ¥": "Est. ¥",
  "请帮我看：": "Please look at:",
  "1. 钱主要花在哪、有没有明显浪费；": "1. Where most of the money goes, and whether anything is clearly wasted;",
  "2. 哪些活可以换更便宜的模型，怎么分工比较合理；": "2. Which work could move to cheaper models, and how to split the work sensibly;",
  "3. 给我三件今天就能做的事，按性价比排序。": "3. Three things I can do today, ordered by value for money.",

  // pages/manager/presets.ts
  "⚠️ Codex 只认 Responses 协议：默认的 deepseek-v4-flash-codex 已验证可用且便宜；换成国产裸名（deepseek-v4-flash / glm / kimi）会报 not implemented。要更强的选 gpt-5.3-codex，但价格约 6 倍。":
    "⚠️ Codex speaks only the Responses protocol: the default deepseek-v4-flash-codex is verified and cheap; bare Chinese model names (deepseek-v4-flash / glm / kimi) fail with \"not implemented\". For more power pick gpt-5.3-codex, at about 6 times the price.",
  "Ollama 本地": "Ollama (local)",
  "OpenAI 官方": "OpenAI (official)",
  "在「API 密钥」页创建": "Create one on the \"API keys\" page",
  "阿里百炼（通义）": "Alibaba Bailian (Tongyi)",
  "火山方舟（豆包）": "Volcano Ark (Doubao)",
  "在火山方舟控制台创建": "Create one in the Volcano Ark console",
  "SiliconFlow（硅基流动）": "SiliconFlow",
  "sk-or- 开头": "Starts with sk-or-",
  "腾讯混元": "Tencent Hunyuan",
  "智谱 GLM 海外 (z.ai)": "Zhipu GLM international (z.ai)",
  "在 Z.ai「API Keys」页创建": "Create one on Z.ai's \"API Keys\" page",

  // shell/dialogs/DriverDialog.tsx
  "你在用自己的 Key / 官方登录": "Your own key / official login",
  "你在用自己的 Key / ChatGPT 登录": "Your own key / ChatGPT login",
  "要配哪些？": "Which ones to set up?",
  "勾上的会被写入zeplon云配置，没勾的一个字节都不动。": "Ticked tools get the Zeplon Cloud config; unticked ones are not touched at all.",
  "正在看这台机器上装了哪些…": "Checking what is installed on this machine…",
  "这台机器上还没装 AI 工具 —— 先去装机向导装一个吧。": "No AI tools on this machine yet — install one with the setup assistant first.",
  "已配：{v}": "Configured: {v}",
  "默认不动你自己配好的": "Your own setup is left alone by default",
  "请至少勾一个": "Tick at least one",
  "配置这 {n} 个": "{n, plural, one {Set up this one} other {Set up these #}}",

  // shell/dialogs/ProviderEditor.tsx
  "请填写名称": "Please enter a name",
  "至少填一个端点（OpenAI 兼容地址 或 Anthropic 地址）": "Fill in at least one endpoint (OpenAI-compatible or Anthropic)",
  "已更新": "Updated",
  "已添加自定义 provider": "Custom provider added",
  "管理驱动 / 中转站": "Manage providers / relays",
  "编辑：{name}": "Edit: {name}",
  "新建自定义 provider": "New custom provider",
  "只读": "Read-only",
  "添加自定义 provider": "Add custom provider",
  "我的中转站": "My relay",
  "沿用默认模型": "Same as the default model",
  "chat（老版/通用）": "chat (classic / universal)",
  "responses（新版 Codex）": "responses (new Codex)",
  "保存中…": "Saving…",
  "OpenAI 兼容端点（Codex/ClawX/Hermes 用）": "OpenAI-compatible endpoint (for Codex/ClawX/Hermes)",
  "Anthropic 端点（Claude Code 用，可空）": "Anthropic endpoint (for Claude Code, optional)",
  "默认模型": "Default model",
  "小任务模型": "Small-task model",
  "Codex 模型（可空）": "Codex model (optional)",
  "Codex 协议": "Codex protocol",
  "「{reply}」 · {ms}ms": "\"{reply}\" · {ms}ms",

  // shell/flows/useCloudFlows.ts
  "已刷新余额：{text}": "Balance refreshed: {text}",
  "还没查到充值到账，稍等几秒再刷新": "The top-up has not arrived yet; refresh again in a few seconds",
  "刷新余额失败：{err}": "Balance refresh failed: {err}",
  "已打开充值页；付款后回到 Kavio 会自动刷新，也可以点「刷新余额」":
    "Top-up page opened; back in Kavio after paying it refreshes by itself, or click \"Refresh balance\"",
  "接入失败：{err}": "Connection failed: {err}",
  "AI 工具": "the AI tools",
  "已接入zeplon云：{who} 现在国内直连；作图/视频技能包可到「AI 技能包」页一键安装，ClawX 请重启生效": "Connected to Zeplon Cloud: {who} now connect directly; install the image/video skill pack on the \"AI skill pack\" page; restart ClawX for it to take effect",
  "已接入zeplon云：{who} 现在国内直连；作图/视频技能包可到「AI 技能包」页一键安装": "Connected to Zeplon Cloud: {who} now connect directly; install the image/video skill pack on the \"AI skill pack\" page",
  "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已导出到 {dir}，ClawX 请重启生效": "Connected to Zeplon Cloud: {who} now connect directly; image/video skill pack exported to {dir}; restart ClawX for it to take effect",
  "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已导出到 {dir}": "Connected to Zeplon Cloud: {who} now connect directly; image/video skill pack exported to {dir}",
  "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已装进 {tools}，ClawX 请重启生效": "Connected to Zeplon Cloud: {who} now connect directly; image/video skill pack installed into {tools}; restart ClawX for it to take effect",
  "已接入zeplon云：{who} 现在国内直连；作图/视频技能包已装进 {tools}": "Connected to Zeplon Cloud: {who} now connect directly; image/video skill pack installed into {tools}",

  // the back end's provider presets
  "zeplon云（Kavio 内置）": "zeplon cloud (built into Kavio)",
  "开箱即用，国内直连。默认 DeepSeek-V4 Flash（快·稳·省，聊天不卡不断），要满血推理在「换模型」里切 Pro；Codex 默认走 DeepSeek 省钱路由（GPT-5.3-Codex 等海外模型价格贵几十倍：可自选模型直连，或联系客服对接）。":
    "Works out of the box, direct inside China. DeepSeek-V4 Flash by default (fast, steady, cheap; chats never stall); for full reasoning switch to Pro under \"Switch model\". Codex takes the DeepSeek budget route by default (overseas models such as GPT-5.3-Codex cost dozens of times more: pick a model to use directly, or contact support).",
  "sk- 开头，充值页可见": "Starts with sk-, shown on the top-up page",
  "DeepSeek 官方": "DeepSeek (official)",
  "国内最快最便宜，需自行注册拿 Key。官方支持 Claude Code 接入。":
    "The fastest and cheapest inside China; register yourself to get a key. Officially supports Claude Code.",
  "sk- 开头": "Starts with sk-",
  "有免费额度，官方支持 Claude Code 接入。": "Has a free allowance; officially supports Claude Code.",
  "在智谱开放平台「API 密钥」页创建": "Create one on the \"API keys\" page of Zhipu's open platform",
  "Kimi（月之暗面）": "Kimi (Moonshot AI)",
  "超长上下文，官方支持 Claude Code 接入。": "Very long context; officially supports Claude Code.",
  "sk- 开头，在「API Keys」页创建": "Starts with sk-; create one on the \"API Keys\" page",
  "本地大模型（Ollama）": "Local LLM (Ollama)",
  "离线 · 免费 · 数据不出本机。在自己电脑跑开源大模型，断网也能用，适合隐私敏感场景。效果受机器配置限制，重活仍建议zeplon云。":
    "Offline · free · data never leaves this computer. Runs open-source models on your own machine, even without network — good where privacy matters. Quality is limited by the hardware; for heavy work the zeplon cloud is still recommended.",
  "本地模型无需 API Key": "Local models need no API key",
  "官方直连（还原）": "Official direct (restore)",
  "清除 Kavio 写入的配置，还原 Anthropic / OpenAI 官方登录。":
    "Removes what Kavio wrote and restores the official Anthropic / OpenAI sign-in.",

  // lib/balance.ts and the balance refresh (pages/Manager.tsx, pages/manager/BalanceStrip.tsx, pages/Guide.tsx):
  // a balance the cloud did not answer for
  "查不到余额": "Balance unavailable",
  "连不上zeplon云，余额暂时查不到，稍后点刷新再看":
    "Can't reach Zeplon Cloud, so the balance is unknown for now; refresh later to see it",
  "正在查余额…": "Checking the balance…",

  // What the host answers for each tool of a switch and for a stop of the
  // Codex route (lib/switchAnswers.ts, components/Outcome.tsx): the page's
  // lines around them, the host's own sentences, and each kind of note worded
  // by the page where it cannot word the host's sentence
  "注意": "Warning",
  "{tool}：{text}": "{tool}: {text}",
  "⚠️ {note}": "⚠️ {note}",
  "没有改动": "Not changed",
  "没有工具被改动": "No tool was changed",
  "请重启 ClawX 生效": "Restart ClawX for it to take effect",
  "已把 {tool} 切到 {name}（{model}）": "Switched {tool} to {name} ({model})",
  "已把 ClawX 模型切到 {name}（{model}）": "Switched ClawX's model to {name} ({model})",
  "已把 Hermes 模型切到 {name}（{model}）": "Switched Hermes's model to {name} ({model})",
  "已移除 {tool} 的zeplon云配置": "Removed the Zeplon Cloud settings from {tool}",
  "没找到 {command} 命令，{tool} 没有改动": "Could not find {command} on this computer, so {tool} was not changed",
  "经本地代理转换（Codex 已不支持 chat 接口）": "Through the local proxy (Codex no longer speaks the chat API)",
  "已自动开 Codex 省钱路由": "Turned on the Codex budget route",
  "OpenClaw 配置未还原: {error}": "OpenClaw's settings were not restored: {error}",
  "{program} 的 {file} 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原（Kavio 的改动记录和备份都不在了）":
    "Kavio's entries are out of {program}'s {file}, but the values of yours they replaced cannot be put back (Kavio's change record and backups are gone)",
  "{files} 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原（Kavio 的改动记录和备份都不在了）":
    "Kavio's entries are out of {files}, but the values of yours they replaced cannot be put back (Kavio's change record and backups are gone)",
  "{program} 的 {file} 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：{names}（Kavio 的改动记录和备份都不在了）":
    "Kavio's entries are out of {program}'s {file}, but your own values they replaced cannot be put back: {names} (Kavio's change record and backups are gone)",
  "{files} 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：{names}（Kavio 的改动记录和备份都不在了）":
    "Kavio's entries are out of {files}, but your own values they replaced cannot be put back: {names} (Kavio's change record and backups are gone)",
  "{file} 的 {names} 没法还原成你原来的值：Kavio 的改动记录丢了":
    "{names} in {file} cannot be put back to your own values: Kavio's change record is lost",
  "{file} 的 {names} 没法还原成你原来的值：Kavio 的改动记录和备份都不在了":
    "{names} in {file} cannot be put back to your own values: Kavio's change record and backups are gone",
  "{tool}：Kavio 的条目已去掉，但被它替换的你原来的值没能还原":
    "{tool}: Kavio's entries are out, but the values of yours they replaced could not be put back",
  "OpenClaw 的配置没能更新，ClawX 自己的配置已切换": "OpenClaw's settings could not be updated; ClawX's own settings were switched",
  "OpenClaw 的配置没能还原": "OpenClaw's settings could not be restored",
};

export default en;
