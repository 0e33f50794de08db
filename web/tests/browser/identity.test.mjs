// The identity page ("My Kavio") in Chromium against the real command
// surface: the identity is saved and the manual published into the test
// home's ~/.kavio, a credential is kept there without its value ever
// reaching the page, and the pointer is linked into (and taken out of)
// ~/.claude/CLAUDE.md with the user's own text kept. Screenshots of both
// themes and both languages go to the artifacts folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, openView, setLang, setTheme, shootWhole, toast } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const SECRET = "sk-identity-browser-9f3c1e0d77aa42b6";
const USER_MEMORY = "# 我自己的规则\n\n回答一律用中文。\n";
const BEGIN = "<!-- BEGIN KAVIO POINTER (managed by Kavio; safe to delete) -->";

function read(file) {
  return existsSync(file) ? readFileSync(file, "utf8") : null;
}

/** The page's markup and visible text never hold the credential's value. */
async function assertSecretHidden(page, when) {
  assert.ok(!(await page.content()).includes(SECRET), `the value is not in the page's markup (${when})`);
  assert.ok(!(await page.locator("body").innerText()).includes(SECRET), `the value is not in the page's text (${when})`);
}

test("identity page: save, publish, credentials kept off the page, pointer linked and undone", async () => {
  const relay = await startRelay();
  const shots = artifactsDir();
  const { page, home } = relay;
  const kavio = path.join(home, ".kavio");
  const memory = path.join(home, ".claude", "CLAUDE.md");
  // Claude Code is "installed" (its folder is there) and the user has a memory file of their own.
  mkdirSync(path.dirname(memory), { recursive: true });
  writeFileSync(memory, USER_MEMORY);
  try {
    await relay.goto();
    await waitForShell(page);
    await openView(page, "identity");
    const root = page.locator('[data-page="identity"]');
    await root.getByText("让 AI 发现我").waitFor();
    await root.getByText("说明书还没生成 —— 别的 AI 现在发现不了我们").waitFor();
    // The default name leaves the field empty, its placeholder shows.
    const name = root.getByLabel("它叫什么");
    assert.equal(await name.inputValue(), "");
    assert.equal(await name.getAttribute("placeholder"), "Kavio");
    const claudeRow = root.locator('[data-target="claude"]');
    await claudeRow.getByText(memory).waitFor();
    await root.locator('[data-target="codex"]').getByText("这台机器上没装 Codex").waitFor();
    assert.equal(await root.getByRole("button", { name: "保存" }).isDisabled(), true);

    // Save the identity: identity.json in the test home, the manual regenerated with it.
    await name.fill("小K");
    await root.getByLabel("怎么称呼你").fill("李工");
    await root.getByLabel("职责（一句话）").fill("负责海事业务文档和数据整理");
    await root.getByLabel("对所有 AI 的补充说明").fill("文档一律用中文。");
    await root.getByText("有未保存的修改").waitFor();
    await root.getByRole("button", { name: "保存" }).click();
    await toast(page, "已保存，说明书同步更新了");
    const identity = JSON.parse(readFileSync(path.join(kavio, "identity.json"), "utf8"));
    assert.equal(identity.name, "小K");
    assert.equal(identity.owner, "李工");
    assert.equal(identity.role, "负责海事业务文档和数据整理");
    assert.equal(identity.notes, "文档一律用中文。");
    await root.getByText("有未保存的修改").waitFor({ state: "detached" });
    assert.equal(await name.inputValue(), "小K");

    // Publish.
    await root.getByRole("button", { name: /生成说明书/ }).click();
    await toast(page, "说明书已重新生成");
    assert.ok(existsSync(path.join(kavio, "llms.txt")), "llms.txt was written");
    assert.ok(existsSync(path.join(kavio, "llms-full.txt")), "llms-full.txt was written");

    // A credential: its value goes to secrets.json (0600) and nowhere on the page.
    await root.getByLabel("名称").fill("openai");
    await root.getByLabel("值").fill(SECRET);
    await assertSecretHidden(page, "typed");
    await shootWhole(page, path.join(shots, "identity-zh-light-secret-typed.png"));
    await root.getByRole("button", { name: "添加" }).click();
    await toast(page, "凭据已保存（值只存本机，不进说明书）");
    const secretRow = root.locator('[data-secret="openai"]');
    await secretRow.getByText("已配").waitFor();
    assert.equal(await root.getByLabel("值").inputValue(), "");
    const secretsFile = path.join(kavio, "secrets.json");
    assert.equal(JSON.parse(readFileSync(secretsFile, "utf8")).openai, SECRET);
    assert.equal(statSync(secretsFile).mode & 0o777, 0o600);
    await assertSecretHidden(page, "saved");

    // The manual names the credential, never its value; the viewer shows what the AI reads.
    for (const [label, title, file] of [
      ["看看 AI 会读到什么", "llms.txt（AI 会读到的内容）", "llms.txt"],
      ["全量版", "llms-full.txt（全量版）", "llms-full.txt"],
    ]) {
      await root.getByRole("button", { name: label, exact: true }).click();
      const viewer = root.locator('[data-section="manual-viewer"]');
      await viewer.getByText(title).waitFor();
      const shown = await viewer.locator("pre").innerText();
      const onDisk = readFileSync(path.join(kavio, file), "utf8");
      assert.equal(shown.trim(), onDisk.trim(), `the viewer shows ${file} as written`);
      assert.ok(!onDisk.includes(SECRET), `${file} does not hold the value`);
      await assertSecretHidden(page, `viewing ${file}`);
    }
    assert.ok(readFileSync(path.join(kavio, "llms-full.txt"), "utf8").includes("小K"), "the full manual carries the name");
    await root.getByRole("button", { name: "收起" }).click();
    await root.locator('[data-section="manual-viewer"]').waitFor({ state: "detached" });

    // Link Claude Code: the block joins the user's own text, which is backed up first.
    await claudeRow.getByRole("button", { name: "挂上" }).click();
    await toast(page, "挂上了 —— 那些 AI 下次开会话就知道有个 Kavio 能用");
    const linked = read(memory);
    assert.ok(linked.startsWith(USER_MEMORY), "the user's text stays first, untouched");
    assert.ok(linked.includes(BEGIN) && linked.includes("~/.kavio/llms.txt"), "the pointer block is in CLAUDE.md");
    assert.equal(read(`${memory}.kavio-bak`), USER_MEMORY);
    await claudeRow.getByText("已挂", { exact: true }).waitFor();
    await root.getByText("说明书已就位，别的 AI 能发现这台机器上的 Kavio").waitFor();
    await root.getByText("已挂 1").waitFor();
    assert.equal(await root.getByRole("button", { name: "全部挂上" }).isDisabled(), true);
    await assertSecretHidden(page, "linked");

    for (const theme of ["light", "dark"]) {
      await setLang(page, "zh");
      await setTheme(page, theme);
      for (const lang of ["zh", "en"]) {
        await setLang(page, lang);
        await root.getByText(lang === "en" ? "Let AIs discover me" : "让 AI 发现我").waitFor();
        await shootWhole(page, path.join(shots, `identity-${lang}-${theme}.png`));
      }
    }
    await setLang(page, "zh");
    await setTheme(page, "light");

    // Undo: the file is the user's own again.
    await claudeRow.getByRole("button", { name: "撤销" }).click();
    await toast(page, "已撤销，你自己的内容原样没动");
    assert.equal(read(memory), USER_MEMORY);
    await root.getByText("已挂 0").waitFor();

    // Delete the credential.
    await secretRow.getByTitle("删除").click();
    await toast(page, "凭据已删除");
    await secretRow.waitFor({ state: "detached" });
    assert.equal(JSON.parse(readFileSync(secretsFile, "utf8")).openai, undefined);

    // A fresh start of the page reads back what was saved.
    await relay.goto();
    await waitForShell(page);
    await openView(page, "identity");
    await until(async () => (await root.getByLabel("它叫什么").inputValue()) === "小K", "the saved name is read back");
    assert.equal(await root.getByLabel("怎么称呼你").inputValue(), "李工");

    const identityCalls = relay.commands.filter((c) =>
      ["save_identity", "publish_identity", "set_identity_secret", "link_identity", "read_llms_doc"].includes(c.name),
    );
    assert.ok(identityCalls.every((c) => JSON.parse(c.reply).ok), "every identity command succeeded");
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "identity-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
