// English texts of the mini-apps and the night shift.
const en: Record<string, string> = {
  // pages/MiniApps.tsx
  "已安装：{name} {version}": "Installed: {name} {version}",
  "卸载「{name}」？\n\n它产出的文件会保留在产出箱里。": "Uninstall \"{name}\"?\n\nThe files it made stay in the output inbox.",
  "已卸载 {name}": "Uninstalled {name}",
  "已复制，粘给你的 AI 就行": "Copied — just paste it to your AI",
  "Dockapp AI 小程序": "Dockapp AI mini-apps",
  "已装 {version}": "Installed {version}",
  "有新版 {version}": "New version {version}",
  "独立应用": "Standalone app",
  "贴在屏幕边上的一条窄条：把 AI 生成的东西拖进去，选一个确定的动作，看预览、确认、拿结果。":
    "A narrow strip at the edge of the screen: drag in what the AI made, pick a clear action, check the preview, confirm and take the result.",
  "内置九宫格切图、图片标注、AI 海报二维码、对话导出、备忘贴；装一个":
    "It comes with grid slicing, image notes, AI poster QR codes, chat export and sticky notes; install a",
  "它就自动成为 AI 能调的工具。": "and it becomes a tool the AI can call.",
  "它自己检查更新、和 Kavio 各发各的版 —— 这里只负责帮你装上和打开。":
    "It checks for its own updates and is released apart from Kavio — this page only installs and opens it for you.",
  "更新到 {version}": "Update to {version}",
  "装到本机": "Install on this computer",
  "发布页": "Releases",
  "源码与说明": "Source & docs",
  "暂时查不到最新版本（离线或更新源不可达），装没装、能不能打开不受影响。":
    "The latest version cannot be checked right now (offline or the update source is unreachable); installing and opening are not affected.",
  "Kavio 内置小程序": "Kavio built-in mini-apps",
  "从文件安装": "Install from file",
  "装好即用的小工具 —— 去水印、改图上的字、把证件抠出来摆正。 你点图标用，AI 也能直接调同一个能力。":
    "Small tools ready once installed — remove watermarks, change text in a picture, cut out and straighten an ID card. You click the icon; the AI can call the same ability directly.",
  "还没装小程序": "No mini-apps installed yet",
  "点右上角「从文件安装」选一个 .kvapp 包": "Click \"Install from file\" at the top right and choose a .kvapp package",
  "开发中": "In development",
  "无特殊权限（完全沙箱）": "No special permissions (fully sandboxed)",
  "无特殊权限": "No special permissions",
  "这台电脑的内核挡不住它：{what}": "This computer's kernel cannot stop it from: {what}",
  "向你的其他程序发信号": "signalling your other programs",
  "调试你的其他程序": "tracing your other programs",
  "连本机其他程序的服务": "reaching other programs' local services",
  "没申请也能联网": "going online without having asked",
  "连声明端口上的任何主机（只能限制端口，不能限制主机）":
    "reaching any host on the declared ports (only ports can be limited, not hosts)",
  "连声明之外的端口（这台电脑的内核连端口也限制不了）":
    "reaching ports beyond the declared ones (this computer's kernel cannot limit even ports)",
  "发 UDP 等其他网络数据": "sending UDP and other network traffic",
  "改你的文件": "changing your files",
  "清空它读得到的文件（内核挡不住截断）": "emptying files it can read (the kernel cannot hold truncation)",
  "改你的文件的权限、属主和时间": "changing your files' permissions, owners and times",
  "向设备发控制命令": "sending control commands to devices",
  "从首页移除": "Remove from home",
  "钉到首页": "Pin to home",
  "做一个自己的小程序": "Build your own mini-app",
  "开放格式": "open format",
  "小程序是{open}（Apache-2.0）—— 谁都能做、能改、能打包成 .kvapp 发给别人，不用问我们。": "Mini-apps are an {open} (Apache-2.0) — anyone can build one, change one and package it as a .kvapp for others, without asking us.",
  "写一次，三个面自动都有：你点图标、AI 直接调、命令行也能调。":
    "Write it once and it works three ways: you click the icon, the AI calls it, and the command line can call it too.",
  "最省事的做法：把下面这段话丢给你自己的 AI（Claude Code / Codex 都行），它会照着做完并装好。":
    "The easiest way: hand the text below to your own AI (Claude Code or Codex); it follows it, builds the app and installs it.",
  "帮我做一个 Kavio 小程序：__在这里说清楚要做什么，比如「批量给图片加水印」__\n\n开放规范、可直接抄的示例都在 {repo}\n先读 skill/kavio-miniapp/SKILL.md，照它做（里面有起骨架的命令和四个能跑的例子）。\n做完用 scripts/install-local.mjs 装到我本机，我在 Kavio 的「小程序」页就能看到。":
    "Build me a Kavio mini-app: __say exactly what it should do here, e.g. \"add a watermark to a batch of pictures\"__\n\nThe open specification and examples you can copy are at {repo}\nRead skill/kavio-miniapp/SKILL.md first and follow it (it has the commands that set up the skeleton and four working examples).\nWhen done, install it on my computer with scripts/install-local.mjs; I will see it on Kavio's \"Mini-apps\" page.",
  "复制这段话给 AI": "Copy this for your AI",
  "上手教程": "Getting started",
  "开放规范 · 示例": "Open spec · examples",
  "小程序跑在沙箱里：读不到你的用户目录、起不了别的程序。 做好的动作会自动出现在命令行和 MCP 里，AI 用的和你点的是同一份实现。":
    "Mini-apps run in a sandbox: they cannot read your home folder or start other programs. Their actions appear on the command line and in MCP by themselves — the AI uses the very same implementation you click.",

  // pages/NightShift.tsx
  "清空全部行为记录？删了就找不回来了。": "Clear the whole activity record? Once deleted it cannot be brought back.",
  "已清空": "Cleared",
  "白天 AI 陪你干活，晚上替你值班 · 当前阶段：只记录，不执行":
    "By day the AI works with you, by night it keeps watch · for now it only records, it does not act",
  "这一版先把「黑匣子」装上：把这台电脑上发生的动作记成一条可回看的时间轴 —— 哪些是你点的，哪些是 AI 自己干的。":
    "This version fits the \"black box\" first: what happens on this computer is recorded as a timeline you can look back on — what you clicked, and what the AI did on its own.",
  "让 AI 半夜真正动手的那些能力（熔断、护栏、快照回滚、交班报告）都还没开放，列在下方。先有记录再谈放权：没有时间轴就不知道正常是什么样，也就判断不了什么叫失控。":
    "The abilities that would let the AI really act at night (circuit breakers, guard rails, snapshot roll-back, handover reports) are not open yet; they are listed below. Records come before handing over control: without a timeline nobody knows what normal looks like, so nobody can tell when things get out of hand.",
  "行为时间轴": "Activity timeline",
  "记录已关闭": "Recording off",
  "行为记录已关闭": "Activity recording is off",
  "关闭期间发生的事不会留痕。夜班的交班报告依赖这份记录。":
    "Nothing that happens while it is off leaves a trace. The night shift's handover report relies on this record.",
  "这个窗口里还没有记录": "Nothing recorded in this period yet",
  "在 Kavio 里点几下、或让 AI 干点活，回来再看就有了。": "Click around in Kavio or let the AI do some work, then come back.",
  "{day} · {n} 条": "{day} · {n, plural, one {# entry} other {# entries}}",
  "AI 动过的文件": "Files the AI changed",
  "这份记录里有什么": "What this record holds",
  "只记 Kavio 里发生的动作和 AI 调的工具。不记键盘鼠标、不记你开了什么软件、不记浏览器。":
    "Only actions in Kavio and the tools the AI calls. No keyboard or mouse, no record of which programs you open, no browser.",
  "不记对话正文、不记文件内容、不记 Key。路径只留工作区内的相对位置，命令只留第一个词。":
    "No conversation text, no file contents, no keys. Paths keep only their place inside the work folder; commands keep only their first word.",
  "只存在你自己电脑上（{dir}），保留 {n} 天，不上传任何地方。": "Stored only on your own computer ({dir}), kept {n, plural, one {# day} other {# days}}, uploaded nowhere.",
  "清空记录": "Clear the record",
  "夜班能力 · 规划中": "Night shift abilities · planned",
  "下面这些还没开放，点一下可以看它是什么": "These are not open yet; click one to see what it is",
  "暂未开放": "Not open yet",
  "为什么还没开放？": "Why not yet?",
  "系统": "System",
  "别让电脑睡": "Keep the computer awake",
  "夜班期间抑制系统休眠（屏幕照常黑，机器不睡），到点自动解除。":
    "Keeps the system from sleeping during the night shift (the screen still goes dark, the machine stays awake) and lets go at the set time.",
  "这是夜班的头号前置：现在定时任务活在应用进程里，你合盖走人后 Windows 一睡，一整晚一条都不会跑，而且不会报错。":
    "This comes before everything else: scheduled jobs live in the application's process, so once you close the lid and Windows sleeps, not one of them runs all night — and nothing reports it.",
  "Token 保险丝": "Token fuse",
  "给一整个夜班班次设一个预算池（今晚最多花多少），触线即停并留证；单轮异常暴涨当场掐断。":
    "Gives the whole night shift one budget (the most it may spend tonight); it stops at the limit and keeps the evidence, and a turn that suddenly balloons is cut off at once.",
  "花费口径要用「跑前跑后查余额取差值」才准 —— 委派给 Claude / Codex 那条路我们只拿到输出，本地算不出它烧了多少。这条要先落地。":
    "Spending is only accurate as \"the balance before minus the balance after\" — for work handed to Claude / Codex we only get the output and cannot tell locally how much it burned. That has to land first.",
  "失控护栏": "Runaway guard rails",
  "拦住无人值守时不该发生的操作：git reset --hard / clean -fd / push --force、对外发布、超量删除。":
    "Stops what should not happen unattended: git reset --hard / clean -fd / push --force, publishing, mass deletions.",
  "现有黑名单挡的是格盘、删系统这类一眼恶意的；真正会出事的是「合法命令 + 全授权 + 没人看着」，这批一条都没拦。":
    "Today's deny list stops the plainly malicious, like formatting a disk or deleting the system; what really goes wrong is \"a legal command + full permission + nobody watching\", and none of those are stopped yet.",
  "夜班前快照 · 一键回滚": "Snapshot before the shift · one-click roll-back",
  "开工前给工作区打个快照，早上一个按钮回到夜班前。":
    "Takes a snapshot of the work folder before the shift; in the morning one button takes you back.",
  "监控只能告诉你「它删了」，救不回来。这才是「AI 乱删文件」的解药 —— 而且工作区是 git 仓库时成本几乎为零。":
    "Monitoring can only tell you \"it deleted it\"; it cannot bring it back. This is the cure for \"the AI deleted my files\" — and nearly free when the work folder is a git repository.",
  "交班报告": "Handover report",
  "早上一张纸：今晚跑了什么、花了多少、动了哪些文件、有几次被拦下等你定夺。":
    "One page in the morning: what ran tonight, what it cost, which files changed, and how often it was stopped to wait for your decision.",
  "上面那条时间轴就是它的原料。等执行类能力开放后，这份报告才有内容可交。":
    "The timeline above is its raw material. Once the abilities that act are open, the report will have something to hand over.",
  "夜间免打扰": "Quiet at night",
  "夜班期间不弹提示、不抢焦点、不亮屏，托盘换个配色表示在值班。":
    "No pop-ups, no stolen focus, no screen waking during the shift; the tray changes colour to show it is on duty.",
  "半夜被自己的电脑吵醒一次，客户就再也不会开夜班了。":
    "Woken once at night by their own computer, a customer never turns the night shift on again.",
  "读不到行为记录：": "Could not read the activity record: ",
  "已开启行为记录": "Activity recording is on",
  "已关闭 —— 此后的动作不再留痕": "Off — actions from now on leave no trace",
  "你干的": "By you",
  "AI 干的": "By the AI",
  "AI 动过文件": "AI file changes",
  "关闭记录": "Stop recording",
  "开启记录": "Start recording",
};

export default en;
