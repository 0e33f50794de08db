// The token compressor: the hook switched in the real Claude Code settings
// file (a damaged file is never replaced), the install from a real archive
// served by the loopback server, the status read from the tool's statistics,
// the demonstration and the removal. A stand-in `rtk` plays the tool.
#include "token_compressor/rtk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.hpp"
#include "host/fake_page.hpp"
#include "runtimes/runtime_archive.hpp"
#include "lib/home.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/expected_error.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A settings file as Claude Code users keep it, already in the form the
// switch writes (members sorted, two spaces, no final newline), so that on
// and off again must give back the very same bytes.
const std::string kUserSettings = R"json({
  "env": {
    "ANTHROPIC_MODEL": "claude-sonnet"
  },
  "hooks": {
    "PostToolUse": [
      {
        "hooks": [
          {
            "command": "echo done",
            "type": "command"
          }
        ],
        "matcher": "Edit"
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "/usr/local/bin/guard.sh",
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ]
  },
  "permissions": {
    "allow": [
      "Bash(git status)"
    ]
  }
})json";

// A stand-in that answers like the tool: --version, the two statistics
// forms (from files the test writes beside it) and "log FILE".
const std::string kStandIn = R"sh(#!/bin/sh
dir=$(dirname "$0")
case "$1" in
  --version) echo "rtk 0.43.0" ;;
  gain)
    if [ "$2" = "--daily" ]; then cat "$dir/gain.json" 2>/dev/null; else cat "$dir/gain.txt" 2>/dev/null; fi ;;
  log) head -n 3 "$2" ;;
  *) exit 2 ;;
esac
)sh";

// Fixture for the tests that touch the settings file or the tool's folder. `home` belongs to the
// base class, so it is ready before `path` saves PATH and goes only after PATH is put back.
class Rtk : public testkit::HomeTest {
 protected:
  fs::path settings() const { return claude_settings_path(); }
  // Puts a script where the tool's program belongs, so that the code under test runs it as the
  // tool. A second call replaces the script, which the demo test uses to change the tool's
  // behaviour.
  void install_stand_in(const std::string& script = kStandIn) const {
    fs::create_directories(rtk_tools_dir());
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely written before anything can run it.
    std::ofstream(rtk_bin_path()) << script;
    fs::permissions(rtk_bin_path(), static_cast<fs::perms>(0755));
  }
  json settings_json() const { return json::parse(testkit::slurp(settings())); }
  // Counts by the words "hook claude", whatever path stands before them. The file must hold
  // hooks.PreToolUse, and each entry there a "hooks" list with commands: lookups in a const json
  // do not create missing members.
  std::size_t rtk_hook_count() const {
    std::size_t n = 0;
    const json s = settings_json();
    for (const auto& e : s["hooks"]["PreToolUse"])
      for (const auto& h : e["hooks"])
        if (h["command"].get<std::string>().find("hook claude") != std::string::npos) ++n;
    return n;
  }
  // PATH holds the shims folder only through ensure_rtk_on_path; keep it for this test.
  testkit::ScopedEnv path{"PATH", env_raw("PATH")};
};

TEST_F(Rtk, OnAndOffRestoresTheUserSettingsByteForByte) {
  install_stand_in();
  home.write_file(".claude/settings.json", kUserSettings);

  // value_or turns an error into "?", so a refused switch shows up as a failed comparison.
  ASSERT_EQ(set_rtk_hook(true).value_or("?"), "已开启 Token 压缩机");
  ASSERT_EQ(set_rtk_hook(true).value_or("?"), "已开启 Token 压缩机");
  EXPECT_EQ(rtk_hook_count(), 1u);  // twice on adds one hook
  const json on = settings_json();
  const json& added = on["hooks"]["PreToolUse"].back();
  EXPECT_EQ(added["matcher"], "Bash");
  EXPECT_EQ(added["hooks"][0]["type"], "command");
  // The program's path stands in quotes within the command, so that a shell takes it as one word
  // even when the home's path has a space.
  EXPECT_EQ(added["hooks"][0]["command"], "\"" + rtk_bin_path().string() + "\" hook claude");
  // The user's own guard keeps the first place; the new entry is added behind it.
  EXPECT_EQ(on["hooks"]["PreToolUse"][0]["hooks"][0]["command"], "/usr/local/bin/guard.sh");
  EXPECT_EQ(on["env"]["ANTHROPIC_MODEL"], "claude-sonnet");
  EXPECT_TRUE(rtk_hook_installed());
  // The shims link is made and put on this process's PATH.
  EXPECT_EQ(fs::read_symlink(rtk_shims_dir() / "rtk"), rtk_bin_path());
  EXPECT_TRUE(find_rtk_on_path());

  ASSERT_EQ(set_rtk_hook(false).value_or("?"), "已关闭 Token 压缩机");
  EXPECT_EQ(testkit::slurp(settings()), kUserSettings);
  EXPECT_FALSE(rtk_hook_installed());
  // The backup holds the state before the first switch, and only that.
  EXPECT_EQ(testkit::slurp(claude_settings_backup_path()), kUserSettings);
  // Content unlike the first makes a second backup visible: had this switch saved again, the
  // backup would now hold the "model" object.
  home.write_file(".claude/settings.json", "{\"model\": \"x\"}");
  ASSERT_TRUE(set_rtk_hook(false));
  EXPECT_EQ(testkit::slurp(claude_settings_backup_path()), kUserSettings);
}

// The hook is known by its "hook claude" command, not by its path: a quoted old path, a bare "rtk"
// and, further down, "x" all count as ours. The first entry loses one of its two commands and
// stays, the second is emptied and goes, and the third, which never had hooks, stays. The empty
// list under "Stop" is left alone, since only entries emptied by the removal are dropped.
TEST_F(Rtk, OffRemovesEveryCopyOfOurHookAndNothingElse) {
  home.write_file(".claude/settings.json", R"({"z":1,"hooks":{"PreToolUse":[
    {"matcher":"Bash","hooks":[{"type":"command","command":"\"/old/rtk\" hook claude"},{"type":"command","command":"keep-me"}]},
    {"matcher":"Bash","hooks":[{"type":"command","command":"rtk hook claude"}]},
    {"matcher":"Read"}],"Stop":[{"hooks":[]}]},"a":true})");
  ASSERT_TRUE(set_rtk_hook(false));
  EXPECT_EQ(testkit::slurp(settings()), R"({
  "a": true,
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "keep-me",
            "type": "command"
          }
        ],
        "matcher": "Bash"
      },
      {
        "matcher": "Read"
      }
    ],
    "Stop": [
      {
        "hooks": []
      }
    ]
  },
  "z": 1
})");

  // Our hook alone: PreToolUse and hooks go with it.
  home.write_file(".claude/settings.json", R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"x hook claude"}]}]}})");
  // Removal cleans upwards: the entry, then PreToolUse, then "hooks" become empty and go, which
  // leaves a bare object.
  ASSERT_TRUE(set_rtk_hook(false));
  EXPECT_EQ(testkit::slurp(settings()), "{}");
}

TEST_F(Rtk, OffWithoutASettingsFileWritesAnEmptyObject) {
  ASSERT_TRUE(set_rtk_hook(false));
  EXPECT_EQ(testkit::slurp(settings()), "{}");
  EXPECT_FALSE(fs::exists(claude_settings_backup_path()));  // there was nothing to keep
  EXPECT_EQ(testkit::error_text(set_rtk_hook(true)), "请先安装 Token 压缩机");
}

TEST_F(Rtk, ADamagedOrUnreadableSettingsFileIsNeverReplaced) {
  install_stand_in();
  // One case for each way the content can be wrong: text that breaks off, valid JSON whose top
  // level is an array, and a byte that no UTF-8 text can contain. The last gets the same message
  // as broken JSON.
  struct Case {
    std::string name, content, error;
  } cases[] = {
      {"truncated", "{\n  \"env\": {\"ANTHROPIC_API_KEY\": \"sk-x\"},\n  \"model\": ",
       "~/.claude/settings.json 不是合法 JSON,拒绝改动(避免破坏你的配置)"},
      {"not an object", "[1, 2]", "~/.claude/settings.json 顶层不是对象,拒绝改动(避免破坏你的配置)"},
      {"not UTF-8", "{\"model\": \"\xff\"}", "~/.claude/settings.json 不是合法 JSON,拒绝改动(避免破坏你的配置)"},
  };
  for (const auto& c : cases) {
    // Both directions must refuse. The file is written anew each round, so no round depends on
    // what the one before left behind.
    for (bool on : {true, false}) {
      SCOPED_TRACE(c.name + (on ? " on" : " off"));
      home.write_file(".claude/settings.json", c.content);
      EXPECT_EQ(testkit::error_text(set_rtk_hook(on)), c.error);
      EXPECT_EQ(testkit::slurp(settings()), c.content);
    }
  }
  // Something that is not a file cannot be read: refused, left in place.
  fs::remove(settings());
  // A folder in the file's place cannot be read as a file by any account, root included, which
  // taking away permissions would not ensure.
  fs::create_directories(settings());
  auto refused = set_rtk_hook(false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("读取 ~/.claude/settings.json 失败,拒绝改动")) << refused.error();
  EXPECT_TRUE(fs::is_directory(settings()));
}

TEST_F(Rtk, StatusReadsTheJsonStatisticsThenTheTextFallback) {
  {
    // Before the install the figures are null, not 0, so "unknown" stays apart from "nothing
    // saved".
    auto status = rtk_status();
    EXPECT_EQ(status["installed"], false);
    EXPECT_EQ(status["saved_tokens"], nullptr);
    EXPECT_EQ(status["blockers"], json::array({"还没安装 Token 压缩机"}));
    EXPECT_EQ(status["ready"], false);
  }
  install_stand_in();
  json daily = json::array();
  // Sixteen days, two more than the status keeps: days 01 and 02 fall away and the list starts
  // with 2026-11-03.
  for (int d = 1; d <= 16; ++d)
    daily.push_back({{"date", fmt::format("2026-11-{:02}", d)}, {"commands", d}, {"input_tokens", 100}, {"saved_tokens", 60}});
  daily.push_back({{"commands", 1}});  // no date: skipped
  std::ofstream(rtk_tools_dir() / "gain.json")
      << json{{"summary", {{"total_input", 5000}, {"total_output", 1200}, {"total_saved", 3800}, {"total_commands", 40},
                           {"avg_savings_pct", 76.0}}},
              {"daily", daily}}
             .dump();
  // Rows 1 and 2 are complete, and what follows the percentage does not matter. Row 3 has no
  // percentage and the last line only starts like a numbered row, so neither becomes an entry.
  std::ofstream(rtk_tools_dir() / "gain.txt") << "Top commands\n"
                                               " 1. git status 12 3.4K 85.2% 0.1s \u2588\u2588\u2588\u2591\n"
                                               " 2. cargo test 3 9.1K 71.0% 2.0s\n"
                                               " 3. ls 2 1K\n"
                                               "2026.11. heading row\n";
  auto status = rtk_status();
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["version"], "rtk 0.43.0");
  EXPECT_EQ(status["saved_tokens"], 3800);
  EXPECT_EQ(status["saved_pct"], 76.0);
  EXPECT_EQ(status["commands"], 40);
  EXPECT_EQ(status["before_tokens"], 5000);
  EXPECT_EQ(status["after_tokens"], 1200);
  ASSERT_EQ(status["daily"].size(), 14u);
  EXPECT_EQ(status["daily"][0]["date"], "2026-11-03");
  // The sample days give input 100 and saved 60 but no output; the missing figure reads as 0 and
  // is not worked out as 40.
  EXPECT_EQ(status["daily"][0]["after"], 0);
  ASSERT_EQ(status["top_commands"].size(), 2u);
  // Ordered by tokens saved, not by rank or count: 9.1K is 9100 and comes before the 3.4K of "git
  // status", although that has rank 1 and more runs.
  EXPECT_EQ(status["top_commands"][0], nlohmann::ordered_json::parse(R"({"command":"cargo test","count":3,"saved":9100,"pct":71.0})"));
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["ready"], false);
  // These blockers belong to the hook still being off; after the switch at the end of this test
  // the list is empty.
  EXPECT_EQ(status["blockers"].size(), 2u);

  // Empty JSON figures: the text of "gain" decides.
  std::ofstream(rtk_tools_dir() / "gain.json") << R"({"summary":{"total_input":0,"total_commands":0}})";
  // The short forms are expanded, 2.1K to 2100 and 12.5K to 12500, and the percentage comes from
  // the brackets behind the saved tokens.
  std::ofstream(rtk_tools_dir() / "gain.txt") << "Total commands: 7\nInput tokens: 2.1K\nOutput tokens: 900\n"
                                                 "Tokens saved: 12.5K (43.2%)\n";
  status = rtk_status();
  EXPECT_EQ(status["saved_tokens"], 12500);
  EXPECT_EQ(status["saved_pct"], 43.2);
  EXPECT_EQ(status["commands"], 7);
  EXPECT_EQ(status["before_tokens"], 2100);
  EXPECT_EQ(status["after_tokens"], 900);
  // Neither source lists any days now, which gives an empty list and not null.
  EXPECT_EQ(status["daily"], json::array());

  // The notice that nothing was tracked outweighs the figure below it: the 5 is not reported.
  std::ofstream(rtk_tools_dir() / "gain.txt") << "No tracking data yet\nTokens saved: 5\n";
  EXPECT_EQ(rtk_status()["saved_tokens"], nullptr);

  // The statistics are still empty here, so being ready depends on the tool and its hook, not on
  // figures.
  ASSERT_TRUE(set_rtk_hook(true));
  status = rtk_status();
  EXPECT_EQ(status["ready"], true) << status.dump();
  EXPECT_EQ(status["blockers"], json::array());
}

// Covers the parsing helpers without a home or a tool. K stands for a thousand and M for a
// million, spaces around the number are ignored, a fraction is cut off (1.9 gives 1), a negative
// number becomes 0, and text without a number gives no value, unlike a real 0.
TEST(RtkParsing, TokenCountsTopCommandsAndEstimates) {
  struct Count {
    std::string text;
    std::optional<std::uint64_t> value;
  } counts[] = {{"12.5K", 12500}, {" 3m ", 3000000}, {"900", 900}, {"1.9", 1}, {"-4", 0}, {"abc", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : counts) EXPECT_EQ(parse_token_count(c.text), c.value) << c.text;

  std::string table;
  // Row i saves i thousand tokens, so the best row comes last in the text. Sorted by savings and
  // cut to eight, the result runs from cmd9 to cmd2, and cmd1 with its 1K drops out.
  for (int i = 1; i <= 9; ++i) table += fmt::format("{}. cmd{} {} {}K 50% x\n", i, i, i, i);
  // The first of these rows has a rank but no figures, the second has figures but no rank; both
  // must be passed over.
  table += "1. a b c\nx. not a row 1 2K 3% y\n";
  auto rows = parse_rtk_top_commands(table);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].command, "cmd9");
  EXPECT_EQ(rows[7].command, "cmd2");

  // Four Chinese characters and nine letters are 13 characters and 21 bytes; the estimate of 7
  // shows that neither is counted one for one.
  EXPECT_EQ(estimate_tokens("中文字符abcdefghi"), 7u);
  EXPECT_EQ(estimate_tokens(""), 0u);
}

TEST_F(Rtk, DemoRunsTheToolOverBothSamples) {
  EXPECT_EQ(rtk_demo()["blockers"], json::array({"请先安装 Token 压缩机"}));
  install_stand_in();
  auto demo = rtk_demo();
  ASSERT_EQ(demo["ready"], true) << demo.dump();
  ASSERT_EQ(demo["cases"].size(), 2u);
  const auto& build = demo["cases"][0];
  EXPECT_EQ(build["id"], "build");
  EXPECT_EQ(build["title"], "构建日志（cargo build）");
  const std::string before = build["before"];
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 21);
  EXPECT_EQ(build["after"], "   Compiling proc-macro2 v1.0.86\n   Compiling unicode-ident v1.0.12\n   Compiling libc v0.2.155");
  // Only a lower bound, so that small changes in how tokens are estimated do not break the test.
  EXPECT_GT(build["saved_pct"].get<double>(), 80.0);
  EXPECT_EQ(demo["cases"][1]["id"], "test");
  // The folder "demo" must not stay behind in the tool's folder after a run.
  EXPECT_FALSE(fs::exists(rtk_tools_dir() / "demo"));

  // Output longer than the sample: nothing saved, never a negative figure.
  install_stand_in("#!/bin/sh\ncat \"$2\" \"$2\"\n");
  demo = rtk_demo();
  EXPECT_EQ(demo["cases"][0]["saved_pct"], 0.0);
  // A successful exit without any output is still a failed demonstration, and the blocker names
  // the first sample.
  install_stand_in("#!/bin/sh\nexit 0\n");
  EXPECT_EQ(rtk_demo()["blockers"], json::array({"演示失败：rtk 没有返回压缩结果（构建日志（cargo build））"}));
}

// A real gzipped tar as the release packs it: the program in a folder, and
// beside it data that does not compress, so that the archive has a real
// archive's size.
std::string make_archive(const testkit::TempHome& home) {
  const fs::path work = home.root() / "pack" / "rtk-x86_64-unknown-linux-musl";
  fs::create_directories(work);
  std::ofstream(work / "rtk") << kStandIn;
  fs::permissions(work / "rtk", static_cast<fs::perms>(0755));
  std::string noise(120000, '\0');
  std::uint64_t x = 88172645463325252ull;
  // A xorshift generator with a fixed start: the bytes are the same in every run, and gzip cannot
  // shrink them, so the archive stays near 120000 bytes.
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  std::ofstream(work / "LICENSE.bin", std::ios::binary) << noise;
  const fs::path out = home.root() / "rtk.tar.gz";
  // With -C the names inside the archive start at the release folder and not at the path of this
  // test's home.
  auto r = run_captured(Command("tar", {"-czf", out.string(), "-C", (home.root() / "pack").string(),
                                        "rtk-x86_64-unknown-linux-musl"}));
  EXPECT_TRUE(r && r->exit_code == 0);
  return testkit::slurp(out);
}

TEST_F(Rtk, InstallsFromTheReleaseWhenTheMirrorFails) {
  testkit::LoopbackServer server;
  // Has to come before the first download: it writes the curl script that leads https addresses to
  // the loopback server.
  home.route_https_to(server);
  std::string archive = make_archive(home);
  const RtkDownloadPlan plan = rtk_download_plan();
  const std::string mirror = plan.sources[0].base + "/" + plan.archive_name;
  const std::string release = plan.sources[1].base + "/" + plan.archive_name;
  server.route("GET", mirror, testkit::HttpResponse::text("<html>gone</html>", 404));
  server.route("GET", release, testkit::HttpResponse::text(archive));

  // Guards the test's own setup: without the noise the packed script would be only a few hundred
  // bytes.
  ASSERT_GT(archive.size(), 100000u);
  // A copy of the plan, so the test can set the checksum for an archive it packs itself while the
  // sources stay the real ones.
  RtkDownloadPlan checked = plan;
  checked.sha256 = "0000000000000000000000000000000000000000000000000000000000000000";
  std::vector<std::string> lines;
  auto sink = [&](const std::string& l) { lines.push_back(l); };
  // The first run has to fail: the mirror answers 404 and the release's archive does not match the
  // checksum. Neither a program nor the downloaded archive may be left behind.
  EXPECT_EQ(testkit::error_text(download_and_install_rtk(sink, checked)), "下载失败(直连/代理/备用源都试过了,检查网络后重试)");
  EXPECT_FALSE(fs::exists(rtk_bin_path()));
  EXPECT_FALSE(fs::exists(rtk_tools_dir() / plan.archive_name));

  // The server's answers are unchanged; the fitting checksum alone turns the failure into an
  // install.
  checked.sha256 = digest_hex(archive).value();
  lines.clear();
  ASSERT_EQ(download_and_install_rtk(sink, checked).value_or("?"), "已安装 rtk 0.43.0");
  // The second message proves that the mirror was tried first and given up; the lines were
  // cleared, so these four belong to this run alone.
  EXPECT_EQ(lines, (std::vector<std::string>{"正在下载 Token 压缩机(rtk ~4MB)…", "换备用源重试…", "正在解压…", "安装完成"}));
  EXPECT_EQ(testkit::file_mode(rtk_bin_path()), 0755u);
  EXPECT_FALSE(fs::exists(rtk_tools_dir() / plan.archive_name));
  EXPECT_EQ(fs::read_symlink(rtk_shims_dir() / "rtk"), rtk_bin_path());
  // Asked again, it finds the working tool and says it is ready, in words other than those of a
  // fresh install.
  EXPECT_EQ(download_and_install_rtk(sink, checked).value_or("?"), "rtk 0.43.0 已就绪");
}

TEST_F(Rtk, PageCommandsInstallSwitchAndUninstall) {
  testkit::LoopbackServer server;
  home.route_https_to(server);
  const RtkDownloadPlan plan = rtk_download_plan();
  const std::string release = plan.sources[1].base + "/" + plan.archive_name;
  // Both sources answer with success but send no archive: one a few bytes, the other 100000 bytes
  // of filler.
  server.route("GET", plan.sources[0].base + "/" + plan.archive_name, testkit::HttpResponse::text("short"));
  server.route("GET", release, testkit::HttpResponse::text(std::string(100000, 'x')));  // cut off
  wire_diagnostics();
  testkit::FakePage page;
  auto reply = page.call("rtk_install");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), "下载失败(直连/代理/备用源都试过了,检查网络后重试)");
  std::vector<std::string> progress;
  // The desktop's event list can hold other events too, so only those with the progress name are
  // kept.
  for (const auto& e : page.desktop->events())
    if (e.name == kRtkProgressEvent) progress.push_back(e.payload().get<std::string>());
  // No message about unpacking appears: both bodies are turned away before that step.
  EXPECT_EQ(progress, (std::vector<std::string>{"正在下载 Token 压缩机(rtk ~4MB)…", "换备用源重试…"}));

  // The new answer for the same address takes the place of the filler, so the next install
  // succeeds from the release.
  server.route("GET", release, testkit::HttpResponse::text(make_archive(home)));
  reply = page.call("rtk_install");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), "已安装 rtk 0.43.0");
  // The archive's whole folder is unpacked below the tool's folder, not just the program.
  EXPECT_TRUE(fs::exists(rtk_tools_dir() / "rtk-x86_64-unknown-linux-musl" / "LICENSE.bin"));
  home.write_file(".claude/settings.json", kUserSettings);
  reply = page.call("rtk_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), "已开启 Token 压缩机");
  EXPECT_EQ(page.call("rtk_status").value()["enabled"], true);
  // A call without "enabled" is refused; it is not read as switching off.
  EXPECT_FALSE(page.call("rtk_set_enabled", json::object()).ok);

  // The hook is still on here, so the removal has to take it out of the settings as well as delete
  // the files.
  reply = page.call("rtk_uninstall");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), "已卸载 Token 压缩机(rtk.exe 删除、Claude hook 移除)");
  EXPECT_FALSE(fs::exists(rtk_tools_dir()));
  // Switching on and uninstalling together give back the user's exact bytes, as switching off
  // does.
  EXPECT_EQ(testkit::slurp(settings()), kUserSettings);
  // After the removal the demonstration still answers, with "ready" false.
  EXPECT_EQ(page.call("rtk_demo").value()["ready"], false);
}

}  // namespace
}  // namespace kavio
