// The token meter over a small Claude Code session log in the harness's home:
// the page shows the same totals, breakdown and cache rate as the read action
// runtime.usage_meter.inspect reports for that home when run on its own by
// kavio-mini. Screenshots in both themes go to build/test-artifacts/web/.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, notInHarness, openView, setTheme } from "./pageKit.mjs";
import { artifactsDir, harnessPath, startRelay, waitForShell } from "./relay.mjs";

/** kavio-mini of the same build as the harness: KAVIO_MINI, else next to the harness's tests folder. */
function kavioMini() {
  return process.env.KAVIO_MINI || path.resolve(path.dirname(harnessPath()), "../kavio-mini");
}

const HOUR = 3_600_000;

// Two projects, two models, today and earlier days; a user line and an
// assistant line without usage that count for nothing.
function writeSessionLogs(home) {
  const now = Date.now();
  const at = (hoursAgo) => new Date(now - hoursAgo * HOUR).toISOString();
  let n = 0;
  const assistant = (hoursAgo, cwd, model, usage) =>
    JSON.stringify({
      type: "assistant",
      timestamp: at(hoursAgo),
      cwd,
      sessionId: "s",
      requestId: `req_${++n}`,
      message: { id: `msg_${n}`, role: "assistant", model, usage, content: [{ type: "text", text: "不该被读的回答" }] },
    });
  const alpha = path.join(home, ".claude", "projects", "-home-u-alpha");
  const beta = path.join(home, ".claude", "projects", "-home-u-beta");
  mkdirSync(alpha, { recursive: true });
  mkdirSync(beta, { recursive: true });
  writeFileSync(
    path.join(alpha, "a1.jsonl"),
    [
      JSON.stringify({ type: "user", timestamp: at(0.2), cwd: "/home/u/alpha", message: { role: "user", content: "秘密" } }),
      assistant(0.1, "/home/u/alpha", "claude-sonnet-4-5", {
        input_tokens: 1200,
        output_tokens: 340,
        cache_read_input_tokens: 50_000,
        cache_creation_input_tokens: 800,
      }),
      assistant(0.05, "/home/u/alpha", "claude-sonnet-4-5", {
        input_tokens: 300,
        output_tokens: 2_000,
        cache_read_input_tokens: 52_000,
        cache_creation_input_tokens: 0,
      }),
      assistant(26, "/home/u/alpha", "claude-opus-4-1", {
        input_tokens: 4_000,
        output_tokens: 9_000,
        cache_read_input_tokens: 10_000,
        cache_creation_input_tokens: 20_000,
      }),
      JSON.stringify({ type: "assistant", timestamp: at(1), cwd: "/home/u/alpha", message: { model: "x", content: [] } }),
    ].join("\n") + "\n",
  );
  writeFileSync(
    path.join(beta, "b1.jsonl"),
    assistant(24 * 4, "/home/u/beta", "claude-haiku-4-5", {
      input_tokens: 700_000,
      output_tokens: 60_000,
      cache_read_input_tokens: 0,
      cache_creation_input_tokens: 0,
    }) + "\n",
  );
}

function formatTokens(n) {
  if (n >= 100_000_000) return (n / 100_000_000).toFixed(2) + "亿";
  if (n >= 10_000) return (n / 10_000).toFixed(1) + "万";
  return String(Math.round(n));
}

function formatCny(v) {
  if (v >= 10_000) return "¥" + (v / 10_000).toFixed(2) + "万";
  return "¥" + v.toFixed(2);
}

function runInspect(home, days) {
  const bin = kavioMini();
  if (!existsSync(bin)) return { skip: `no kavio-mini at ${bin}` };
  const env = { ...process.env, HOME: home, KAVIO_TEST_HOME: home };
  delete env.USERPROFILE;
  const r = spawnSync(bin, ["action", "run", "runtime.usage_meter.inspect", "--input", JSON.stringify({ days })], {
    env,
    encoding: "utf8",
    timeout: 120_000,
  });
  if (r.status !== 0) {
    if (/unavailable|unknown_action/.test(r.stderr)) return { skip: `runtime.usage_meter.inspect is not built yet: ${r.stderr.trim()}` };
    throw new Error(`kavio-mini action run failed (${r.status}): ${r.stderr}`);
  }
  return { value: JSON.parse(r.stdout) };
}

test("the meter shows what runtime.usage_meter.inspect reads from the same session logs", async (t) => {
  // Tall enough for the whole page in one screenshot.
  const relay = await startRelay({ viewport: { width: 1280, height: 1900 } });
  const shots = artifactsDir();
  const { page } = relay;
  writeSessionLogs(relay.home);
  try {
    await relay.goto();
    await waitForShell(page);
    await openView(page, "meter");
    // The first read settles into a reading, the empty box or the failure box.
    await page.locator('[data-testid="meter-total"], [data-testid="meter-not-ready"]').first().waitFor({ timeout: 60_000 });
    const call = relay.calls("query_usage_meter")[0];
    assert.ok(call, "the page asked for the meter");
    assert.deepEqual(call.args, { days: 30 });
    const reply = JSON.parse(call.reply);
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.screenshot({ path: path.join(shots, `meter-${theme}.png`), fullPage: true });
    }
    if (!reply.ok && notInHarness(reply.error)) {
      t.skip(`query_usage_meter is not in this harness yet (${reply.error}); the comparison needs a later harness`);
      return;
    }
    assert.equal(reply.ok, true, `query_usage_meter answered: ${call.reply}`);
    const pageValue = reply.value;
    assert.equal(pageValue.ready, true, `the fixture logs give a reading: ${JSON.stringify(pageValue.blockers)}`);

    const inspected = runInspect(relay.home, 30);
    if (inspected.skip) {
      t.skip(inspected.skip);
      return;
    }
    const meter = inspected.value;
    const totals = [meter.today, meter.yesterday, meter.last7, meter.window];
    const cards = page.locator('[data-testid="meter-total"]');
    assert.equal(await cards.count(), 4);
    for (let i = 0; i < 4; i++) {
      assert.equal(await cards.nth(i).locator('[data-testid="meter-total-tokens"]').textContent(), formatTokens(totals[i].tokens), `card ${i} tokens`);
      assert.equal(
        await cards.nth(i).locator('[data-testid="meter-total-sub"]').textContent(),
        `≈ ${formatCny(totals[i].cny)} · ${totals[i].calls} 次`,
        `card ${i} money and calls`,
      );
    }
    // The fixture's own sums: four calls in the window, two of them today.
    assert.equal(meter.window.calls, 4);
    assert.equal(meter.today.calls >= 1, true);
    assert.equal(
      meter.window.tokens,
      1200 + 340 + 50_000 + 800 + 300 + 2_000 + 52_000 + 4_000 + 9_000 + 10_000 + 20_000 + 700_000 + 60_000,
    );

    assert.equal(
      await page.locator('[data-testid="meter-hit-rate"]').textContent(),
      `命中率 ${Math.round(meter.cache.hit_rate * 100)}%`,
    );
    assert.equal(await page.locator('[data-testid="meter-row"]').count(), Math.min(12, meter.by_project.length));
    await page.getByRole("button", { name: "按模型" }).click();
    assert.equal(await page.locator('[data-testid="meter-row"]').count(), Math.min(12, meter.by_model.length));
    await page.getByRole("button", { name: "折算 ¥" }).click();
    await page.locator(".meter-chart[data-mode='cny']").waitFor();

    // The 7-day window asks again and shows that window's sum.
    await page.getByRole("button", { name: "7 天" }).click();
    await page.getByText("最近 7 天合计").waitFor();
    const week = runInspect(relay.home, 7).value;
    assert.equal(
      await cards.nth(3).locator('[data-testid="meter-total-tokens"]').textContent(),
      formatTokens(week.window.tokens),
    );
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.screenshot({ path: path.join(shots, `meter-7d-${theme}.png`), fullPage: true });
    }
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "meter-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
