// An install that ended while the app was closed: the toolbox left apt-get to
// run on by itself, and it failed after the app had ended. The next start
// shows how it ended (its exit code and its own last lines) once, wherever the
// user is, and its record goes once the page has it. The stand-in apt-get only
// writes a marker and talks; the record is written the way the toolbox writes
// it. A screenshot goes to build/test-artifacts/web/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, settle, writeProgram } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

// The toolbox's own wrapper around a package manager: its output into the
// record's .out, then its exit code into the record's .exit.
const INSTALLER_SHELL = [
  "set -C",
  "out=$1; code_file=$2; shift 2",
  '"$@" >"$out" 2>&1 </dev/null',
  "code=$?",
  "printf '%s\\n' \"$code\" >\"$code_file\"",
  'exit "$code"',
].join("\n");

/** Runs a stand-in apt-get that fails, the toolbox's way, to its end; returns the record's .out. */
function leaveFailedInstall(home) {
  const work = path.join(home, "earlier-run");
  const marker = path.join(work, "apt-get-ran");
  const aptGet = path.join(work, "apt-get");
  writeProgram(aptGet, [
    `echo "$*" > '${marker}'`,
    "echo 'Reading package lists...'",
    "echo 'E: Unable to locate package pandoc' >&2",
    "exit 100",
  ]);
  const records = path.join(home, ".kavio", "toolbox-installs");
  mkdirSync(records, { recursive: true });
  const out = path.join(records, "4242.0.pandoc.out");
  try {
    execFileSync("sh", ["-c", INSTALLER_SHELL, "sh", out, out.replace(/\.out$/, ".exit"), aptGet, "install", "-y", "pandoc"]);
  } catch (e) {
    assert.equal(e.status, 100, "the stand-in ended as it says");
  }
  assert.ok(existsSync(marker), "the stand-in ran");
  return out;
}

test("the next start shows an install that ended while the app was closed, once", async () => {
  let record;
  const relay = await startRelay({
    prepare: (home) => (record = leaveFailedInstall(home)),
    env: { KAVIO_HARNESS_STARTUP: "report_toolbox_installs" },
  });
  const { page, home } = relay;
  try {
    assert.ok(existsSync(record), "the start-up keeps the record until a page has it");
    await relay.goto();
    await waitForShell(page);
    const notice = page.locator('[role="alert"].store-notice');
    await notice.first().waitFor({ timeout: 30_000 });
    assert.equal(await notice.count(), 1);
    assert.equal(await notice.getAttribute("data-tone"), "failed");
    const text = await notice.innerText();
    assert.match(
      text,
      /^Kavio 上次退出时仍在进行的安装已结束：Pandoc 安装未完成（安装器退出码 100）：E: Unable to locate package pandoc Reading package lists\.\.\.。/,
    );
    assert.match(text, /可在终端手动跑：.*pandoc$/);
    await until(() => !existsSync(record), "the record went once the page had it");
    assert.deepEqual(readdirSync(path.join(home, ".kavio", "toolbox-installs")), []);
    await page.screenshot({ path: path.join(artifactsDir(), "toolbox-left-install.png") });

    // Closed, then a reload: told no more.
    await notice.getByRole("button", { name: "知道了" }).click();
    assert.equal(await notice.count(), 0);
    await relay.goto();
    await waitForShell(page);
    await settle(relay, page);
    assert.equal(await page.locator('[role="alert"].store-notice').count(), 0);
    assert.deepEqual(relay.errors, []);
  } catch (e) {
    await noteFailure(relay, e, path.join(artifactsDir(), "toolbox-left-install-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
