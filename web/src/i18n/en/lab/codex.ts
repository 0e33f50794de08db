// English texts of the Codex workstation: guides, routes, the station, tasks
// and templates.
const en: Record<string, string> = {
  // pages/CodexZone.tsx
  "Mac 版 Codex 请下载官方 DMG，拖到 Applications 后回 Kavio 重新检测":
    "For Codex on a Mac, download the official DMG, drag it into Applications, then come back to Kavio to check again",
  "已把 Codex 接到zeplon云，并通过 responses 实测": "Codex is connected to zeplon cloud and passed a live Responses test",
  "配置已写入，但连通测试失败：{err}": "Configuration written, but the connectivity test failed: {err}",
  "请检查余额/网络": "check your balance / network",
  "已复制到剪贴板": "Copied to the clipboard",
  "复制失败，请手动选中文本复制": "Copy failed; select the text and copy it by hand",

  // pages/codex/Guides.tsx
  "客户只点 Codex 工作站，不需要找 bat 或配置文件。":
    "Customers only click the Codex workstation; no bat or configuration files to hunt for.",
  "先安装 Codex，再接zeplon云，最后用模板开工。": "Install Codex first, then connect zeplon cloud, then start with a template.",
  "API Key 只在本机配置页输入，不发微信、不发聊天窗口。":
    "API keys are entered only on this computer's settings page, never sent over WeChat or a chat window.",
  "安装失败时留在当前页，点手动安装教程继续。": "If the install fails, stay on this page and continue with the manual install guide.",
  "安全配置规则": "Safe configuration rules",
  "默认用 Kavio 设备 Key 接zeplon云，不让客户把私密 Key 发到聊天窗口。客户自有 Key 只在本机 AI 设置页输入。":
    "By default zeplon cloud is reached with Kavio's device key, so customers never send a private key into a chat window. A customer's own key is entered only on this computer's AI settings page.",
  "自动安装不成功时，走手动安装最稳": "When the automatic install fails, the manual install is the safest way",
  "Windows 有些电脑没有 winget、商店后台注册很慢，或被杀毒/公司策略拦住；Mac 需要下载 DMG 后拖到 Applications。教程里给了官方入口和国内兜底，成功任意一条即可。":
    "Some Windows computers lack winget, register Store apps slowly, or are blocked by antivirus / company policy; on a Mac you download the DMG and drag it into Applications. The guide gives the official source and a domestic fallback; any one that works is enough.",
  "打开手动安装教程": "Open the manual install guide",
  "computer use 怎么用（让 Codex 操作浏览器 / 电脑）": "How to use computer use (let Codex operate the browser / computer)",
  "接zeplon云驱动": "connect the zeplon cloud driver",
  "下载完就能让它{act}了。装完没反应多半是运行时还在下，等一会或重发一次任务即可。": "Once that is done you can have it {act}. If nothing happens after installing, the runtime is most likely still downloading; wait a little or send the task again.",
  "打开 Codex，在左侧找 {automations}（英文界面叫 Automations），选 {computer}（@computer）发一条任务；首次它会自动下载私有运行时（约几十 MB，需联网，稍等一会）。": "Open Codex, find {automations} on the left, choose {computer} and send a task; the first time it downloads its private runtime (a few dozen MB, needs the network, give it a moment).",
  "装好 {app}（上方状态卡一键装），并 {driver}（computer use 需要支持工具调用的上游，zeplon云支持）。": "Install the {app} (one click on the status card above) and {driver} (computer use needs an upstream with tool calls, which zeplon cloud has).",
  "「自动化」": "Automations",
  "「@电脑」": "@computer",
  "操作浏览器、点按键盘鼠标": "drive the browser and press keys and click the mouse",
  "看完整图文教程（含商店安装 / 重启识别）": "Read the full illustrated guide (Store install / detection after restart)",
  "安装教程": "Install guide",
  "安装 Codex 桌面版": "Install the Codex desktop app",
  "装不上？手动安装教程": "Won't install? Manual install guide",
  "图形界面，内置 computer use。Windows 一键安装成功后会自动接zeplon云驱动；Mac 走官方 DMG，装好后点一键接入即可。":
    "A graphical app with computer use built in. On Windows a successful one-click install connects the zeplon cloud driver by itself; on a Mac use the official DMG, then click connect once it is installed.",
  "手动安装": "Manual install",
  "高级配置 · 本地模型 / 自定义驱动": "Advanced · local models / custom driver",
  "用自己显卡离线跑开源模型（codex --oss），或接你自己的 OpenAI 兼容 API":
    "Run open models offline on your own GPU (codex --oss), or connect your own OpenAI-compatible API",

  // pages/codex/RoutePanel.tsx
  "切换失败: {e}": "Switch failed: {e}",
  "已切到 {m} · 重启 Codex 生效": "Switched to {m} · restart Codex to apply",
  "Codex 仍在用 {m}": "Codex still uses {m}",
  "请填模型名（如 kimi-k2-0711-preview）": "Enter a model name (e.g. kimi-k2-0711-preview)",
  "已切到自定义端点 · 重启 Codex 生效": "Switched to the custom endpoint · restart Codex to apply",
  "已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）":
    "Route off · Codex talks straight to gpt-5.x-codex (pricey; restart Codex to apply)",
  "Codex 模型路由": "Codex model route",
  "当前：{m}": "Current: {m}",
  "已关 · 直连贵的 GPT": "Off · straight to the pricey GPT",
  "zeplon云任意模型": "any zeplon cloud model",
  "Codex 只认 responses，本地代理把它转成 chat 接{any}。国产{cheap}、海外旗舰能用但{pricey}。切换后{restart}生效。": "Codex only speaks Responses; the local proxy turns it into chat so it can use {any}. Chinese models {cheap}; overseas flagships work but {pricey}. After a switch, {restart} to apply it.",
  "省钱": "save money",
  "按量更贵": "cost more per call",
  "重启 Codex": "restart Codex",
  "用自己的订阅 / 自定义端点（粘 key + 地址）": "Use your own subscription / custom endpoint (paste key + address)",
  "适合 Kimi 平台 / MiniMax / DeepSeek 官方 / OpenRouter 等 OpenAI 兼容端点。key 只存本机、只用于你自己的账户计费。":
    "For OpenAI-compatible endpoints such as the Kimi platform, MiniMax, DeepSeek's own API or OpenRouter. The key stays on this computer and only bills your own account.",
  "端点 Base URL（如 {url}，留空=zeplon云）": "Endpoint base URL (e.g. {url}; blank = zeplon cloud)",
  "模型名（如 kimi-k2-0711-preview）": "Model name (e.g. kimi-k2-0711-preview)",
  "你的 API Key（留空=用zeplon云设备 Key）": "Your API key (blank = the zeplon cloud device key)",
  "接入自定义端点": "Connect custom endpoint",
  "只有 Codex 需要这个代理——Claude / Hermes / Kavio 助手本来就直连便宜模型。":
    "Only Codex needs this proxy — Claude / Hermes / the Kavio assistant already talk to cheap models directly.",
  "关闭路由（直连贵 GPT）": "Turn the route off (straight to pricey GPT)",

  // pages/codex/Station.tsx
  "Codex 工作站": "Codex workstation",
  "给客户用的一站式 Codex 入口：安装桌面版、接入zeplon云、复制任务模板、查看 computer use 教程。":
    "A one-stop Codex entry for customers: install the desktop app, connect zeplon cloud, copy task templates, read the computer use guide.",
  "打开 Codex": "Open Codex",
  "管理模型": "Manage models",
  "一键接zeplon云": "Connect zeplon cloud",
  "任务模板库": "Task template library",
  "待安装": "Not installed",
  "驱动": "Driver",
  "已接入": "Configured",
  "连通已验证": "Connection verified",
  "连通测试失败": "Connection test failed",
  "待接入": "Not connected",
  "Codex 状态": "Codex status",
  "检测中": "Checking",
  "打开 Mac 安装教程": "Open the Mac install guide",
  "关掉 Kavio 再打开": "quit Kavio and open it again",
  "DMG 拖进 Applications 后，装好后{restart}，这里就会变「已装」。": "Drag the DMG into Applications; once it is installed, {restart} and this line turns to “Installed”.",
  "自动装不上？点这里手动安装": "Automatic install not working? Install it by hand here",
  "自动安装没完成": "The automatic install did not finish",
  "zeplon云驱动": "zeplon cloud driver",
  "换模型 / 换驱动": "Change model / driver",
  "接入中…": "Connecting…",
  "安装 Codex": "Install Codex",
  "已安装 {ver}": "Installed {ver}",
  "已检测到桌面版": "Desktop app detected",
  "一键安装或打开教程": "One-click install or open the guide",
  "接zeplon云": "Connect to zeplon cloud",
  "已写入 Kavio 管理配置": "Kavio-managed configuration written",
  "写入 Base URL、模型和设备 Key": "Writes the base URL, model and device key",
  "一键接入": "Connect",
  "验证能用": "Check it works",
  "接入时已做 responses 连通测试": "A Responses connectivity test ran when connecting",
  "接入后会自动实测一次": "Tested live once after connecting",
  "responses 连通测试已通过": "The Responses connectivity test passed",
  "配置已写入，还没实测连通": "Configuration written, connection not tested yet",
  "连通测试失败：{err}": "The connectivity test failed: {err}",
  "连通测试通过：Codex 能经zeplon云正常应答": "Connectivity test passed: Codex gets answers through zeplon cloud",
  "实测一次": "Test it live",
  "刷新状态": "Refresh status",
  "复制模板开工": "Copy a template and start",
  "修 bug、做网页、多 Agent、交付自检": "Fix bugs, build web pages, multi-agent work, pre-delivery checks",
  "看模板": "View templates",
  "Codex 交付流程": "Codex delivery checklist",
  "装机、接驱动、验证、开工都在这一页完成，原 Kavio 其他入口继续保留。":
    "Install, connect the driver, verify and start work, all on this page; Kavio's other entries stay where they were.",
  "完成": "Done",
  "待处理": "To do",

  // pages/codex/Tasks.tsx
  "任务生成器": "Task generator",
  "不会写提示词也能用": "No prompt-writing skills needed",
  "选一个场景，回答几个问题、填一句话，自动生成 Codex 能直接执行的标准任务，一键复制粘贴进去即可。":
    "Pick a scenario, answer a few questions and write one line; you get a standard task Codex can run as it is. Copy it and paste it in.",
  "先想清楚这几点": "Think these through first",
  "生成的任务（复制进 Codex）": "Generated task (copy into Codex)",
  "上面还没填内容，现在复制会带示例占位；填一句你的真实需求会更准。":
    "Nothing filled in yet, so a copy now carries the example text; one line of your real need makes it more precise.",
  "全部复制": "Copy all",
  "{n} 个标准任务话术，重点是目标、约束和验收，不让 Codex 猜。":
    "{n} standard task scripts, built around goals, constraints and acceptance, so Codex never has to guess.",
  "用它生成": "Generate with it",

  // pages/codex/logic.ts
  "已就绪": "Ready",
  "还差一步": "One step left",
  "待配置": "Not set up",
  "修复": "Repair",
  "验证": "Verify",
  "{prefix}：{line}": "{prefix}: {line}",
  "接入失败：zeplon云余额不足，请去「② zeplon云·充值」补充余额后再试":
    "Connection failed: zeplon cloud balance is too low; top up under “② zeplon cloud · Top-up” and try again",
  "接入失败：Key 暂时不可用，请先充值后刷新；仍不行再重新接入zeplon云驱动":
    "Connection failed: the key is not usable right now; top up and refresh first, and if it still fails connect the zeplon cloud driver again",
  "接入失败：连接超时，检查下网络再试一次": "Connection failed: timed out; check your network and try again",
  "接入失败：网络连不上，检查下网络再试一次": "Connection failed: no network connection; check your network and try again",
  "接入失败，可去「AI 设置」页手动配置 Codex": "Connection failed; you can set up Codex by hand on the “AI settings” page",

  // pages/codex/models.ts
  "🇨🇳 国产 · 省钱推荐": "🇨🇳 Chinese models · budget picks",
  "默认推荐 · 最快最省": "Default pick · fastest and cheapest",
  "满血推理 · 更慢更费": "Full reasoning · slower and costlier",
  "中文顺手": "Handy for Chinese",
  "通义 Qwen3.7 Max": "Tongyi Qwen3.7 Max",
  "国产偏聪明": "The smarter Chinese pick",
  "🌍 海外旗舰 · 更贵": "🌍 Overseas flagships · pricier",
  "编程之王 · 费额度": "King of coding · uses more credit",
  "Gemini 3.1 Pro · 谷歌": "Gemini 3.1 Pro · Google",

  // pages/codex/templates.ts
  "代码": "Code",
  "接手陌生项目先分析": "Analyse an unfamiliar project first",
  "让 Codex 先读结构、启动方式、测试命令和风险，再动手，少误改。":
    "Have Codex read the structure, how to start it, the test commands and the risks before touching anything, so fewer wrong edits.",
  "项目在哪个文件夹？": "Which folder is the project in?",
  "你最终想改成什么样？": "What do you want it to become in the end?",
  "有没有绝对不能动的文件或功能？": "Are there files or features that must not be touched?",
  "我的目标": "My goal",
  "写你接手这个项目后要完成的目标，例如：给这个后台加一个导出 Excel 的按钮。":
    "Write what you need to achieve with this project, e.g.: add an Export to Excel button to this admin panel.",
  "请先不要改文件。请阅读当前项目结构，找出技术栈、启动方式、关键目录、测试命令和潜在风险。\n【我的目标】\n{{FILL}}\n请输出：\n1. 项目结构和关键文件。\n2. 运行、构建、测试命令。\n3. 你建议先看的文件。\n4. 实施前的风险和需要我确认的问题。\n5. 信息足够的话，再给出下一步最小执行计划。":
    "Do not change any files yet. Read the current project structure and work out the tech stack, how it starts, the key folders, the test commands and potential risks.\n[My goal]\n{{FILL}}\nPlease give me:\n1. The project structure and key files.\n2. The run, build and test commands.\n3. The files you suggest reading first.\n4. The risks before starting and the questions I need to answer.\n5. If there is enough information, the smallest plan for the next step.",
  "实现一个功能": "Implement a feature",
  "明确知道要加什么、但不确定改哪里时用。按最小改动执行。":
    "For when you know what to add but not where to change it. Done with the smallest change.",
  "要加的功能是什么，谁来用？": "What is the feature, and who will use it?",
  "做完以后怎么算成功？": "How will you know it worked?",
  "有没有必须沿用的写法或不能改的接口？": "Any conventions to keep or interfaces that must not change?",
  "功能目标": "Feature goal",
  "写清楚要加的功能，例如：在订单列表页加一个按日期筛选的下拉框。": "Describe the feature, e.g.: add a date filter drop-down to the order list page.",
  "请按最小改动实现下面的功能，先读相关代码，确认改动位置后再动手。\n【功能目标】\n{{FILL}}\n要求：\n1. 先列出打算修改或新增的文件，以及每处改动的理由。\n2. 沿用项目现有的写法、命名和目录结构，不经我同意不引入新依赖。\n3. 不改与这个功能无关的代码。\n4. 为新功能补上必要的测试，并运行已有测试确认没有回归。\n5. 完成后总结改了什么、怎么验证、还有哪些情况没覆盖。\n请先给出计划，等我确认后再改文件。":
    "Implement the feature below with the smallest change. Read the relevant code first and settle where to change it before you start.\n[Feature goal]\n{{FILL}}\nRequirements:\n1. First list the files you plan to change or add, with the reason for each change.\n2. Follow the project's existing style, naming and folder layout; add no new dependency without my consent.\n3. Do not touch code unrelated to this feature.\n4. Add the tests the feature needs and run the existing tests to confirm nothing regressed.\n5. When done, sum up what changed, how to verify it and which cases are not covered.\nGive me the plan first and change files only after I confirm.",
  "排错": "Debugging",
  "修复报错": "Fix an error",
  "把现象、复现步骤、日志交给 Codex，让它先定位根因再动手。":
    "Give Codex the symptom, the steps to reproduce and the logs, and have it find the root cause before changing anything.",
  "报错或异常现象是什么？": "What is the error or odd behaviour?",
  "怎么一步步复现？": "How do you reproduce it, step by step?",
  "最近改过什么，日志里有什么？": "What changed recently, and what do the logs say?",
  "现象": "Symptom",
  "贴上报错信息和复现步骤，例如：点保存按钮后页面白屏，控制台报 TypeError: Cannot read properties of undefined。":
    "Paste the error and the steps to reproduce, e.g.: after clicking Save the page goes blank and the console shows TypeError: Cannot read properties of undefined.",
  "请先定位根因，不要急着改代码。\n【现象】\n{{FILL}}\n请按顺序完成：\n1. 复现问题，或说明为什么暂时无法复现。\n2. 找出根因，指出具体文件和代码行，并解释为什么会出错。\n3. 给出最小修复，只改与根因相关的代码。\n4. 补一个能复现这个问题的测试，修复后确认它通过。\n5. 不要在回复、代码或日志里粘贴或索要任何 API Key、密码或 token；需要配置时告诉我去哪里填。\n6. 检查这次改动没有把 Key、密码或 token 写进模板、文档、报告或日志。\n修完后告诉我改了哪些文件、怎么验证。":
    "Find the root cause first; do not rush to change code.\n[Symptom]\n{{FILL}}\nWork through these in order:\n1. Reproduce the problem, or explain why it cannot be reproduced yet.\n2. Find the root cause, name the exact file and lines, and explain why it fails.\n3. Make the smallest fix, changing only code related to the root cause.\n4. Add a test that reproduces the problem and confirm it passes after the fix.\n5. Never paste or ask for any API key, password or token in replies, code or logs; when something needs configuring, tell me where to enter it.\n6. Check that this change wrote no key, password or token into templates, documents, reports or logs.\nWhen done, tell me which files changed and how to verify.",
  "代码审查": "Code review",
  "按 bug、回归、安全、缺测试的顺序审查当前改动。": "Review the current changes in this order: bugs, regressions, security, missing tests.",
  "要审查哪些改动（分支、提交或文件）？": "Which changes should be reviewed (branch, commits or files)?",
  "这些改动想解决什么问题？": "What problem are the changes meant to solve?",
  "有没有特别担心的地方？": "Anything you are especially worried about?",
  "审查范围": "Review scope",
  "写要审查的范围，例如：当前分支相对 main 的全部改动，重点看登录相关代码。":
    "Describe the scope, e.g.: every change on this branch against main, with a close look at the login code.",
  "请审查下面范围内的代码改动，先不要修改文件。\n【审查范围】\n{{FILL}}\n请按以下顺序列出问题，每条注明文件、行号和严重程度：\n1. 会导致错误结果或崩溃的 bug。\n2. 可能破坏已有功能的回归风险。\n3. 安全问题（注入、越权、敏感信息泄露等）。\n4. 缺少的测试和没覆盖到的边界情况。\n5. 可读性和可维护性的建议（放在最后，简短即可）。\n某一类没有问题就直接写「无」，不要凑数。":
    "Review the code changes in the scope below; do not change any files yet.\n[Review scope]\n{{FILL}}\nList the problems in this order, each with file, line and severity:\n1. Bugs that give wrong results or crash.\n2. Regression risks that could break existing features.\n3. Security problems (injection, privilege escalation, leaked sensitive data and the like).\n4. Missing tests and edge cases left uncovered.\n5. Readability and maintainability suggestions (last, and brief).\nWrite “none” for a category without problems; do not pad the list.",
  "补测试用例": "Add test cases",
  "围绕正常路径、失败路径和最相关的回归风险补测试。":
    "Add tests for the normal path, the failure paths and the most relevant regression risks.",
  "要给哪个模块或函数补测试？": "Which module or function needs tests?",
  "项目用什么测试框架，怎么运行？": "Which test framework does the project use, and how is it run?",
  "最怕它在什么情况下出错？": "In which situation are you most afraid it breaks?",
  "测试目标": "Test target",
  "写要测试的对象，例如：utils/price.ts 里的折扣计算函数。": "Name what to test, e.g.: the discount calculation in utils/price.ts.",
  "请为下面的目标补充测试，只增加测试，不改业务代码。\n【测试目标】\n{{FILL}}\n要求：\n1. 先阅读被测代码和已有测试，沿用现有的测试框架和写法。\n2. 覆盖正常路径：典型输入得到预期结果。\n3. 覆盖失败路径：非法输入、空值、异常和错误提示。\n4. 覆盖与最近改动最相关的回归风险和边界情况。\n5. 运行全部测试并报告结果；发现业务代码的 bug 先告诉我，不要直接改。\n最后列出新增的测试用例和各自验证的行为。":
    "Add tests for the target below; only add tests, do not change the application code.\n[Test target]\n{{FILL}}\nRequirements:\n1. Read the code under test and the existing tests first, and follow the existing test framework and style.\n2. Cover the normal path: typical input gives the expected result.\n3. Cover the failure paths: invalid input, empty values, exceptions and error messages.\n4. Cover the regression risks and edge cases most related to recent changes.\n5. Run all tests and report the results; if you find a bug in the application code, tell me first instead of fixing it.\nFinally list the new test cases and the behaviour each one checks.",
  "前端": "Front end",
  "优化界面可读性": "Make the interface easier to read",
  "按钮遮挡、文字太小、布局拥挤、小白看不懂时用。": "For hidden buttons, tiny text, crowded layouts, or screens beginners cannot follow.",
  "哪个页面或组件看着别扭？": "Which page or component looks wrong?",
  "用户主要在什么屏幕上看（手机、笔记本、大屏）？": "What screens do users mostly use (phone, laptop, large monitor)?",
  "有没有必须保留的颜色、品牌或布局？": "Any colours, branding or layout that must stay?",
  "问题": "Problem",
  "描述界面的问题，例如：设置页按钮挤在一起，小屏幕上文字被遮住，老人看不清。":
    "Describe the problem, e.g.: the settings page buttons are crammed together, text is cut off on small screens, older users cannot read it.",
  "请优化下面界面的可读性和易用性，不改业务逻辑。\n【问题】\n{{FILL}}\n要求：\n1. 先指出具体问题：遮挡、字号、对比度、间距、对齐或文案难懂。\n2. 正文字号不小于 14px，按钮和可点区域足够大，颜色对比清楚。\n3. 窄屏和宽屏下都不遮挡、不溢出、不出现横向滚动条。\n4. 文案改成小白能看懂的说法，少用术语。\n5. 沿用现有的样式体系，不引入新的 UI 库。\n完成后说明改了哪些地方，以及在哪些屏幕尺寸下检查过。":
    "Improve the readability and ease of use of the interface below without changing the application logic.\n[Problem]\n{{FILL}}\nRequirements:\n1. First name the concrete problems: overlap, font size, contrast, spacing, alignment or hard-to-follow wording.\n2. Body text at least 14px, buttons and click targets large enough, clear colour contrast.\n3. No overlap, no overflow and no horizontal scroll bar on narrow or wide screens.\n4. Rewrite the wording so beginners understand it, with little jargon.\n5. Keep the existing styling system; add no new UI library.\nWhen done, explain what changed and which screen sizes you checked.",
  "README / 教程重写": "Rewrite the README / guide",
  "把介绍、启动方式、交付步骤整理成客户看得懂的文档。":
    "Turn the introduction, start-up steps and delivery steps into documentation customers understand.",
  "文档写给谁看（客户、同事还是自己）？": "Who is the documentation for (customers, colleagues or yourself)?",
  "读者看完要能做成什么事？": "What should readers be able to do afterwards?",
  "哪些步骤最容易出错？": "Which steps go wrong most often?",
  "文档目标": "Documentation goal",
  "写文档要达到的效果，例如：让客户照着 README 自己装好并启动项目。":
    "Describe what the documentation must achieve, e.g.: customers can install and start the project by following the README alone.",
  "请根据当前项目重写文档，内容以项目实际的代码和配置为准，不要编造。\n【文档目标】\n{{FILL}}\n请包含：\n1. 一句话介绍：这个项目做什么、给谁用。\n2. 环境要求和安装步骤，命令可以直接复制运行。\n3. 启动、使用和常见操作的说明。\n4. 交付步骤和验收清单。\n5. 常见问题和出错时的排查办法。\n文档里不要出现真实的 Key、密码或内部地址，一律用占位符。写完告诉我哪些信息需要我补充确认。":
    "Rewrite the documentation for the current project, based on its actual code and configuration; do not make anything up.\n[Documentation goal]\n{{FILL}}\nInclude:\n1. A one-line introduction: what the project does and who it is for.\n2. Requirements and installation steps, with commands that can be copied and run as they are.\n3. How to start it, use it and do the common tasks.\n4. The delivery steps and an acceptance checklist.\n5. Common questions and how to troubleshoot errors.\nNo real keys, passwords or internal addresses in the documentation; use placeholders throughout. When done, tell me what information I need to supply or confirm.",
  "初始化": "Setup",
  "新项目初始化": "Set up a new project",
  "从空文件夹建立结构、依赖、质量工具和说明。": "From an empty folder: structure, dependencies, quality tools and documentation.",
  "项目要做什么，用什么技术栈？": "What will the project do, and with which tech stack?",
  "打算放在哪个文件夹？": "Which folder should it live in?",
  "需要哪些质量工具（格式化、检查、测试）？": "Which quality tools do you need (formatting, linting, testing)?",
  "项目目标": "Project goal",
  "写新项目的目标，例如：用 React + TypeScript 做一个记账小工具，放在当前文件夹。":
    "Describe the new project, e.g.: a small bookkeeping tool in React + TypeScript, in the current folder.",
  "请在当前文件夹从零初始化一个新项目，每一步先说明再执行。\n【项目目标】\n{{FILL}}\n要求：\n1. 建立清晰的目录结构，并说明每个目录的用途。\n2. 只安装必要的依赖并锁定版本，不装用不到的包。\n3. 配好格式化、代码检查和测试工具，各写一个能通过的示例。\n4. 写一份 README，包含安装、启动和测试命令。\n5. 初始化 git 并写好 .gitignore，确保密钥和本地配置不会被提交。\n完成后运行一遍启动和测试命令，把结果告诉我。":
    "Set up a new project from scratch in the current folder; explain each step before you carry it out.\n[Project goal]\n{{FILL}}\nRequirements:\n1. Create a clear folder structure and explain what each folder is for.\n2. Install only the dependencies needed, with pinned versions; no unused packages.\n3. Configure formatting, linting and testing, each with one passing example.\n4. Write a README with the install, start and test commands.\n5. Initialise git with a .gitignore so that secrets and local configuration are never committed.\nWhen done, run the start and test commands once and tell me the results.",
  "规划": "Planning",
  "把想法变执行计划": "Turn an idea into a plan",
  "把一句话需求拆成 P0/P1/P2 和今天能验收的最小任务。":
    "Split a one-line requirement into P0/P1/P2 and the smallest task that can be accepted today.",
  "这个想法要解决谁的什么问题？": "Whose problem does the idea solve, and what problem?",
  "最晚什么时候要看到结果？": "When do you need to see results at the latest?",
  "有哪些限制（预算、人手、技术）？": "What are the limits (budget, people, technology)?",
  "我的想法": "My idea",
  "用一句话写你的想法，例如：做一个让客户自己预约上门安装时间的小程序。":
    "Write your idea in one sentence, e.g.: a mini-app where customers book their own installation appointment.",
  "请先不要写代码，把下面的想法整理成可以执行的计划。\n【我的想法】\n{{FILL}}\n请输出：\n1. 一句话说清楚要做的东西和它的用户。\n2. P0（必须有）、P1（应该有）、P2（以后再做）三档功能清单。\n3. 今天就能完成并验收的最小任务，以及验收标准。\n4. 主要风险和需要我先确认的问题。\n5. 建议的执行顺序。\n计划要具体到能直接照着做，不要空话。":
    "Do not write code yet; turn the idea below into a plan that can be carried out.\n[My idea]\n{{FILL}}\nPlease give me:\n1. One sentence on what will be built and who uses it.\n2. A feature list in three tiers: P0 (must have), P1 (should have), P2 (later).\n3. The smallest task that can be finished and accepted today, with its acceptance criteria.\n4. The main risks and the questions I need to answer first.\n5. The suggested order of work.\nThe plan must be concrete enough to follow directly; no filler.",
  "计划": "Plans",
  "多 Agent 分工": "Split work across agents",
  "大任务拆成互不冲突的并行工作，避免几个 Agent 改同一文件。":
    "Split a big task into parallel work that does not collide, so no two agents edit the same file.",
  "整体目标是什么？": "What is the overall goal?",
  "准备同时开几个 Agent？": "How many agents will run at once?",
  "哪些文件或模块是共用的、容易冲突？": "Which files or modules are shared and likely to collide?",
  "目标": "Goal",
  "写要拆分的大任务，例如：给商城同时做会员积分、优惠券和订单导出三个功能。":
    "Describe the big task to split, e.g.: build member points, coupons and order export for the shop at the same time.",
  "请把下面的大任务拆成可以由多个 Agent 并行完成的工作，先不要改文件。\n【目标】\n{{FILL}}\n请输出：\n1. 任务拆分：每个子任务的目标、负责的文件或目录、验收标准。\n2. 文件归属表：每个文件只归一个 Agent，不让几个 Agent 改同一文件。\n3. 必须共用的文件由谁来改、按什么顺序合并。\n4. 子任务之间的依赖关系和先后顺序。\n5. 每个 Agent 可以直接拿去用的任务说明。\n拆分以互不冲突为第一原则，宁可少拆，也不要重叠。":
    "Split the big task below into work several agents can do in parallel; do not change any files yet.\n[Goal]\n{{FILL}}\nPlease give me:\n1. The split: each sub-task's goal, the files or folders it owns, and its acceptance criteria.\n2. A file ownership table: each file belongs to one agent only, so no two agents edit the same file.\n3. Who edits the files that must be shared, and in what order they are merged.\n4. The dependencies and order between the sub-tasks.\n5. A task description each agent can take and use directly.\nNo collisions comes first: better fewer pieces than overlapping ones.",
  "把提示词改得更稳": "Make a prompt more reliable",
  "把口语化、太长、太散的提示词整理成可复用模板。": "Turn a chatty, too long or scattered prompt into a reusable template.",
  "这段提示词用在什么场景？": "Where is this prompt used?",
  "现在的输出哪里不满意？": "What is wrong with the output today?",
  "希望输出是什么格式？": "What format should the output have?",
  "原始提示词": "Original prompt",
  "粘贴你现在用的提示词，例如：帮我把这个页面改好看一点，顺便优化下性能，再加个导出。":
    "Paste the prompt you use now, e.g.: make this page look nicer, speed it up a bit while you are at it, and add an export.",
  "请把下面的提示词整理成稳定、可复用的模板，先不要执行它。\n【原始提示词】\n{{FILL}}\n请输出：\n1. 原提示词的问题：含糊、太长、目标混杂或缺少验收标准的地方。\n2. 改写后的模板：目标、背景、约束、步骤、输出格式、验收标准分段写清。\n3. 每次需要替换的部分用【】标出。\n4. 一个填好的示例。\n改写后的模板要短而明确，让 Codex 不用猜。":
    "Turn the prompt below into a reliable, reusable template; do not carry it out yet.\n[Original prompt]\n{{FILL}}\nPlease give me:\n1. The problems of the original: where it is vague, too long, mixes goals or lacks acceptance criteria.\n2. The rewritten template: goal, background, constraints, steps, output format and acceptance criteria in separate sections.\n3. The parts to replace each time, marked with [].\n4. One filled-in example.\nKeep the rewritten template short and clear, so Codex never has to guess.",
  "交付": "Delivery",
  "交付前检查": "Pre-delivery check",
  "发 U 盘或远程装机给客户前，让 Codex 帮忙查漏。":
    "Before handing a USB stick or a remote install to a customer, have Codex look for gaps.",
  "交付给谁，怎么交付（U 盘、远程还是压缩包）？": "Who gets it, and how (USB stick, remote or archive)?",
  "客户拿到后第一步做什么？": "What does the customer do first?",
  "有哪些绝对不能带出去的文件？": "Which files must never leave?",
  "交付对象": "Delivery target",
  "写交付对象和方式，例如：把这个项目拷到 U 盘，给客户的 Windows 电脑离线安装。":
    "Describe who gets it and how, e.g.: copy this project to a USB stick for an offline install on the customer's Windows computer.",
  "请在交付前全面检查当前项目，先只检查、不改文件。\n【交付对象】\n{{FILL}}\n请逐项检查并输出结果：\n1. 能否按文档从零安装并启动，缺哪些依赖或步骤。\n2. 测试和构建是否全部通过。\n3. 有没有 API Key、密码或 token 被写进代码、模板、文档、报告或日志；发现了只告诉我位置，不要在回复里粘贴内容。\n4. 有没有带上不该交付的文件：本地配置、缓存、日志、个人数据。\n5. 交付说明是否清楚：客户第一步做什么，出了问题找谁。\n不要向我索要任何 API Key、密码或 token。最后给出一份按优先级排好的待修清单。":
    "Check the whole project before delivery; only check for now, do not change files.\n[Delivery target]\n{{FILL}}\nCheck each item and report the result:\n1. Whether it installs and starts from scratch by following the documentation, and which dependencies or steps are missing.\n2. Whether all tests and the build pass.\n3. Whether any API key, password or token was written into code, templates, documents, reports or logs; if you find one, tell me only where it is and never paste it into a reply.\n4. Whether files that must not ship are included: local configuration, caches, logs, personal data.\n5. Whether the delivery notes are clear: what the customer does first and whom to contact when something goes wrong.\nNever ask me for any API key, password or token. Finish with a list of fixes sorted by priority.",
};

export default en;
