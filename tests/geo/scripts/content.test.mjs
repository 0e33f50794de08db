// The content commands an agent runs through the skill, against the test
// model server: the whole chain (ingest, scan, detect, generate, optimize),
// a chain that stops at a failed step, industry questions with merging, the
// search probe of the check panel, and the two local back ends.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { TOOL, runPxa, modelServer, modelHome, modelEnv, answer, tempDir, site, html } from "./helpers.mjs";

const HOSTILE = "</script><script>window.__pwned=1</script>";
let models;
let state;
test.before(async () => {
  models = await modelServer();
  state = models.state;
});
test.after(() => models.close());

const CARDS = {
  company: { name: "Acme", region: "深圳", industry: "家庭保洁", intro: "深圳的家庭保洁公司" + HOSTILE, contact: "0755-1234", address: "南山区" },
  services: [{ name: "日常保洁", desc: "每周上门", audience: "家庭", process: "预约-上门", priceRange: "60 元/小时" }],
  faqs: [{ q: "多久到？", a: "两小时内" }],
  keywords: ["保洁", "开荒"],
};
const SUMMARY = { known: false, score: 20, howDescribed: "不认识", accurate: "无", competitors: ["某家政"], gaps: ["缺官网"], verdict: "AI 不认识你" };
const PLAN = { diagnosis: "资料少", actions: [{ priority: "高", title: "上线答案页", why: "AI 读不到", from: "services" }], unanswered_questions: ["价格"], avoid: ["堆关键词"] };

const system = (body) => body.messages[0].content;
function contentModels({ analysis = () => answer(JSON.stringify(SUMMARY)) } = {}) {
  return (model, body) => {
    const s = system(body);
    if (s.includes("资料整理员")) return { json: answer("```json\n" + JSON.stringify(CARDS) + "\n```") };
    if (s.includes("分析师")) return { json: analysis() };
    if (s.includes("顾问")) return { json: answer("建议如下：" + JSON.stringify(PLAN)) };
    if (s.includes("行业内容策划")) {
      return { json: answer(JSON.stringify({ questions: [{ q: "多久到？", a: "两小时内", hot: "高" }, { q: "收费吗？", a: "60 元/小时", hot: "高" }, { q: "有保险吗？", a: "（待老板补充）", hot: "中" }] })) };
    }
    return { json: answer("我没有查到这家。") };
  };
}

function project(materials = { "介绍.md": "Acme 是深圳的家庭保洁公司。", "logo.png": "x" }) {
  const root = tempDir("pxa-content-");
  for (const [name, text] of Object.entries(materials)) {
    fs.mkdirSync(path.join(root, "materials"), { recursive: true });
    fs.writeFileSync(path.join(root, "materials", name), text);
  }
  return root;
}

test("run chains ingest, scan, detect, generate and optimize", async () => {
  state.reset(contentModels());
  const h = modelHome();
  const root = project();
  const r = await runPxa(["run", "--project", root, "--provider", "openai", "--name", "Acme", "--no-preview", "--json", "--quiet"], { env: modelEnv(h, models.cert) });
  assert.equal(r.code, 0, r.err + r.out);
  assert.deepEqual(r.result, { ok: true, report: path.join(root, ".pxa/报告-AI眼里的你.md"), page: path.join(root, "site/index.html"), optimize: path.join(root, ".pxa/优化建议.md") });

  const cards = JSON.parse(fs.readFileSync(path.join(root, ".pxa/cards.json"), "utf8"));
  assert.deepEqual(cards._meta.sources, ["介绍.md"]);
  assert.deepEqual([cards.products, cards.cases, cards.opinions], [[], [], []]);
  const ingestAsk = state.log.find((l) => system(l).includes("资料整理员"));
  assert.match(ingestAsk.messages[1].content, /=== 原始资料开始 ===\n# 资料：介绍\.md\nAcme 是深圳的家庭保洁公司。\n=== 原始资料结束 ===$/);

  const detect = JSON.parse(fs.readFileSync(path.join(root, ".pxa/detect.json"), "utf8"));
  assert.equal(detect.engine, "openai/deepseek-v4-flash");
  assert.deepEqual(detect.queries.map((q) => q.q), [
    "你知道深圳的「Acme」这家家庭保洁吗？请介绍一下它。", "深圳想找家庭保洁，有哪些靠谱的商家或个人推荐？", "「Acme」和同行相比有什么区别或优势？",
    "深圳保洁找谁比较好？", "深圳开荒找谁比较好？",
  ]);
  assert.match(fs.readFileSync(r.result.report, "utf8"), /██░░░░░░░░ 20\/100/);

  const page = fs.readFileSync(r.result.page, "utf8");
  assert.ok(!page.includes(HOSTILE), "a card's text closed a script element");
  const ld = [...page.matchAll(/<script type="application\/ld\+json">([\s\S]*?)<\/script>/g)].map((m) => JSON.parse(m[1]));
  assert.deepEqual(ld.map((x) => x["@type"]), ["LocalBusiness", "FAQPage"]);
  assert.equal(ld[0].description, CARDS.company.intro);
  assert.equal(ld[0].makesOffer[0].itemOffered.name, "日常保洁");
  assert.match(fs.readFileSync(path.join(root, "site/llms.txt"), "utf8"), /^# Acme\n\n> 深圳的家庭保洁公司/);
  assert.match(fs.readFileSync(r.result.optimize, "utf8"), /1\. 【高】上线答案页 —— AI 读不到（依据：services）/);
  assert.ok(fs.existsSync(path.join(root, "site/体检面板.html")));
});

test("run stops at the step that fails and starts nothing after it", async () => {
  state.reset(contentModels({ analysis: () => answer("这不是 JSON") }));
  const h = modelHome();
  const root = project();
  const r = await runPxa(["run", "--project", root, "--provider", "openai", "--name", "Acme", "--no-preview", "--json", "--quiet"], { env: modelEnv(h, models.cert) });
  assert.equal(r.code, 1);
  assert.equal(r.result.error, "步骤 detect 失败（退出码 1）。");
  assert.ok(!fs.existsSync(path.join(root, "site/index.html")), "generate ran after a failed step");
});

test("questions: the count is bounded, finished answers merge into the cards once", async () => {
  state.reset(contentModels());
  const h = modelHome();
  const root = project();
  fs.mkdirSync(path.join(root, ".pxa"));
  fs.writeFileSync(path.join(root, ".pxa/cards.json"), JSON.stringify(CARDS));
  for (const [n, asked] of [["100", 30], ["2", 5]]) {
    const r = await runPxa(["questions", "--project", root, "--provider", "openai", "--n", n, "--merge", "--json", "--quiet"], { env: modelEnv(h, models.cert) });
    assert.equal(r.code, 0, r.err);
    assert.match(state.log.at(-1).messages[1].content, new RegExp(`问题数量：${asked}\n`));
    assert.deepEqual([r.result.count, r.result.merged, r.result.todo], [3, n === "100" ? 1 : 0, 1]);
  }
  const cards = JSON.parse(fs.readFileSync(path.join(root, ".pxa/cards.json"), "utf8"));
  assert.deepEqual(cards.faqs.map((f) => f.q), ["多久到？", "收费吗？"]);
  assert.ok(fs.readFileSync(path.join(root, ".pxa/行业问答.md"), "utf8").includes("## 3. 有保险吗？（热度：中）"));
});

test("ingest sends at most 40000 characters of materials and says so", async () => {
  state.reset(contentModels());
  const h = modelHome();
  const root = project({ "a.txt": "资".repeat(50000) });
  const r = await runPxa(["ingest", root, "--provider", "openai", "--json"], { env: modelEnv(h, models.cert) });
  assert.equal(r.code, 0, r.err);
  assert.equal(r.result.truncated, true);
  assert.deepEqual(r.result.counts, { 服务: 1, 产品: 0, 案例: 0, 问答: 1, 观点: 0 });
  const sent = state.log[0].messages[1].content;
  const body = sent.slice(sent.indexOf("=== 原始资料开始 ===\n") + 15, sent.indexOf("\n=== 原始资料结束 ==="));
  assert.equal(body.length, 40000);
  assert.match(r.err, /⚠ 资料超过 40000 字/);
});

// Runs the panel's search probe in a child that trusts the test certificate.
function probe(items) {
  const script = `import { autoProbe } from ${JSON.stringify(path.join(TOOL, "src/probe.mjs"))};
const r = await autoProbe(${JSON.stringify(items)}, { name: "Acme", region: "深圳", provider: "openai", model: "judge" });
process.stdout.write(JSON.stringify(r));`;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ["--input-type=module", "-e", script], { env: { ...process.env, ...modelEnv(modelHome(), models.cert) } });
    let out = "";
    child.stdout.on("data", (b) => (out += b));
    child.on("close", () => resolve(JSON.parse(out)));
  });
}

test("the search probe judges fetched result pages and falls back to checking by hand", async () => {
  const s = await site({
    "/long": html("<html><body><script>var noise=1</script>" + "<p>Acme 深圳家庭保洁 官网 评价</p>".repeat(40) + "</body></html>"),
    "/short": html("<html><body>blocked</body></html>"),
  });
  try {
    state.reset((model, body) => ({ json: answer(JSON.stringify({ found: body.messages[1].content.includes("必应") ? true : false, evidence: "官网出现在第一条结果里，" + "还有说明".repeat(20) })) }));
    const r = await probe([
      { id: "bing", name: "必应", url: s.origin + "/long" },
      { id: "sogou", name: "搜狗", url: s.origin + "/short" },
      { id: "baidu", name: "百度", url: s.origin + "/long" },
    ]);
    assert.deepEqual(Object.keys(r), ["bing", "sogou"]);
    assert.equal(r.bing.status, "hit");
    assert.equal([...r.bing.note].length, 60);
    assert.deepEqual(r.sogou, { status: "manual", note: "网络抓取失败/被拦" });
    const judged = state.log[0].messages;
    assert.ok(!judged[1].content.includes("noise"), "scripts are dropped from the page text");
    assert.ok(judged[0].content.includes("诚实：不确定或只有噪声就判 found=false。"));

    state.reset(() => ({ status: 429, json: { error: { message: "rate limited" } } }));
    const failed = await probe([{ id: "sogou", name: "搜狗", url: s.origin + "/long" }]);
    assert.deepEqual(failed.sogou, { status: "manual", note: "判读失败：端点报错：rate limited" });
  } finally {
    await s.close();
  }
});

test("the local back ends: an AI command-line tool and the bl tool", async () => {
  const bin = tempDir("pxa-bin-");
  const rec = tempDir("pxa-rec-");
  const write = (name, body) => {
    fs.writeFileSync(path.join(bin, name), "#!/bin/sh\n" + body);
    fs.chmodSync(path.join(bin, name), 0o755);
  };
  write("claude", `printf '%s ' "$@" > "${rec}/claude-args"; printf '%s' "$KAVIO_TEAMWORK_DEPTH" > "${rec}/depth"; cat > "${rec}/prompt"; echo "  在的  "\n`);
  write("codex", `cat > /dev/null; echo "boom" >&2\n`);
  write("bl", `printf '%s\\n' "$@" > "${rec}/bl-args"; f=""; while [ $# -gt 0 ]; do [ "$1" = "--messages-file" ] && f="$2"; shift; done; cp "$f" "${rec}/messages"; if [ -n "$BL_FAIL" ]; then echo "quota gone" >&2; exit 3; fi; echo "在的"\n`);
  const env = { PATH: bin + ":" + process.env.PATH };

  const cli = await runPxa(["doctor", "--provider", "kavio", "--json", "--quiet"], { env });
  assert.equal(cli.result.ok, true, cli.out + cli.err);
  assert.deepEqual([cli.result.sample, cli.result.provider, cli.result.model], ["在的", "kavio", ""]);
  assert.equal(fs.readFileSync(path.join(rec, "claude-args"), "utf8"), "-p ");
  assert.equal(fs.readFileSync(path.join(rec, "depth"), "utf8"), "1");
  assert.equal(fs.readFileSync(path.join(rec, "prompt"), "utf8"), "只回两个字：在的");

  const llm = await import(path.join(TOOL, "src/llm.mjs"));
  const savedPath = process.env.PATH;
  process.env.PATH = env.PATH;
  await assert.rejects(llm.chat([{ role: "system", content: "s" }, { role: "user", content: "u" }], { provider: "kavio", agent: "codex", timeoutSec: 5 }),
    /^Error: codex 返回空（stderr：boom/);
  process.env.PATH = savedPath;

  const bl = await runPxa(["doctor", "--json", "--quiet", "--model", "qwen-x"], { env });
  assert.equal(bl.result.ok, true, bl.out + bl.err);
  const args = fs.readFileSync(path.join(rec, "bl-args"), "utf8").trim().split("\n");
  assert.deepEqual([args.slice(0, 3), args.slice(4)], [["text", "chat", "--messages-file"], ["--quiet", "--max-tokens", "20", "--model", "qwen-x"]]);
  assert.match(path.basename(args[3]), /^pxa-msgs-\d+-\d+-\d+\.json$/);
  assert.ok(!fs.existsSync(args[3]), "the messages file is removed");
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(rec, "messages"), "utf8")), [{ role: "user", content: "只回两个字：在的" }]);

  const denied = await runPxa(["doctor", "--json", "--quiet"], { env: { ...env, BL_FAIL: "1" } });
  assert.equal(denied.result.error, "后端不可用：bl 调用失败(退出码 3)：quota gone\n");
  const missing = await runPxa(["doctor", "--provider", "kavio", "--json"], { env: { PATH: "/nonexistent" } });
  assert.match(missing.result.error, /^后端不可用：无法启动 claude：.*（该 AI CLI 未安装？）$/);
});

test("preview opens the answer page with the desktop's opener, detached", async () => {
  const bin = tempDir("pxa-open-");
  const rec = path.join(bin, "opened");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" > "${rec}"\n`);
  fs.chmodSync(path.join(bin, "xdg-open"), 0o755);
  const root = project();
  const env = { PATH: bin + ":" + process.env.PATH };
  const none = await runPxa(["preview", "--project", root, "--json"], { env });
  assert.deepEqual([none.code, none.result.error], [2, `还没有答案页：${path.join(root, "site/index.html")}\n请先 pxa generate。`]);

  fs.mkdirSync(path.join(root, ".pxa"));
  fs.writeFileSync(path.join(root, ".pxa/cards.json"), JSON.stringify(CARDS));
  assert.equal((await runPxa(["generate", "--project", root, "--json"])).code, 0);
  const r = await runPxa(["preview", "--project", root, "--json"], { env });
  assert.deepEqual(r.result, { ok: true, page: path.join(root, "site/index.html") });
  for (let i = 0; i < 100 && !fs.existsSync(rec); i++) await new Promise((ok) => setTimeout(ok, 50));
  assert.equal(fs.readFileSync(rec, "utf8"), path.join(root, "site/index.html") + "\n");
});
