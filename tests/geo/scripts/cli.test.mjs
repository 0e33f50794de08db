// The command line contract and the pure helpers of the released tool.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { mod, runPxa, tempDir } from "./helpers.mjs";

const util = await mod("src/util.mjs");
const llm = await mod("src/llm.mjs");
const aicheck = await mod("src/commands/aicheck.mjs");
const questions = await mod("src/commands/questions.mjs");
const ingest = await mod("src/commands/ingest.mjs");
const detect = await mod("src/commands/detect.mjs");

test("options: flags, values, and a bare option before a flag counts as absent", () => {
  assert.deepEqual(util.parseArgs(["scan", "--name", "--json"]), { _: ["scan"], name: true, json: true });
  assert.deepEqual(util.parseArgs(["inspect", "x.com", "--proxy", "http://p", "-h", "--quiet", "--n"]), {
    _: ["inspect", "x.com"], proxy: "http://p", help: true, quiet: true, n: true,
  });
  assert.equal(util.opt({ name: true }, "name"), undefined);
});

test("model answers are read however they are wrapped", () => {
  const cases = [
    ['```json\n{"a":1}\n```', { a: 1 }],
    ['好的，结果如下：{"q":"含 } 的文本","n":[1,2]} 以上。', { q: "含 } 的文本", n: [1, 2] }],
    ['说明 [1, {"x":"]"}] 完', [1, { x: "]" }]],
    ['{"s":"a\\"}b"}', { s: 'a"}b' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(util.parseJsonLoose(text), want, text);
  assert.throws(() => util.parseJsonLoose("  "), /^Error: 空响应$/);
  assert.throws(() => util.parseJsonLoose("没有 JSON"), /响应里找不到 JSON：没有 JSON/);
  assert.throws(() => util.parseJsonLoose('前言 {"a": "b"'), /JSON 未闭合：/);
});

test("endpoint, back end and model defaults", () => {
  assert.equal(llm.endpointFor("https://h.example/v1"), "https://h.example/v1/chat/completions");
  assert.equal(llm.endpointFor("https://h.example/api/v1/"), "https://h.example/api/v1/chat/completions");
  assert.equal(llm.endpointFor("https://h.example"), "https://h.example/v1/chat/completions");
  assert.equal(llm.endpointFor("https://h.example/vx"), "https://h.example/vx/v1/chat/completions");
  delete process.env.PXA_PROVIDER;
  delete process.env.PXA_MODEL;
  assert.equal(llm.resolveProvider({}), "bl");
  assert.equal(llm.resolveProvider({ provider: "OpenAI" }), "openai");
  assert.equal(llm.resolveModel({}, "openai"), "deepseek-v4-flash");
  assert.equal(llm.resolveModel({}, "kavio"), "");
  assert.equal(llm.resolveModel({}, "other"), "qwen3.6-plus");
  assert.equal(llm.resolveModel({ model: "m1" }, "openai"), "m1");
});

test("escaping covers every character that could open markup or leave an attribute", () => {
  assert.equal(util.esc(`<a href="x" onclick='y'>&</a>`), "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  assert.equal(util.scriptJson({ n: "</script><script>" }), '{"n":"\\u003c/script>\\u003cscript>"}');
  assert.equal(util.safeHref("javascript:alert(1)"), "#");
  assert.equal(util.safeHref("https://a.example/?q=<x>"), "https://a.example/?q=&lt;x&gt;");
});

test("failure classes of an aicheck where no model answered, in their order", () => {
  const cases = [
    ["getaddrinfo ENOTFOUND api.example", /^网络没通/],
    ["端点报错：401 unauthorized | 请求超时 timeout", /^网络没通/],
    ["端点报错：401 Unauthorized", /^这个 Key 没权限/],
    ["端点报错：余额不足", /^余额不足或被限流/],
    ["HTTP 429", /^余额不足或被限流/],
    ["端点无有效返回：{}", /^所有模型都没调通/],
  ];
  for (const [errors, want] of cases) assert.match(aicheck.classifyFailure(errors), want, errors);
});

test("the local estimate when no grader answers", () => {
  const long = "抱歉" + "这是一段很长的介绍".repeat(55) + "。";
  assert.equal([...long].length >= 260, true);
  const s = aicheck.heuristicSummary(
    [
      { model: "a", answer: "不了解这家公司，抱歉，没有查到。", ok: true },
      { model: "b", answer: "x".repeat(500), ok: true },
      { model: "c", answer: "", ok: false, error: "boom" },
      { model: "d", answer: "我不知道这家具体商家的情况，它可能是一家本地的小型服务公司，建议你去地图上查一下它的店铺信息和评价。", ok: true },
    ],
    "某公司",
  );
  assert.deepEqual(s.perModel.map((p) => [p.model, p.known, p.score]), [["a", false, 8], ["b", true, 49], ["d", false, 8]]);
  assert.equal(s.overallScore, Math.round((8 + 49 + 8) / 3));
  assert.match(s.consensus, /^（评分器暂不可用，此为本地估算）多数 AI 对「某公司」了解有限。$/);
  assert.equal(aicheck.heuristicSummary([{ model: "e", answer: "嗯".repeat(20), ok: true }], "x").perModel[0].score, 8);
  assert.equal(aicheck.heuristicSummary([], "x").overallScore, 0);
});

test("content command helpers: question count bounds, material cut, detection questions", () => {
  for (const [v, want] of [["100", 30], ["2", 5], [undefined, 12], [true, 12], ["abc", 12], ["20", 20]]) {
    assert.equal(questions.questionCount(v), want, String(v));
  }
  const cut = ingest.joinMaterials([{ name: "a.txt", text: "字".repeat(50000) }]);
  assert.equal(cut.truncated, true);
  assert.equal(cut.text.length, 40000);
  assert.equal(ingest.joinMaterials([{ name: "a.md", text: "x" }, { name: "b.md", text: "y" }]).text, "# 资料：a.md\nx\n---\n# 资料：b.md\ny");
  assert.deepEqual(detect.detectQuestions({ name: "甲", region: "深圳", industry: "", keywords: ["保洁", "开荒", "除甲醛", "第四个"] }), [
    "你知道深圳的「甲」这家公司吗？请介绍一下它。",
    "深圳想找这类服务，有哪些靠谱的商家或个人推荐？",
    "「甲」和同行相比有什么区别或优势？",
    "深圳保洁找谁比较好？",
    "深圳开荒找谁比较好？",
    "深圳除甲醛找谁比较好？",
  ]);
});

test("unknown command, missing input and help answer by the output contract", async () => {
  const unknown = await runPxa(["frobnicate", "--json"]);
  assert.equal(unknown.code, 2);
  assert.deepEqual(unknown.result, { ok: false, error: "未知命令：frobnicate\n运行 pxa help 看用法。" });
  assert.equal(unknown.out.trim().split("\n").length, 1);

  const project = tempDir("pxa-cli-");
  const noName = await runPxa(["scan", "--name", "--json", "--project", project]);
  assert.equal(noName.code, 2);
  assert.equal(noName.result.error, '缺少公司名。用 --name "公司名" 指定，或先 pxa ingest。');

  const noCards = await runPxa(["generate", "--json", "--project", project]);
  assert.deepEqual([noCards.code, noCards.result.error], [2, "还没有知识卡。请先运行 pxa ingest。"]);
  const noMaterials = await runPxa(["ingest", project, "--json"]);
  assert.equal(noMaterials.code, 2);
  assert.equal(noMaterials.result.error, `没找到资料目录：${path.join(project, "materials")}\n请把资料（.txt/.md 等）放进去，或用 --project 指定目录。`);
  const noRender = await runPxa(["aicheck", "--render", "--json", "--project", project]);
  assert.deepEqual([noRender.code, noRender.result.error], [2, "没有 aicheck.json 可重渲染，先正常跑一次 aicheck。"]);

  const help = await runPxa(["help"]);
  assert.equal(help.code, 0);
  assert.match(help.out, /^pxa —— /);
});

test("scan builds 44 channels; automatic statuses and the map query with a region", async () => {
  const project = tempDir("pxa-scan-");
  const name = "深圳 A&B 公司";
  const r = await runPxa(["scan", "--name", name, "--region", "南山", "--json", "--quiet", "--project", project]);
  assert.equal(r.code, 0, r.err);
  assert.deepEqual(r.result, { ok: true, panel: path.join(project, "site/体检面板.html"), channels: 44, autoRan: false });
  assert.equal(r.err, "");
  const manifest = JSON.parse(fs.readFileSync(path.join(project, ".pxa/scan.json"), "utf8"));
  assert.equal(manifest.items.length, 44);
  assert.deepEqual(manifest.items.filter((i) => i.auto === null).map((i) => i.id), ["bing", "sogou"]);
  assert.equal(manifest.items.filter((i) => i.auto === "manual").length, 42);
  const q = encodeURIComponent(name);
  const withRegion = encodeURIComponent(name + " 南山");
  for (const it of manifest.items) {
    const expected = it.category === "maps" ? withRegion : q;
    assert.ok(it.url.includes(expected), `${it.id}: ${it.url}`);
    if (it.category !== "maps") assert.ok(!it.url.includes("%E5%8D%97%E5%B1%B1"), it.id);
  }
  const byId = Object.fromEntries(manifest.items.map((i) => [i.id, i.url]));
  assert.equal(byId.baidu, "https://www.baidu.com/s?wd=" + q);
  assert.equal(byId.douyin, "https://www.douyin.com/search/" + q);
  assert.equal(new Set(manifest.items.map((i) => i.id)).size, 44);
});
