// The self-check driven through the real executable: the report's members, its
// path and exit status, the sandbox run (providers applied and undone, a custom
// provider saved and deleted, one real npm tool installed, ClawX given a model)
// which must leave the user's real home exactly as it was, and the live cloud
// probes against a loopback stand-in of the cloud.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "selfcheck/selfcheck.hpp"
#include "selfcheck_fixture.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HttpResponse;
using testkit::slurp;

// Every file and folder below `root` with the file's bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> found;
  // Keys are paths relative to `root`, so trees taken at different times or places can be compared
  // key by key. The iterator does not follow symbolic links to folders by default, so a link that
  // forms a cycle cannot make the walk endless.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // A folder gets a marker instead of being skipped, so an empty folder created during a run
    // still shows up as a change. is_regular_file follows links, so a link to a file is recorded
    // by its target's bytes.
    found[rel] = it->is_regular_file() ? slurp(it->path()) : std::string("<folder>");
  }
  return found;
}

// The paths added, removed or changed between two trees, each marked.
std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  // Two passes are needed: walking `after` finds additions and edits, but a removed path exists
  // only in `before`. With before {a: 1, b: 2} and after {a: 3, c: 4} the result is "~ a", "+ c",
  // "- b".
  for (const auto& [path, content] : after) {
    auto it = before.find(path);
    if (it == before.end()) changed.push_back("+ " + path);
    else if (it->second != content) changed.push_back("~ " + path);
  }
  for (const auto& [path, _] : before) {
    if (!after.contains(path)) changed.push_back("- " + path);
  }
  return changed;
}

class SelfCheck : public SelfTestSwitchTest {
 protected:
  // EXPECT is used because gtest's ASSERT macros need a function returning void. A report that
  // does not parse therefore fails the test, but the caller goes on with an empty object.
  json report_at(const fs::path& path) {
    auto parsed = parse_json_strict(slurp(path));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : json::object();
  }
};

TEST_F(SelfCheck, WithoutVariablesTheReportHoldsEveryMemberAndTheOptionalStepsAreNull) {
  const fs::path out = home.root() / "report.json";
  // A variable set to the empty text counts as absent.
  auto r = mini({"--selfcheck", out.string()}, {{"KAVIO_TEST_HOME", std::nullopt}, {"KAVIO_TEST_KEY", ""}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");

  const std::string text = slurp(out);
  EXPECT_TRUE(text.starts_with("{\n  \"airuntime\": {")) << text.substr(0, 80);
  // The file must end right at its last character, with no line break after it, unlike the report
  // that `--install-test-cjk` prints to standard output.
  EXPECT_NE(text.back(), '\n');
  const json report = report_at(out);
  std::vector<std::string> keys;
  for (const auto& [k, _] : report.items()) keys.push_back(k);
  // The comparison is exact, order included, so a member added to the report must be added here
  // too, at its place in the alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"airuntime", "app", "clawx_apply_test", "codex_status",
                                            "custom_provider_roundtrip", "detect", "device_key", "env_precheck",
                                            "hardware", "install_test", "live_driver_status", "live_test", "ollama",
                                            "providers", "sandbox_apply", "skill", "toolbox", "version"}));
  // A step that did not run keeps its member with the value null, so a reader of the report can
  // tell "not run" from a step that ran and failed.
  for (const char* absent : {"sandbox_apply", "custom_provider_roundtrip", "live_test", "install_test", "clawx_apply_test"}) {
    EXPECT_TRUE(report[absent].is_null()) << absent;
  }
  EXPECT_EQ(report["app"], "kavio-mini");
  EXPECT_EQ(report["version"], "0.9.90");
  EXPECT_EQ(report["env_precheck"], json::parse(R"({"fixed":[],"issues":[],"ok":true,"warnings":[]})"));
  EXPECT_EQ(report["skill"]["source"], "server");  // the published recipe below
  EXPECT_EQ(report["skill"]["version"], 99);
  EXPECT_EQ(report["skill"]["tools"], json::array({"json-cli"}));
  EXPECT_EQ(report["providers"][0], "zeplon");
  EXPECT_TRUE(report["detect"].is_object());
  EXPECT_TRUE(report["live_driver_status"].contains("active")) << report["live_driver_status"];
  EXPECT_TRUE(report["airuntime"]["ok"].is_boolean());

  const json& key = report["device_key"];
  // This has to stop the test: `key` is a const reference, and operator[] on a const JSON object
  // must not be used with a missing name.
  ASSERT_TRUE(key.contains("key_prefix")) << key;
  const std::string prefix = key["key_prefix"];
  // size() counts bytes, and "…" takes three in UTF-8, so the expected length is 14 + 3 = 17.
  EXPECT_EQ(prefix.size(), 14 + std::string("…").size());
  EXPECT_TRUE(prefix.starts_with("sk-")) << prefix;
  EXPECT_EQ(key["recharge_url_ok"], true);
}

TEST_F(SelfCheck, TheReportPathAndTheExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path written;  // relative to the working folder
    int status;
  } cases[] = {
      {"path given", {"--selfcheck", "out.json"}, "out.json", 0},
      {"switch last: the default name", {"x", "--selfcheck"}, "kavio-selfcheck.json", 0},
      // The next argument is the path whatever it looks like.
      {"a switch-like path", {"--selfcheck", "--report"}, "--report", 0},
      {"missing folder", {"--selfcheck", "no/such/folder/out.json"}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate working folder per case keeps a report written by one case from satisfying the
    // next, and lets the failing case demand that its folder is still empty.
    const fs::path cwd = home.root() / "cwd" / c.name;
    fs::create_directories(cwd);
    auto r = mini(c.args, {{"KAVIO_TEST_HOME", std::nullopt}}, cwd);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    // An empty `written` means that no report may appear. Looking for one member also proves that
    // the file found under that name is a parsed report and not just any file.
    if (!c.written.empty()) EXPECT_TRUE(report_at(cwd / c.written).contains("device_key"));
    else EXPECT_TRUE(fs::is_empty(cwd));
  }
}

TEST_F(SelfCheck, ASandboxRunChangesOnlyTheSandbox) {
  // `real` and `sandbox` are siblings, and the report and the temporary folder lie outside `real`
  // as well, so whatever the run legitimately writes stays out of the comparison.
  const fs::path real = home.root() / "real";
  const fs::path sandbox = home.root() / "sandbox";
  fs::create_directories(sandbox);
  home.write_file("real/.bashrc", "export EDITOR=vi\n");
  home.write_file("real/.claude/settings.json", "{\"model\": \"mine\"}\n");
  // The snapshot must come after the fixture files and before the run; taken earlier, it would
  // report those files as additions.
  const auto before = tree(real);

  const fs::path out = home.root() / "report.json";
  auto r = mini({"--selfcheck", out.string()}, {{"HOME", real.string()},
                                                {"KAVIO_TEST_HOME", sandbox.string()},
                                                {"KAVIO_TEST_INSTALL", "json-cli"},
                                                {"KAVIO_TEST_CLAWX", "deepseek-v4-flash"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json report = report_at(out);

  // Nothing outside the sandbox: no device record, no provider store, no
  // installed tool, no start-file line in the real home.
  EXPECT_EQ(changes(before, tree(real)), std::vector<std::string>{});

  // The install landed in the sandbox and ran at the first attempt.
  const json& install = report["install_test"];
  EXPECT_EQ(install["result"]["ok"], true) << install;
  EXPECT_EQ(install["result"]["attempts"], 1);
  EXPECT_EQ(install["result"]["tool"], "json-cli");
  EXPECT_TRUE(fs::exists(sandbox / ".local/bin/json"));
  ASSERT_TRUE(install["log_tail"].is_array());
  EXPECT_LE(install["log_tail"].size(), 25u);
  EXPECT_TRUE(install["log_tail"].back().get<std::string>().starts_with("[done] ")) << install["log_tail"];
  EXPECT_TRUE(fs::exists(sandbox / ".kavio/device.json"));

  // The switch cycle: the cloud on all four tools, then the official restore.
  const json& apply = report["sandbox_apply"];
  const json& roundtrip = apply["switch_roundtrip"];
  EXPECT_EQ(roundtrip["ok"], true) << roundtrip;
  for (const char* tool : {"claude", "codex", "clawx", "hermes"}) {
    EXPECT_EQ(roundtrip["active_after_zeplon"][tool], "zeplon") << tool;
    EXPECT_EQ(roundtrip["active_after_official"][tool], "official") << tool;
  }
  // The expected value is the state recorded while the cloud was active, so the four tools read
  // "zeplon" here and not "official", which the round trip records after its restore.
  EXPECT_EQ(apply["status_after"]["active"], roundtrip["active_after_zeplon"]);
  EXPECT_FALSE(apply["apply"].contains("error")) << apply["apply"];
  EXPECT_EQ(apply["apply_all_everywhere"]["clawx_file_ok"], true) << apply["apply_all_everywhere"];
  // The Hermes fixtures were laid out for the writer.
  EXPECT_TRUE(fs::exists(sandbox / ".hermes/config.yaml"));

  const json& custom = report["custom_provider_roundtrip"];
  EXPECT_EQ(custom["roundtrip_ok"], true) << custom;
  EXPECT_EQ(custom["saved"]["name"], "自检中转站");
  // Just the prefix of the id is pinned; the rest may take any value.
  EXPECT_TRUE(custom["saved"]["id"].get<std::string>().starts_with("custom-"));

  const json& clawx = report["clawx_apply_test"];
  // The value given in KAVIO_TEST_CLAWX has to come back in both members: as the model asked for
  // and as the status afterwards.
  EXPECT_EQ(clawx["model"], "deepseek-v4-flash");
  EXPECT_EQ(clawx["status_after"], "deepseek-v4-flash") << clawx;
}

TEST_F(SelfCheck, LiveProbesUseTheTestKeyAndReportEveryOutcome) {
  // Only the two billing addresses get an answer in this test. The chat, diagnosis and image
  // probes have no route, so they must record their failures in their own members while the run
  // still exits with 0.
  server.route("GET", "https://api.zeplon.cn/v1/dashboard/billing/subscription",
               HttpResponse::json(R"({"hard_limit_usd": 12.5})"));
  server.route("GET", "https://api.zeplon.cn/v1/dashboard/billing/usage", HttpResponse::json(R"({"total_usage": 1})"));
  const fs::path out = home.root() / "report.json";
  auto r = mini({"--selfcheck", out.string()}, {{"KAVIO_TEST_HOME", std::nullopt}, {"KAVIO_TEST_KEY", "sk-live-probe"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json live = report_at(out)["live_test"];

  // The expected balance is the served hard_limit_usd, 12.5, although the usage route answers with
  // 1.
  EXPECT_EQ(live["balance"]["cny"], 12.5) << live["balance"];
  EXPECT_EQ(live["anthropic"]["api"], "anthropic");
  EXPECT_EQ(live["anthropic"]["ok"], false);
  EXPECT_EQ(live["openai"]["ok"], false);
  EXPECT_TRUE(live["ai_diagnose"].contains("error")) << live["ai_diagnose"];
  // The size is asserted first because the loop indexes three entries; their order in the report
  // is part of the check.
  ASSERT_EQ(live["image_probe"].size(), 3u);
  const char* models[] = {"gpt-image-2", "seedream-4-0", "wanx2.1-t2i-turbo"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(live["image_probe"][i]["model"], models[i]);
    EXPECT_EQ(live["image_probe"][i]["ok"], false);
    EXPECT_TRUE(live["image_probe"][i]["error"].is_string());
  }
  EXPECT_EQ(live["image_edit_probe"]["ok"], false);

  // The probes carried the test key, and the key is nowhere in the report.
  bool keyed = false;
  for (const auto& req : server.requests()) {
    // The flag is assigned, not accumulated, so the last subscription request decides. count()
    // comes first because at() throws when the header is missing.
    if (req.path.ends_with("/billing/subscription")) keyed = req.headers.count("authorization") && req.headers.at("authorization") == "Bearer sk-live-probe";
  }
  EXPECT_TRUE(keyed);
  // The raw text is searched instead of chosen members, so the key is found wherever it might end
  // up, error messages included.
  EXPECT_EQ(slurp(out).find("sk-live-probe"), std::string::npos);
}

TEST(SelfCheckParts, KeyPrefixLogTailAndLenientJson) {
  // At most 14 characters are kept: "sk-", ten digits and "a". The second key has 8, so it is kept
  // whole and still gets the "…".
  EXPECT_EQ(device_key_prefix("sk-0123456789abcdef"), "sk-0123456789a…");
  EXPECT_EQ(device_key_prefix("sk-short"), "sk-short…");

  ProgressLines lines;
  for (int i = 1; i <= 30; ++i) lines.add("out", "line " + std::to_string(i));
  auto tail = lines.tail(25);
  ASSERT_EQ(tail.size(), 25u);
  // Of 30 lines the last 25 remain, so the first one kept is 30 - 25 + 1 = 6. Asking for 100 gives
  // all 30 without padding.
  EXPECT_EQ(tail.front(), "[out] line 6");
  EXPECT_EQ(tail.back(), "[out] line 30");
  EXPECT_EQ(lines.tail(100).size(), 30u);

  testkit::TempHome home;
  // A missing file and one that does not parse both give an empty object, so callers cannot tell
  // the two apart from the result.
  EXPECT_EQ(read_json_file_or_empty(home.root() / "missing.json"), json::object());
  EXPECT_EQ(read_json_file_or_empty(home.write_file("bad.json", "{nope")), json::object());
  EXPECT_EQ(read_json_file_or_empty(home.write_file("ok.json", "{\"a\": [1]}")), json::parse("{\"a\": [1]}"));
}

}  // namespace
}  // namespace kavio
