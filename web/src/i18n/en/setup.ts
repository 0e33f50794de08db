// English texts of the setup page: hero card, the conversational install
// assistant and the tool market. Keys are the Chinese source texts exactly as
// the code writes them; a key belongs to one area only.
const en: Record<string, string> = {
  // pages/setup/HeroCard.tsx
  "AI 装机 · 软件免费，用 AI 才充值": "Install AI · Software is free; you only top up to use AI",
  "第一次用点「一键全安装」最省事，工具全部免费，真正用 AI 时才消耗余额。":
    "First time here? \"One-click full install\" is the easiest. All tools are free; only actually using AI spends balance.",
  "某个工具装不上？看教程": "A tool won't install? See the guide",
  "当前驱动": "Current driver",
  "充值开通zeplon云": "Top up to activate Zeplon Cloud",

  // pages/setup/SetupAssistant.tsx
  "对话式安装向导": "Conversational setup wizard",
  "确定": "OK",

  // pages/setup/ToolMarket.tsx
  "可一键安装": "One-click install",
  "官网指引": "Official site guide",
  "一键把zeplon云(Claude+Codex) + 你在用的工具配置导入 ravo-switch":
    "Import Zeplon Cloud (Claude + Codex) and the tool settings you use now into ravo-switch in one click",
  "一键导入": "One-click import",
  "重新安装 / 更新": "Reinstall / update",
  "已安装（从应用列表打开）": "Installed (open it from the app list)",
  "了解 / 安装": "Learn more / Install",
  "AI 工具市场": "AI Tool Market",
  "按需安装，装好点「打开」即可用。": "Install what you need; click \"Open\" once it's installed.",

  // pages/setup/assistant.ts
  "粘贴 API Key": "Paste your API key",
  "打开zeplon云充值页（获取 / 充值 Key）": "Open the Zeplon Cloud top-up page (get / top up a key)",
  "去 {name} 申请 Key": "Get a key from {name}",
  "我已充值，查余额": "I've topped up, check the balance",
  "查余额": "Check balance",
  "你好，我是 Kavio AI 管家 👋 我来帮你把 AI 编程工具装到这台电脑，并接上国内可用的大模型驱动。先给电脑做个体检…":
    "Hi, I'm Kavio, your AI assistant 👋 I'll install AI coding tools on this computer and connect them to a model provider reachable from China. First, a quick check-up of your computer…",
  "体检失败了，请重开窗口再试。": "The check-up failed. Please reopen the window and try again.",
  "好嘞，开始装 👇 先装 Claude Code（干活最强），再装 Hermes（自带记忆，越用越懂你），最后把终端环境配好，全程走国内加速 + 自动验证修复。第一个装完你就能开始干活了，后面的继续补。装完自动接好zeplon云驱动。": "Here we go 👇 First Claude Code (the strongest worker), then Hermes (built-in memory, it learns your habits), and finally the terminal environment. Everything goes through fast mirrors in China with automatic verification and repair. You can start working as soon as the first one is done while the rest keep installing. Zeplon Cloud is connected automatically at the end.",
  "装 Codex（命令行 + 桌面版）": "Install Codex (CLI + desktop app)",
  "装 Codex 桌面版": "Install the Codex desktop app",
  "装 Codex 命令行版": "Install the Codex CLI",
  "你在工具市场点了 {tool}，现在就装它？": "You picked {tool} in the tool market. Install it now?",
  "安装 {tool}": "Install {tool}",
  "我再想想，看看其他选项": "Let me think, show me other options",
  "Claude Code 和 Codex 都已经在了，直接进入驱动配置（改底层 API 指向国内）。":
    "Claude Code and Codex are both here already, so let's go straight to the driver setup (pointing the underlying API at a provider reachable from China).",
  "Claude Code 和 Codex CLI 都在了。还可以装 Codex 桌面版（图形界面，跟 CLI 共用同一份驱动配置），或直接配驱动。":
    "Claude Code and Codex CLI are both here. You can also install the Codex desktop app (a graphical app that shares the CLI's driver settings), or go straight to the driver.",
  "跳过，直接配驱动": "Skip, set up the driver",
  "直接配驱动": "Go straight to the driver",
  "想装哪个？我推荐 Claude Code（最强编程 agent），装好后用国内驱动直连，不用翻墙。":
    "Which one would you like? I recommend Claude Code (the strongest coding agent); once installed it connects directly through a driver in China, no VPN needed.",
  "装 Claude Code": "Install Claude Code",
  "两个都装": "Install both",
  "跳过安装，直接配驱动": "Skip installing, set up the driver",
  "正在配环境：{tool}（走系统包管理器，装不上会自动跳过）…":
    "Setting up the environment: {tool} (through the system package manager; skipped if it can't be installed)…",
  "✅ {tool} 就绪。": "✅ {tool} is ready.",
  "⚠️ {tool} 没装上（不影响使用，之后可在「厨具工具箱」里再装）：{err}":
    "⚠️ {tool} was not installed (nothing else is affected; you can install it later from the Toolbox): {err}",
  "开始安装 Codex 桌面版（微软商店渠道，不通自动切国内镜像，装完自动验证）…":
    "Installing the Codex desktop app (through the Microsoft Store, switching to a mirror in China if that fails; verified when done)…",
  "开始安装 {tool}（走 npmmirror 国内加速，装完自动验证）…":
    "Installing {tool} (through the npmmirror mirror in China; verified when done)…",
  "已验证": "verified",
  "✅ {tool} 安装成功（{detail}）。": "✅ {tool} installed ({detail}).",
  "✅ {tool} 安装成功（{detail}，经过一轮自动修复）。": "✅ {tool} installed ({detail}, after one automatic repair pass).",
  "提示：Codex 桌面版默认英文。在它的 Settings → Language 选「简体中文」可切中文，但该功能受 OpenAI 灰度控制，部分账号暂时只能英文（这是 OpenAI 侧的问题，非装机失败）。":
    "Tip: the Codex desktop app starts in English. Choose Simplified Chinese under Settings → Language to switch, but OpenAI rolls this out gradually, so some accounts only have English for now (that's on OpenAI's side, not a failed install).",
  "❌ {tool} 没装上：{err}": "❌ {tool} was not installed: {err}",
  "我自己去下载装 ⭐": "I'll download and install it myself ⭐",
  "照教程手动装 ⭐": "Install by hand with the guide ⭐",
  "看手动安装教程 ⭐": "See the manual install guide ⭐",
  "AI 再修一轮（{n}/3）": "Another AI repair pass ({n}/3)",
  "AI 智能修复": "AI smart repair",
  "修复环境并重试": "Repair the environment and retry",
  "直接重试": "Retry",
  "跳过它，继续后面的": "Skip it, go on with the rest",
  "跳过": "Skip",
  "我自己去下载装": "I'll download and install it myself",
  "照教程手动装": "Install by hand with the guide",
  "看手动安装教程": "See the manual install guide",
  "已自动修复：{list}": "Fixed automatically: {list}",
  "仍需注意：{list}": "Still to note: {list}",
  "环境预检执行异常": "The environment check did not run properly",
  "环境注意：{list}": "Environment notes: {list}",
  "环境检查没发现问题，直接重试安装。": "The environment check found no problem; retrying the install.",
  "拿不到设备内置 Key，先跳过 AI 修复（可以选「直接重试」）。":
    "Could not get the device's built-in key, so AI repair is skipped for now (you can choose \"Retry\").",
  "AI 修复需要烧一点 token。Kavio 已为这台电脑生成专属zeplon云 Key：{key}（硬件指纹，恒定不变），目前余额为 0 —— 充值即开通，¥20 起充，¥1 = 50 万 token，修一次只要几千 token。":
    "AI repair uses a few tokens. Kavio has created a Zeplon Cloud key just for this computer: {key} (from the hardware fingerprint, it never changes). Its balance is 0 right now — top up to activate it: from ¥20, ¥1 = 500,000 tokens, and one repair takes only a few thousand tokens.",
  "去充值（打开充值页）": "Top up (open the top-up page)",
  "到账了！余额 {bal}。": "It has arrived! Balance {bal}.",
  "还没查到余额（到账一般几秒到几分钟），稍后再点「查余额」。":
    "No balance yet (a payment usually arrives within seconds to minutes); click \"Check balance\" again in a moment.",
  "跳过 AI 修复": "Skip AI repair",
  "🩺 AI 诊断中（zeplon云直连，即使 Claude 没装好也能修）…":
    "🩺 AI diagnosing (direct via Zeplon Cloud, so it works even when Claude is not installed)…",
  "AI 诊断失败：{err}": "AI diagnosis failed: {err}",
  "AI 诊断：{diag}\n\n（没有可自动执行的修复命令，请按上面说明手动处理后再重试）": "AI diagnosis: {diag}\n\n(No repair command can run automatically; follow the advice above by hand, then try again)",
  "AI 诊断：{diag}\n\n建议执行 {n} 条修复命令（执行前请过目）：\n{commands}": "AI diagnosis: {diag}\n\n{n, plural, one {Suggested repair command} other {# suggested repair commands}} (please look them over first):\n{commands}",
  "执行这 {n} 条修复命令": "{n, plural, one {Run this repair command} other {Run these # repair commands}}",
  "不执行": "Don't run them",
  "执行修复": "Run the repair",
  "修复命令执行完毕，自动重装验证…": "The repair commands have run; reinstalling and verifying…",
  "有修复命令执行失败（已停止），仍会重装验证一次…": "A repair command failed (stopped there); reinstalling and verifying once anyway…",
  "好，我已打开「{tool} 手动安装教程」网页 📖（含可一键复制的命令）。\n\n建议在 Kavio 左侧栏打开「终端」，把教程里的命令逐条粘贴回车。页面里还有「装不上怎么办」通用补救（清代理 / 装 Node / 换源 / 放开脚本策略）。\n\n装好后回来选下面的按钮 👇":
    "OK, I've opened the \"{tool} manual install guide\" page 📖 (with commands you can copy in one click).\n\nOpen the \"Terminal\" in Kavio's sidebar and paste the guide's commands one by one, pressing Enter after each. The page also has general fixes for when installing fails (clear the proxy / install Node / switch mirrors / allow scripts).\n\nWhen it's installed, come back and pick a button below 👇",
  "看教程网页 ⭐": "Open the guide page ⭐",
  "我装好了，重新检测": "I've installed it, check again",
  "先跳过": "Skip for now",
  "看教程网页": "Open the guide page",
  "已重新打开教程网页。": "The guide page is open again.",
  "好，我再跑一遍安装验证看看是否已就绪…": "OK, I'll run the install check again to see whether it's ready…",
  "✅ 检测到 Claude Code 已装好（{ver}），继续帮你配驱动。": "✅ Claude Code is installed ({ver}); let's set up the driver.",
  "还没检测到。请确认命令行里 `claude --version` 能打印版本号；若报「禁止运行脚本」，按教程放开一次 PowerShell 策略。":
    "Not detected yet. Make sure `claude --version` prints a version in the terminal; if it says running scripts is disabled, allow them once in the PowerShell policy as the guide shows.",
  "好，我已经打开「Codex CLI 手动安装教程」网页 📖（含可一键复制的命令，共 4 种方案）。\n\n最稳的做法：在 Kavio 左侧栏打开「终端」，把教程里【方式一】的几条命令逐条粘贴回车。关键是主包安装时带上 `--include=optional`，避免平台二进制被 npm 跳过。\n\n💡 如果 npm 怎么都装不上，直接用教程最下面的【方式四 · 免 npm】—— 一条命令下官方现成程序，绕开 Node 和 npm 全部坑，最可靠。\n\n装好后命令行里 `codex --version` 能打印版本号就成了，回来点「装好了，重新检测」。":
    "OK, I've opened the \"Codex CLI manual install guide\" page 📖 (commands you can copy in one click, 4 ways in all).\n\nThe safest way: open the \"Terminal\" in Kavio's sidebar and paste the commands of [Way 1] one by one. The key is to install the main package with `--include=optional` so npm does not skip the platform binary.\n\n💡 If npm just won't install it, use [Way 4 · without npm] at the bottom of the guide — one command downloads the official ready-made program and avoids every Node and npm pitfall; it's the most reliable.\n\nOnce `codex --version` prints a version in the terminal, you're done; come back and click \"Installed, check again\".",
  "装好了，重新检测": "Installed, check again",
  "✅ 检测到 Codex CLI 已装好（{ver}），继续帮你配驱动。": "✅ Codex CLI is installed ({ver}); let's set up the driver.",
  "还没检测到 Codex。请确认在命令行里 `codex --version` 能打印出版本号 —— 若提示找不到或闪退，先按教程重装 `@openai/codex --include=optional`，再不行直接走【免 npm】官方二进制兜底。":
    "Codex is not detected yet. Make sure `codex --version` prints a version in the terminal — if it is not found or crashes, reinstall `@openai/codex --include=optional` as the guide says, and if that fails too, fall back to the official binary [without npm].",
  "没关系，我已经为你打开「Codex 手动安装教程」网页 📖，照着点几下就能装好。也可以直接用下面的按钮 👇\n\n【方式一·推荐】微软商店：点「打开微软商店」→ 在商店页点【获取 / 安装】，等进度跑完。\n【方式二】商店打不开就点「商店网页版」，用浏览器登录微软账号后点【获取】。\n【方式三】点「下载安装包」直接下安装包（约 664MB），下完在浏览器「下载」里双击它装。\n\n⚠️ 微软商店是后台慢慢装的：进度条跑到 100% 才算装好，刚点完可能这里还检测不到，属正常。":
    "No problem, I've opened the \"Codex manual install guide\" page 📖; a few clicks and it's installed. You can also use the buttons below 👇\n\n[Way 1 · recommended] Microsoft Store: click \"Open the Microsoft Store\" → click [Get / Install] on the store page and wait until it finishes.\n[Way 2] If the store won't open, click \"Store web page\", sign in with your Microsoft account in the browser and click [Get].\n[Way 3] Click \"Download the installer\" to get the installer (about 664 MB) and double-click it in the browser's downloads.\n\n⚠️ The Microsoft Store installs slowly in the background: it's only done when the progress bar reaches 100%, so right after clicking it may not be detected here yet — that's normal.",
  "打开微软商店 ⭐": "Open the Microsoft Store ⭐",
  "商店网页版": "Store web page",
  "下载安装包（664MB）": "Download the installer (664 MB)",
  "打开微软商店": "Open the Microsoft Store",
  "已为你拉起微软商店。在商店页点【获取 / 安装】，等进度条 100% 装完再回来点「装好了，重新检测」。":
    "The Microsoft Store is open. Click [Get / Install] on the store page, wait until the progress bar reaches 100%, then come back and click \"Installed, check again\".",
  "已打开微软商店网页版，点【获取】即可。装完回来点「装好了，重新检测」。":
    "The Microsoft Store web page is open; click [Get]. When it's installed, come back and click \"Installed, check again\".",
  "已开始下载 Codex 安装包（.msix，约 664MB）。下完到浏览器「下载」里双击它，按提示装好后回来点「装好了，重新检测」。":
    "The Codex installer (.msix, about 664 MB) is downloading. When it's done, double-click it in the browser's downloads, follow the prompts, then come back and click \"Installed, check again\".",
  "✅ 检测到 Codex 桌面版已装好，继续帮你配驱动。": "✅ The Codex desktop app is installed; let's set up the driver.",
  "我再等等，重新检测": "I'll wait, check again",
  "知道了，先跳过": "Got it, skip for now",
  "好。如果商店里 Codex 已经装完了，这里还没认出来，多半是需要重启程序刷新 —— 把 Kavio 整个关掉（右下角托盘图标 → 退出），再双击桌面/U盘里的 Kavio.exe 重新打开，就能识别 Codex 了。":
    "OK. If the store has finished installing Codex but it is not recognised here yet, the program usually needs a restart — quit Kavio completely (tray icon at the bottom right → Quit), then double-click Kavio.exe on the desktop or USB drive to open it again, and Codex will be recognised.",
  "💡 提示：请先确认商店里 Codex 的进度条已经 100%（商店里按钮变成「打开」就是装完了）。确认装完后还检测不到的话，把 Kavio 彻底关掉重开一次即可识别。":
    "💡 Tip: first make sure Codex's progress bar in the store has reached 100% (it's done when the store's button reads \"Open\"). If it's still not detected after that, quit Kavio completely and open it again and it will be recognised.",
  "工具都装好了，正在自动接入zeplon云驱动（用本机专属 Key，无需配置）…":
    "The tools are installed. Connecting Zeplon Cloud automatically (with this computer's own key, nothing to configure)…",
  "✅ zeplon云已接好！Claude Code / Codex / Hermes 现在都国内直连，默认用 DeepSeek V4 Flash（最快最省）。（内置 Key 余额为 0，首次使用前去「AI 设置」充值即可，¥20 起充，¥1=50 万 token）": "✅ Zeplon Cloud is connected! Claude Code / Codex / Hermes now connect directly from China, using DeepSeek V4 Flash by default (fastest and cheapest). (The built-in key's balance is 0; top up in \"AI Settings\" before first use — from ¥20, ¥1 = 500,000 tokens)",
  "✅ zeplon云已接好！Claude Code / Codex / Hermes 现在都国内直连，默认用 DeepSeek V4 Flash（最快最省）。（内置 Key 余额 {bal}）": "✅ Zeplon Cloud is connected! Claude Code / Codex / Hermes now connect directly from China, using DeepSeek V4 Flash by default (fastest and cheapest). (Built-in key balance {bal})",
  "🤝 已打通「AI 协同」：这些 AI 共用同一个 Key，可以互相调用分工 —— 比如让 Hermes 或 Claude Code 去调 `claude -p`、`codex exec` 把大任务拆开做、再汇总。在任意一个 AI 里说「用 Kavio 多 AI 协同帮我…」，它就会照着技能包（kavio-teamwork）分工。":
    "🤝 \"AI teamwork\" is on: these AIs share one key and can call each other to split the work — for example Hermes or Claude Code can run `claude -p` and `codex exec` to break a big task apart and then merge the results. Say \"Use Kavio multi-AI teamwork to help me…\" in any of them and it will split the work following the skill pack (kavio-teamwork).",
  "现在选底层驱动（大模型 API）。推荐zeplon云：Kavio 内置，国内直连、充值即用；也可以用你自己的 DeepSeek / GLM / Kimi Key。":
    "Now pick the driver (the model API). We recommend Zeplon Cloud: built into Kavio, direct from China, ready once topped up; you can also use your own DeepSeek / GLM / Kimi key.",
  "现在选底层驱动（大模型 API）。用你自己的 Key 即可；想用内置的zeplon云，可以到「AI 设置」把它加回列表。":
    "Now pick the driver (the model API). Your own key will do; to use the built-in Zeplon Cloud, add it back to the list in \"AI Settings\".",
  "写配置失败：{err}": "Writing the configuration failed: {err}",
  "已清除 Kavio 写入的驱动配置，Claude Code / Codex 还原为官方登录。":
    "The driver settings Kavio wrote are removed; Claude Code / Codex are back on their official login.",
  "这台电脑已有 Kavio 专属 Key：{key}（硬件指纹生成，重装系统前恒定），余额 {bal}。直接用它？":
    "This computer already has its own Kavio key: {key} (made from the hardware fingerprint, stable until the system is reinstalled), balance {bal}. Use it?",
  "用内置 Key（余额 {bal}）": "Use the built-in key (balance {bal})",
  "换我自己的 Key": "Use my own key instead",
  "用内置 Key": "Use the built-in key",
  "用自己的 Key": "Use my own key",
  "Kavio 已为这台电脑生成专属zeplon云 Key：{key}（硬件指纹，无需注册，已保存在本机 ~/.kavio/device.json，重装系统前可备份）。默认余额为 0，充值即开通 —— ¥20 起充，¥1 = 50 万 token，驱动是 DeepSeek-V4 Pro 满血版。":
    "Kavio has created a Zeplon Cloud key just for this computer: {key} (from the hardware fingerprint, no sign-up; saved in ~/.kavio/device.json — back it up before reinstalling the system). Its balance starts at 0; top up to activate it — from ¥20, ¥1 = 500,000 tokens, driven by the full DeepSeek-V4 Pro.",
  "去充值（打开充值页，已带 Key）": "Top up (open the top-up page with the key)",
  "到账！余额 {bal}。用内置 Key 继续。": "It has arrived! Balance {bal}. Going on with the built-in key.",
  "还没查到余额（到账一般几秒到几分钟），充值完稍等再点「查余额」。":
    "No balance yet (a payment usually arrives within seconds to minutes); wait a little after paying, then click \"Check balance\" again.",
  "用我自己的 Key": "Use my own key",
  "好，把你的zeplon云 Key 粘贴进来（{hint}）。": "OK, paste your Zeplon Cloud key here ({hint}).",
  "好，用 {name}。把你的 API Key 粘贴进来（{hint}）。没有的话点下面按钮去申请。":
    "OK, {name} it is. Paste your API key here ({hint}). If you don't have one, click the button below to get one.",
  "写入底层配置（{list}）…": "Writing the configuration ({list})…",
  "配置已写入。现在实测连通 —— 让模型真实回一句话…": "Configuration written. Now a real test — asking the model for an actual reply…",
  "Claude Code 链路（Anthropic 格式）": "Claude Code link (Anthropic format)",
  "Codex 链路（OpenAI 格式）": "Codex link (OpenAI format)",
  "🎉 全部链路打通！驱动已生效（配置热更新，新开终端即可用）。":
    "🎉 Every link works! The driver is in effect (settings reload live; open a new terminal to use it).",
  "有链路没通。常见原因：Key 没充值 / 模型名不对 / 网络波动。":
    "A link did not get through. Common causes: the key is not topped up / a wrong model name / an unsteady network.",
  "重新输入 Key": "Enter the key again",
  "换一个驱动": "Switch driver",
  "先这样，稍后再说": "That's it for now, later",
  "先这样": "That's it for now",
  "· Claude Code：{ver}（终端输入 claude 即可用）": "· Claude Code: {ver} (type claude in a terminal)",
  "· Codex CLI：{ver}（终端输入 codex 即可用）": "· Codex CLI: {ver} (type codex in a terminal)",
  "· Codex 桌面版：已安装（和 CLI 共用驱动配置，切一次两边生效）":
    "· Codex desktop app: installed (shares the CLI's driver settings; one switch applies to both)",
  "· 便携 Node 已装到 ~/.kavio/runtime（已写入 PATH，新终端生效）":
    "· Portable Node is installed in ~/.kavio/runtime (added to PATH; new terminals pick it up)",
  "搞定！\n以后随时回到这里：换驱动、查余额、修复安装都行。": "All done!\nCome back here any time to switch drivers, check your balance or repair an install.",
  "搞定！\n{lines}\n以后随时回到这里：换驱动、查余额、修复安装都行。": "All done!\n{lines}\nCome back here any time to switch drivers, check your balance or repair an install.",
  "⚠️ 检测到系统代理（{proxy}）：claude/codex 会走它。如果上面实测能通、工具里却报连接错误，多半是代理节点失效了：把zeplon云 API 的域名加进代理的直连名单，或先关掉代理再试。": "⚠️ A system proxy was detected ({proxy}): claude/codex will go through it. If the test above worked but the tools report connection errors, the proxy node is most likely dead: put the Zeplon Cloud API's domain on the proxy's direct list, or switch the proxy off and try again.",
  "接下来去哪干活？推荐 Kavio-Workspace（Kavio 自带的工作台，对话 + 终端 + 作图都在一个界面里）：\n· 想要最全的能力 → 工作台右上角点「终端」，输入 claude 回车，就是完整的 Claude Code；\n· 不想碰黑乎乎的终端 → 直接在对话框里说人话就行，底下跑的是同一个 Claude Code、同一个 Key。":
    "Where to work next? We recommend Kavio-Workspace (Kavio's own workbench: chat + terminal + images in one window):\n· For the full power → click \"Terminal\" at the top right of the workspace, type claude and press Enter: that's the complete Claude Code;\n· Rather not touch a dark terminal → just talk in the chat box; underneath runs the same Claude Code with the same key.",
  "进 Kavio-Workspace 开始干活": "Go to Kavio-Workspace and get to work",
  "先不用，我自己逛逛": "Not now, I'll look around",
  "进 Kavio-Workspace": "Go to Kavio-Workspace",

  // pages/setup/cards.tsx
  "未检测到": "Not found",
  "Claude 桌面版": "Claude desktop app",
  "电脑体检结果": "Computer check-up",
  "安装日志（失败）": "Install log (failed)",
  "安装日志（成功）": "Install log (succeeded)",
  "等待输出…": "Waiting for output…",
  "模型回话：「{reply}」": "Model replied: \"{reply}\"",
  "zeplon云余额：": "Zeplon Cloud balance: ",

  // pages/setup/model.ts
  "OpenClaw CLI（原版）": "OpenClaw CLI (original)",
  "Windows Terminal（治终端乱码）": "Windows Terminal (fixes garbled terminal text)",
  "ffmpeg（视频拼接/成片要它）": "ffmpeg (needed to join and render videos)",
  "LibreOffice（导出 PDF、看老 .doc 要它，包较大请耐心）":
    "LibreOffice (needed to export PDF and read old .doc files; a large download, please be patient)",
  "MarkItDown（读客户拿来的 Word/Excel/PDF）": "MarkItDown (reads the Word/Excel/PDF files clients send)",
  "官方默认 / 未配置": "Official default / not configured",
  "zeplon云（内置）": "Zeplon Cloud (built-in)",
  "内置 Key 检测中…": "Checking the built-in key…",
  "余额偏低，Codex 可能不够一次请求": "Balance is low; Codex may not have enough for one request",
  "zeplon云已开通": "Zeplon Cloud is active",
  "余额不足，请充值": "Balance too low, please top up",

  // the installer: an install that finds no registry, and command lines it cannot judge (texts the back end sends)
  "连不上网络或 npm 软件源：请检查网络连接或代理设置后重试。":
    "Cannot reach the network or the npm registries: check your network connection or proxy settings and try again.",
  "skill 步骤命令过长或过于复杂，无法判断是否安全，已拦截":
    "Skill step blocked: the command is too long or too complex to judge whether it is safe",
  "skill 步骤无法判断是否安全，已拦截：{reason}": "Skill step blocked: cannot judge whether it is safe: {reason}",
  "验证命令过长或过于复杂，无法判断是否安全，已拦截":
    "Verify command blocked: it is too long or too complex to judge whether it is safe",
  "验证命令无法判断是否安全，已拦截：{reason}": "Verify command blocked: cannot judge whether it is safe: {reason}",
  "命令过长或过于复杂，无法判断是否安全，拒绝执行":
    "Refused to run: the command is too long or too complex to judge whether it is safe",
  "无法判断命令是否安全，拒绝执行：{reason}": "Refused to run: cannot judge whether the command is safe: {reason}",

  // pages/setup/model.ts: a balance the cloud did not answer for
  "连不上zeplon云，余额暂时查不到": "Can't reach Zeplon Cloud; the balance is unknown for now",
};

export default en;
