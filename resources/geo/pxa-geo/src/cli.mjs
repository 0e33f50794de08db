// Command dispatcher: parses the command line, resolves the model back end
// once and runs one command; every outcome ends in done() or fail().
import { parseArgs, setQuiet, fail, opt } from "./util.mjs";
import { resolveProvider, resolveModel } from "./llm.mjs";
import { projectPaths } from "./config.mjs";

const HELP = `pxa —— 让 AI 认识你的生意（GEO 工具）

用法：pxa <命令> [选项]

命令：
  scan       生成互联网体检面板（44 个搜索 / AI / 社交 / 地图渠道）
  aicheck    AI 可见度测试：并行问多个大模型认不认识你，并打分
  inspect    网页 AI 友好度诊断（robots.txt / llms.txt / 结构化数据等 12 项）
  detect     用一个模型探测它眼里的你
  ingest     从 materials/ 里的资料提炼知识卡
  generate   生成公司答案页（index.html + llms.txt）
  optimize   生成内容优化清单
  questions  生成行业高频问答
  run        一键跑完 ingest → scan → detect → generate → optimize
  preview    打开答案页
  doctor     测试模型后端是否可用
  help       显示本帮助

常用选项：
  --project 目录     项目目录（默认当前目录）
  --name 公司名      --region 地区   --industry 行业
  --url 网址         inspect 要诊断的网页
  --provider 后端    kavio | openrouter | openai | bl
  --model 模型       --key API key   --base 端点地址
  --json             只在标准输出打印一行 JSON 结果
  --quiet            不打印进度
  --no-preview       run 结束后不打开页面
`;

const COMMANDS = {
  scan: () => import("./commands/scan.mjs").then((m) => m.cmdScan),
  aicheck: () => import("./commands/aicheck.mjs").then((m) => m.cmdAicheck),
  inspect: () => import("./commands/inspect.mjs").then((m) => m.cmdInspect),
  detect: () => import("./commands/detect.mjs").then((m) => m.cmdDetect),
  ingest: () => import("./commands/ingest.mjs").then((m) => m.cmdIngest),
  generate: () => import("./commands/generate.mjs").then((m) => m.cmdGenerate),
  optimize: () => import("./commands/optimize.mjs").then((m) => m.cmdOptimize),
  questions: () => import("./commands/questions.mjs").then((m) => m.cmdQuestions),
  run: () => import("./commands/generate.mjs").then((m) => m.cmdRun),
  preview: () => import("./commands/generate.mjs").then((m) => m.cmdPreview),
  doctor: () => import("./commands/detect.mjs").then((m) => m.cmdDoctor),
};

export async function main(argv) {
  const args = parseArgs(argv);
  setQuiet(args.quiet === true);
  const json = args.json === true;
  const cmd = args._[0];
  if (!cmd || args.help || args.h || cmd === "help") {
    process.stdout.write(HELP);
    process.exit(0);
  }
  const provider = resolveProvider(args);
  const ctx = {
    args,
    json,
    provider,
    model: resolveModel(args, provider),
    key: opt(args, "key"),
    base: opt(args, "base"),
    paths: projectPaths(opt(args, "project")),
  };
  const load = Object.hasOwn(COMMANDS, cmd) ? COMMANDS[cmd] : undefined;
  if (!load) return fail(json, `未知命令：${cmd}\n运行 pxa help 看用法。`, 2);
  try {
    const run = await load();
    await run(ctx);
  } catch (e) {
    return fail(json, e, 1);
  }
}
