// The task templates of the Codex workstation: a scenario, three questions to
// think through, one line the user fills in, and the task text Codex gets,
// whose marker line is replaced by what the user wrote.
import type { TranslateFn } from "../../i18n";

export const FILL_MARKER = "{{FILL}}";

export interface TaskTemplate {
  id: string;
  category: string;
  title: string;
  summary: string;
  questions: readonly [string, string, string];
  fillHeading: string;
  fillPlaceholder: string;
  /** Holds FILL_MARKER once. */
  prompt: string;
}

const lines = (...rows: string[]) => rows.join("\n");

export const TASK_TEMPLATES: readonly TaskTemplate[] = [
  {
    id: "first-codebase",
    category: "代码",
    title: "接手陌生项目先分析",
    summary: "让 Codex 先读结构、启动方式、测试命令和风险，再动手，少误改。",
    questions: ["项目在哪个文件夹？", "你最终想改成什么样？", "有没有绝对不能动的文件或功能？"],
    fillHeading: "我的目标",
    fillPlaceholder: "写你接手这个项目后要完成的目标，例如：给这个后台加一个导出 Excel 的按钮。",
    prompt: lines(
      "请先不要改文件。请阅读当前项目结构，找出技术栈、启动方式、关键目录、测试命令和潜在风险。",
      "【我的目标】",
      FILL_MARKER,
      "请输出：",
      "1. 项目结构和关键文件。",
      "2. 运行、构建、测试命令。",
      "3. 你建议先看的文件。",
      "4. 实施前的风险和需要我确认的问题。",
      "5. 信息足够的话，再给出下一步最小执行计划。",
    ),
  },
  {
    id: "implement-feature",
    category: "代码",
    title: "实现一个功能",
    summary: "明确知道要加什么、但不确定改哪里时用。按最小改动执行。",
    questions: ["要加的功能是什么，谁来用？", "做完以后怎么算成功？", "有没有必须沿用的写法或不能改的接口？"],
    fillHeading: "功能目标",
    fillPlaceholder: "写清楚要加的功能，例如：在订单列表页加一个按日期筛选的下拉框。",
    prompt: lines(
      "请按最小改动实现下面的功能，先读相关代码，确认改动位置后再动手。",
      "【功能目标】",
      FILL_MARKER,
      "要求：",
      "1. 先列出打算修改或新增的文件，以及每处改动的理由。",
      "2. 沿用项目现有的写法、命名和目录结构，不经我同意不引入新依赖。",
      "3. 不改与这个功能无关的代码。",
      "4. 为新功能补上必要的测试，并运行已有测试确认没有回归。",
      "5. 完成后总结改了什么、怎么验证、还有哪些情况没覆盖。",
      "请先给出计划，等我确认后再改文件。",
    ),
  },
  {
    id: "fix-bug",
    category: "排错",
    title: "修复报错",
    summary: "把现象、复现步骤、日志交给 Codex，让它先定位根因再动手。",
    questions: ["报错或异常现象是什么？", "怎么一步步复现？", "最近改过什么，日志里有什么？"],
    fillHeading: "现象",
    fillPlaceholder:
      "贴上报错信息和复现步骤，例如：点保存按钮后页面白屏，控制台报 TypeError: Cannot read properties of undefined。",
    prompt: lines(
      "请先定位根因，不要急着改代码。",
      "【现象】",
      FILL_MARKER,
      "请按顺序完成：",
      "1. 复现问题，或说明为什么暂时无法复现。",
      "2. 找出根因，指出具体文件和代码行，并解释为什么会出错。",
      "3. 给出最小修复，只改与根因相关的代码。",
      "4. 补一个能复现这个问题的测试，修复后确认它通过。",
      "5. 不要在回复、代码或日志里粘贴或索要任何 API Key、密码或 token；需要配置时告诉我去哪里填。",
      "6. 检查这次改动没有把 Key、密码或 token 写进模板、文档、报告或日志。",
      "修完后告诉我改了哪些文件、怎么验证。",
    ),
  },
  {
    id: "review-changes",
    category: "代码",
    title: "代码审查",
    summary: "按 bug、回归、安全、缺测试的顺序审查当前改动。",
    questions: ["要审查哪些改动（分支、提交或文件）？", "这些改动想解决什么问题？", "有没有特别担心的地方？"],
    fillHeading: "审查范围",
    fillPlaceholder: "写要审查的范围，例如：当前分支相对 main 的全部改动，重点看登录相关代码。",
    prompt: lines(
      "请审查下面范围内的代码改动，先不要修改文件。",
      "【审查范围】",
      FILL_MARKER,
      "请按以下顺序列出问题，每条注明文件、行号和严重程度：",
      "1. 会导致错误结果或崩溃的 bug。",
      "2. 可能破坏已有功能的回归风险。",
      "3. 安全问题（注入、越权、敏感信息泄露等）。",
      "4. 缺少的测试和没覆盖到的边界情况。",
      "5. 可读性和可维护性的建议（放在最后，简短即可）。",
      "某一类没有问题就直接写「无」，不要凑数。",
    ),
  },
  {
    id: "generate-tests",
    category: "测试",
    title: "补测试用例",
    summary: "围绕正常路径、失败路径和最相关的回归风险补测试。",
    questions: ["要给哪个模块或函数补测试？", "项目用什么测试框架，怎么运行？", "最怕它在什么情况下出错？"],
    fillHeading: "测试目标",
    fillPlaceholder: "写要测试的对象，例如：utils/price.ts 里的折扣计算函数。",
    prompt: lines(
      "请为下面的目标补充测试，只增加测试，不改业务代码。",
      "【测试目标】",
      FILL_MARKER,
      "要求：",
      "1. 先阅读被测代码和已有测试，沿用现有的测试框架和写法。",
      "2. 覆盖正常路径：典型输入得到预期结果。",
      "3. 覆盖失败路径：非法输入、空值、异常和错误提示。",
      "4. 覆盖与最近改动最相关的回归风险和边界情况。",
      "5. 运行全部测试并报告结果；发现业务代码的 bug 先告诉我，不要直接改。",
      "最后列出新增的测试用例和各自验证的行为。",
    ),
  },
  {
    id: "ui-polish",
    category: "前端",
    title: "优化界面可读性",
    summary: "按钮遮挡、文字太小、布局拥挤、小白看不懂时用。",
    questions: ["哪个页面或组件看着别扭？", "用户主要在什么屏幕上看（手机、笔记本、大屏）？", "有没有必须保留的颜色、品牌或布局？"],
    fillHeading: "问题",
    fillPlaceholder: "描述界面的问题，例如：设置页按钮挤在一起，小屏幕上文字被遮住，老人看不清。",
    prompt: lines(
      "请优化下面界面的可读性和易用性，不改业务逻辑。",
      "【问题】",
      FILL_MARKER,
      "要求：",
      "1. 先指出具体问题：遮挡、字号、对比度、间距、对齐或文案难懂。",
      "2. 正文字号不小于 14px，按钮和可点区域足够大，颜色对比清楚。",
      "3. 窄屏和宽屏下都不遮挡、不溢出、不出现横向滚动条。",
      "4. 文案改成小白能看懂的说法，少用术语。",
      "5. 沿用现有的样式体系，不引入新的 UI 库。",
      "完成后说明改了哪些地方，以及在哪些屏幕尺寸下检查过。",
    ),
  },
  {
    id: "docs-readme",
    category: "文档",
    title: "README / 教程重写",
    summary: "把介绍、启动方式、交付步骤整理成客户看得懂的文档。",
    questions: ["文档写给谁看（客户、同事还是自己）？", "读者看完要能做成什么事？", "哪些步骤最容易出错？"],
    fillHeading: "文档目标",
    fillPlaceholder: "写文档要达到的效果，例如：让客户照着 README 自己装好并启动项目。",
    prompt: lines(
      "请根据当前项目重写文档，内容以项目实际的代码和配置为准，不要编造。",
      "【文档目标】",
      FILL_MARKER,
      "请包含：",
      "1. 一句话介绍：这个项目做什么、给谁用。",
      "2. 环境要求和安装步骤，命令可以直接复制运行。",
      "3. 启动、使用和常见操作的说明。",
      "4. 交付步骤和验收清单。",
      "5. 常见问题和出错时的排查办法。",
      "文档里不要出现真实的 Key、密码或内部地址，一律用占位符。写完告诉我哪些信息需要我补充确认。",
    ),
  },
  {
    id: "project-init",
    category: "初始化",
    title: "新项目初始化",
    summary: "从空文件夹建立结构、依赖、质量工具和说明。",
    questions: ["项目要做什么，用什么技术栈？", "打算放在哪个文件夹？", "需要哪些质量工具（格式化、检查、测试）？"],
    fillHeading: "项目目标",
    fillPlaceholder: "写新项目的目标，例如：用 React + TypeScript 做一个记账小工具，放在当前文件夹。",
    prompt: lines(
      "请在当前文件夹从零初始化一个新项目，每一步先说明再执行。",
      "【项目目标】",
      FILL_MARKER,
      "要求：",
      "1. 建立清晰的目录结构，并说明每个目录的用途。",
      "2. 只安装必要的依赖并锁定版本，不装用不到的包。",
      "3. 配好格式化、代码检查和测试工具，各写一个能通过的示例。",
      "4. 写一份 README，包含安装、启动和测试命令。",
      "5. 初始化 git 并写好 .gitignore，确保密钥和本地配置不会被提交。",
      "完成后运行一遍启动和测试命令，把结果告诉我。",
    ),
  },
  {
    id: "idea-to-plan",
    category: "规划",
    title: "把想法变执行计划",
    summary: "把一句话需求拆成 P0/P1/P2 和今天能验收的最小任务。",
    questions: ["这个想法要解决谁的什么问题？", "最晚什么时候要看到结果？", "有哪些限制（预算、人手、技术）？"],
    fillHeading: "我的想法",
    fillPlaceholder: "用一句话写你的想法，例如：做一个让客户自己预约上门安装时间的小程序。",
    prompt: lines(
      "请先不要写代码，把下面的想法整理成可以执行的计划。",
      "【我的想法】",
      FILL_MARKER,
      "请输出：",
      "1. 一句话说清楚要做的东西和它的用户。",
      "2. P0（必须有）、P1（应该有）、P2（以后再做）三档功能清单。",
      "3. 今天就能完成并验收的最小任务，以及验收标准。",
      "4. 主要风险和需要我先确认的问题。",
      "5. 建议的执行顺序。",
      "计划要具体到能直接照着做，不要空话。",
    ),
  },
  {
    id: "multi-agent-plan",
    category: "计划",
    title: "多 Agent 分工",
    summary: "大任务拆成互不冲突的并行工作，避免几个 Agent 改同一文件。",
    questions: ["整体目标是什么？", "准备同时开几个 Agent？", "哪些文件或模块是共用的、容易冲突？"],
    fillHeading: "目标",
    fillPlaceholder: "写要拆分的大任务，例如：给商城同时做会员积分、优惠券和订单导出三个功能。",
    prompt: lines(
      "请把下面的大任务拆成可以由多个 Agent 并行完成的工作，先不要改文件。",
      "【目标】",
      FILL_MARKER,
      "请输出：",
      "1. 任务拆分：每个子任务的目标、负责的文件或目录、验收标准。",
      "2. 文件归属表：每个文件只归一个 Agent，不让几个 Agent 改同一文件。",
      "3. 必须共用的文件由谁来改、按什么顺序合并。",
      "4. 子任务之间的依赖关系和先后顺序。",
      "5. 每个 Agent 可以直接拿去用的任务说明。",
      "拆分以互不冲突为第一原则，宁可少拆，也不要重叠。",
    ),
  },
  {
    id: "prompt-refine",
    category: "提示词",
    title: "把提示词改得更稳",
    summary: "把口语化、太长、太散的提示词整理成可复用模板。",
    questions: ["这段提示词用在什么场景？", "现在的输出哪里不满意？", "希望输出是什么格式？"],
    fillHeading: "原始提示词",
    fillPlaceholder: "粘贴你现在用的提示词，例如：帮我把这个页面改好看一点，顺便优化下性能，再加个导出。",
    prompt: lines(
      "请把下面的提示词整理成稳定、可复用的模板，先不要执行它。",
      "【原始提示词】",
      FILL_MARKER,
      "请输出：",
      "1. 原提示词的问题：含糊、太长、目标混杂或缺少验收标准的地方。",
      "2. 改写后的模板：目标、背景、约束、步骤、输出格式、验收标准分段写清。",
      "3. 每次需要替换的部分用【】标出。",
      "4. 一个填好的示例。",
      "改写后的模板要短而明确，让 Codex 不用猜。",
    ),
  },
  {
    id: "safe-release",
    category: "交付",
    title: "交付前检查",
    summary: "发 U 盘或远程装机给客户前，让 Codex 帮忙查漏。",
    questions: ["交付给谁，怎么交付（U 盘、远程还是压缩包）？", "客户拿到后第一步做什么？", "有哪些绝对不能带出去的文件？"],
    fillHeading: "交付对象",
    fillPlaceholder: "写交付对象和方式，例如：把这个项目拷到 U 盘，给客户的 Windows 电脑离线安装。",
    prompt: lines(
      "请在交付前全面检查当前项目，先只检查、不改文件。",
      "【交付对象】",
      FILL_MARKER,
      "请逐项检查并输出结果：",
      "1. 能否按文档从零安装并启动，缺哪些依赖或步骤。",
      "2. 测试和构建是否全部通过。",
      "3. 有没有 API Key、密码或 token 被写进代码、模板、文档、报告或日志；发现了只告诉我位置，不要在回复里粘贴内容。",
      "4. 有没有带上不该交付的文件：本地配置、缓存、日志、个人数据。",
      "5. 交付说明是否清楚：客户第一步做什么，出了问题找谁。",
      "不要向我索要任何 API Key、密码或 token。最后给出一份按优先级排好的待修清单。",
    ),
  },
];

export const ALL_CATEGORIES = "全部";

/** "全部" and then each category in order of first appearance. */
export function templateCategories(templates: readonly TaskTemplate[] = TASK_TEMPLATES): string[] {
  const out = [ALL_CATEGORIES];
  for (const tpl of templates) if (!out.includes(tpl.category)) out.push(tpl.category);
  return out;
}

/**
 * The task text for a template: the translated prompt with its marker
 * replaced by the trimmed fill, or by the translated placeholder when the
 * fill is blank. The fill goes in as written, whatever characters it holds.
 */
export function generateTask(tpl: TaskTemplate, fill: string, t: TranslateFn): string {
  const trimmed = fill.trim();
  const text = trimmed !== "" ? trimmed : t(tpl.fillPlaceholder);
  return t(tpl.prompt).replace(FILL_MARKER, () => text);
}

/** Every template as "# title", a newline and its task with an empty fill, separated by "---" lines. */
export function allTemplatesText(t: TranslateFn, templates: readonly TaskTemplate[] = TASK_TEMPLATES): string {
  return templates.map((tpl) => ["# " + t(tpl.title), generateTask(tpl, "", t)].join("\n")).join("\n\n---\n\n");
}
