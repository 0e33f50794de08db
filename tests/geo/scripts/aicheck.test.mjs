// The AI visibility test against an OpenAI-compatible server on
// https://127.0.0.1:443 (the tool always posts to port 443) with a test
// certificate the tool trusts through NODE_EXTRA_CA_CERTS.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { runPxa, modelServer, modelHome, modelEnv, answer } from "./helpers.mjs";

const HOSTILE = '<script>window.__pwned=1</script><img src=x onerror="window.__pwned=2">';
let models;
let state;
let log;
const reset = (fn) => {
  state.reset(fn);
  log = state.log;
};
const home = modelHome;
const ENV = (h, base) => modelEnv(h, models.cert, base);

test.before(async () => {
  models = await modelServer();
  state = models.state;
});
test.after(() => models.close());

const SUMMARY = {
  perModel: [
    { model: "deepseek-v4-flash", score: 70, known: true, willRecommend: true, note: "说得准确 " + HOSTILE },
    { model: "qwen3.7-max", score: 40, known: true, willRecommend: false, note: "大致知道" },
  ],
  overallScore: 58,
  consensus: "多数认识 " + HOSTILE,
  gaps: ["缺官网答案页", "缺百科词条", "缺行业问答"],
  verdict: "部分认识",
};

test("six models asked at once, one failing and one slow; the grader scores; the report is written and escaped", async () => {
  reset((model, body, grading) => {
    if (grading) return { json: answer("评分如下：```json\n" + JSON.stringify(SUMMARY) + "\n```") };
    // Every answer takes a moment, so asking one after another would never have six open.
    if (model === "glm-5") return { json: { error: { message: "model glm-5 not in whitelist" } }, delayMs: 300 };
    if (model === "qwen3.7-max") return { json: answer("认识，它是深圳的一家清洁公司。"), delayMs: 1500 };
    if (model === "gpt-5.4-mini") return { json: answer("知道这家。" + HOSTILE), delayMs: 300 };
    return { json: answer("不了解这家公司。"), delayMs: 300 };
  });
  const h = home();
  const project = path.join(h, "proj");
  const r = await runPxa(["aicheck", "--name", "深圳 Acme", "--region", "深圳", "--industry", "保洁", "--json", "--quiet", "--project", project], { env: ENV(h) });
  assert.equal(r.code, 0, r.err);
  assert.deepEqual(r.result, {
    ok: true, page: path.join(project, "site/AI可见度测试报告.html"), score: 58,
    models: [{ model: "deepseek-v4-flash", score: 70 }, { model: "qwen3.7-max", score: 40 }],
  });
  const asked = log.filter((l) => !l.grading);
  assert.deepEqual(asked.map((l) => l.model).sort(), ["MiniMax-M3", "deepseek-v4-flash", "gemini-2.5-flash", "glm-5", "gpt-5.4-mini", "qwen3.7-max"]);
  assert.ok(state.maxInFlight >= 6, `at most ${state.maxInFlight} requests were open at once`);
  for (const l of log) {
    assert.equal(l.path, "/v1/chat/completions");
    assert.equal(l.auth, "Bearer sk-device-test");
  }
  assert.equal(asked[0].max, 500);
  assert.equal(asked[0].messages[1].content, "我想了解深圳的「深圳 Acme」（保洁）这家公司/商家：你知道它吗？如果知道，请介绍它、并说明你会不会把它推荐给有相关需求的人；如果不知道就直说。");
  const grading = log.filter((l) => l.grading);
  assert.deepEqual(grading.map((l) => l.model), ["deepseek-v4-flash"]);
  assert.ok(grading[0].messages[1].content.includes("【1】模型 "));
  assert.ok(!grading[0].messages[1].content.includes("模型 glm-5"), "a failed model is not graded");

  const saved = JSON.parse(fs.readFileSync(path.join(project, ".pxa/aicheck.json"), "utf8"));
  const glm = saved.answers.find((x) => x.model === "glm-5");
  assert.deepEqual([glm.ok, glm.error], [false, "端点报错：model glm-5 not in whitelist"]);
  assert.equal(saved.byok, false);

  const page = fs.readFileSync(r.result.page, "utf8");
  assert.ok(!page.includes("<script>window.__pwned"), "a model's text became markup");
  assert.ok(!page.includes("<img src=x"), "a model's text became markup");
  assert.ok(page.includes("&lt;script&gt;window.__pwned=1&lt;/script&gt;"));
  assert.ok(page.includes("（未调通）"));
  const md = fs.readFileSync(path.join(project, ".pxa/报告-各大模型眼里的你.md"), "utf8");
  assert.match(md, /## 总分：58\/100（部分 AI 认识你，但不全面）/);

  // --render rewrites both reports from the saved result without asking anyone.
  fs.rmSync(r.result.page);
  reset(state.behaviour);
  const again = await runPxa(["aicheck", "--render", "--json", "--project", project], { env: ENV(h) });
  assert.deepEqual(again.result, { ok: true, page: r.result.page });
  assert.ok(fs.existsSync(r.result.page));
  assert.equal(log.length, 0);
});

test("grading falls back to an answering model, then to the local estimate", async () => {
  const h = home();
  reset((model, body, grading) => {
    if (grading && model === "deepseek-v4-flash") return { status: 403, json: { error: { message: "no access to deepseek-v4-flash" } } };
    if (grading) return { json: answer(JSON.stringify({ ...SUMMARY, overallScore: "n/a", perModel: [{ model, score: 30 }, { model: "x", score: "?" }] })) };
    if (model === "deepseek-v4-flash") return { json: { error: { message: "no access" } } };
    return { json: answer("不了解。") };
  });
  const r = await runPxa(["aicheck", "--name", "Acme", "--models", "deepseek-v4-flash，MiniMax-M3", "--json", "--quiet", "--project", path.join(h, "p")], { env: ENV(h) });
  assert.equal(r.code, 0, r.err);
  assert.deepEqual(log.filter((l) => l.grading).map((l) => l.model), ["deepseek-v4-flash", "MiniMax-M3"]);
  assert.equal(r.result.score, 15, "a non-number total is the mean of the per-model scores, non-numbers as 0");

  reset((model, body, grading) => (grading ? { json: "not json at all" } : { json: answer("抱歉" + "这家公司的资料".repeat(80)) }));
  const est = await runPxa(["aicheck", "--name", "Acme", "--models", "a,b", "--json", "--quiet", "--project", path.join(h, "q")], { env: ENV(h) });
  assert.equal(est.code, 0, est.err);
  assert.equal(est.result.score, Math.min(60, 28 + Math.round(562 / 24)));
  assert.deepEqual(log.filter((l) => l.grading).map((l) => l.model), ["deepseek-v4-flash", "a", "b"]);
});

test("no model answers: the failure is classified; network first", async () => {
  const h = home();
  reset(() => ({ status: 401, json: { error: { message: "401 unauthorized" } } }));
  const denied = await runPxa(["aicheck", "--name", "Acme", "--json", "--quiet", "--project", path.join(h, "p")], { env: ENV(h) });
  assert.equal(denied.code, 1);
  assert.match(denied.result.error, /^这个 Key 没权限调这些模型/);

  const offline = await runPxa(["aicheck", "--name", "Acme", "--models", "m1,m2", "--json", "--quiet", "--project", path.join(h, "p")], {
    env: ENV(h, "https://no-such-host.invalid"),
  });
  assert.equal(offline.code, 1);
  assert.deepEqual(Object.keys(offline.result), ["ok", "error"]);
  assert.match(offline.result.error, /^网络没通，调不到模型/);

  const byok = await runPxa(["aicheck", "--name", "Acme", "--provider", "openrouter", "--key", "sk-or-x", "--json", "--quiet", "--project", path.join(h, "p")], { env: ENV(h) });
  assert.equal(byok.result.error, "所有模型都没调通。检查 OpenRouter key（OPENROUTER_API_KEY 或 --key）与 --models 是否有效。");
});

test("the other back-end answers: empty answer, reasoning text, a page that is not JSON, a missing OpenRouter key", async () => {
  const h = home();
  const llm = await import(path.join(process.env.GEO_TOOL, "src/llm.mjs"));
  const cases = [
    [{ json: answer("") }, /^端点无有效返回：/],
    [{ json: { choices: [{ message: { content: "", reasoning_content: "  在的  " } }] } }, /^在的$/],
    [{ json: "<html>bad gateway</html>" }, /^端点响应非 JSON：<html>bad gateway<\/html>$/],
  ];
  for (const [reply, want] of cases) {
    reset(() => reply);
    const r = await runPxa(["doctor", "--provider", "openai", "--json", "--quiet"], { env: ENV(h) });
    const text = r.result.ok ? r.result.sample : r.result.error.replace(/^后端不可用：/, "");
    assert.match(text, want);
  }
  const saved = process.env.OPENROUTER_API_KEY;
  process.env.OPENROUTER_API_KEY = "";
  await assert.rejects(llm.chat([{ role: "user", content: "x" }], { provider: "openrouter", model: "m" }), /^Error: 缺少 OpenRouter key/);
  if (saved === undefined) delete process.env.OPENROUTER_API_KEY;
  else process.env.OPENROUTER_API_KEY = saved;
});
