// The page's metrics commands, the recorders the module plugs into the shell
// and the terminals, and the two switches of the executable.
#include "metrics/commands.hpp"

#include "crashlog/crashlog.hpp"
#include "host/fake_page.hpp"
#include "host/startup_jobs.hpp"
#include "metrics/report.hpp"
#include "metrics_fixture.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"
#include "term/sessions.hpp"
#include "testkit/build_paths.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace metrics_test;

// Adds a fake page to the test home and its held clock, so commands are called by name with JSON
// arguments and the files they leave can be read back.
class MetricsCommands : public MetricsTest {
 protected:
  MetricsCommands() {
    static std::once_flag once;
    // gtest builds a new fixture for each test, but the wiring lasts for the whole process. The
    // flag keeps later tests from wiring a second time.
    std::call_once(once, [] {
      wire_shell();
      wire_metrics();
    });
  }
  testkit::FakePage page;
};

TEST_F(MetricsCommands, ConsentIsSavedAndReadBackByTheReport) {
  PageReply r = page.call("metrics_set_consent", {{"upload", true}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_TRUE(r.value().is_null());
  // The page sent upload alone; asked is added when the answer is saved, so the file also tells
  // that the question has been put.
  EXPECT_EQ(testkit::slurp(consent_path()), R"({"upload":true,"asked":true})");

  r = page.call("metrics_set_consent", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "command metrics_set_consent missing required key upload");
  // Text is refused, not converted to a boolean, so a malformed answer cannot turn into consent.
  r = page.call("metrics_set_consent", {{"upload", "yes"}});
  EXPECT_FALSE(r.ok);

  cache_fingerprint();
  r = page.call("metrics_report", {{"days", 7}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value()["days"], 7);
  EXPECT_EQ(r.value()["upload_consent"], true);
  // The raw reply is searched because the order of members would not show in lookups on the parsed
  // value.
  EXPECT_TRUE(r.reply_text.find(R"({"schema":2,"days":7,"events":0,)") != std::string::npos) << r.reply_text;
  // A null days falls back to 30, unlike a missing upload above, which is an error.
  r = page.call("metrics_report", {{"days", nullptr}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value()["days"], 30);
}

TEST_F(MetricsCommands, TheFingerprintCommandServesTheCache) {
  EnvFingerprint fp;
  // No real processor reports this name, so finding it in the reply proves that the cache was read
  // and no probe ran.
  fp.cpu_model = "cached cpu";
  cache_fingerprint(fp);
  PageReply r = page.call("metrics_env");
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value()["cpu_model"], "cached cpu");
  EXPECT_TRUE(r.value_text.starts_with(R"({"v":1,"app":)")) << r.value_text;

  r = page.call("metrics_rollup");
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_TRUE(r.value().is_null());
}

TEST_F(MetricsCommands, StartsFromTheShellAndTheTerminalAreRecorded) {
  // With the variable unset, applications are looked up under .local/share of the test home, where
  // the desktop entry below is written. The old value is put back once both launches are done.
  const auto xdg = env_raw("XDG_DATA_HOME");
  env_unset("XDG_DATA_HOME");
  // Stands in for the real launcher and reports success without starting anything.
  home.write_program("gtk-launch", "exit 0");
  home.write_file(".local/share/applications/com.openai.Codex.desktop",
                  "[Desktop Entry]\nType=Application\nName=Codex\nExec=codex-desktop\n");
  EXPECT_TRUE(page.call("launch_app", {{"app", "codex-app"}}).ok);
  EXPECT_FALSE(page.call("launch_app", {{"app", "clawx"}}).ok);  // not installed: nothing recorded
  if (xdg) env_set("XDG_DATA_HOME", *xdg);

  // The last argument names the tool and is what gets recorded as a terminal start; the plain
  // session below passes none and must leave no event.
  auto id = open_terminal_session(80, 24, Channel(), std::nullopt, std::nullopt, std::string("claude"));
  ASSERT_TRUE(id) << id.error();
  remove_terminal_session(*id, true);
  auto plain = open_terminal_session(80, 24, Channel(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  remove_terminal_session(*plain, true);

  std::vector<std::pair<std::string, std::string>> uses;
  for (const auto& e : month_events()) uses.emplace_back(e["tool"], e["how"]);
  // Events are appended to the month file, so the order here is the order of the starts.
  EXPECT_EQ(uses, (std::vector<std::pair<std::string, std::string>>{{"codex-app", "gui"}, {"claude", "term"}}));
}

TEST_F(MetricsCommands, CrashesAndHousekeepingReachTheStore) {
  // Takes the callback that wiring placed in the crash reporter; the assertion stops the test
  // before an empty function would be called.
  auto record = crash_reporter().record_error_event;
  ASSERT_TRUE(record);
  record("panic", "index 7 out of range at /src/x.rs");
  const auto events = month_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ev"], "error");
  EXPECT_EQ(events[0]["kind"], "panic");
  // The number and the path differ from the recorded message, yet the signatures must match:
  // repeats of one fault are grouped whatever index or file they mention.
  EXPECT_EQ(events[0]["sig"], error_signature("index 9 out of range at /other"));
  EXPECT_TRUE(startup_job(startup_slot::kPruneMetrics));
}

class MetricsSwitches : public MetricsTest {
 protected:
  // Runs the real executable as a child with a limit of 60 seconds. If the run fails, the error is
  // reported here and the caller gets an empty result.
  Captured mini(std::vector<std::string> args) {
    auto r = run_captured(Command(KAVIO_MINI_BIN, std::move(args)), std::chrono::seconds(60));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }
};

TEST_F(MetricsSwitches, TheReportSwitchReadsItsDaysAndAlwaysEndsWithZero) {
  // The held clock exists only in this process, while the child reads the real time. The cache and
  // the event below must therefore be stamped with real time too.
  set_wall_clock({});
  cache_fingerprint();
  const std::uint64_t now = unix_now_secs();
  put({json{{"ev", "tool_use"}, {"ts", now - 3 * kDay}, {"tool", "codex"}, {"how", "term"}}});
  // The event is 3 days old, so 7 days include it and 2 do not. An unreadable or absent number
  // means 30. When the switch is given twice the first one counts, and -3 is echoed as given.
  struct Case {
    std::vector<std::string> args;
    std::int64_t days;
    std::uint64_t events;
  } cases[] = {
      {{"--metrics-report", "7"}, 7, 1},
      {{"--metrics-report", "2"}, 2, 0},
      {{"--metrics-report", "seven"}, 30, 1},
      {{"--metrics-report"}, 30, 1},
      {{"x", "--metrics-report", "-3", "--metrics-report", "9"}, -3, 0},
  };
  for (const auto& c : cases) {
    auto r = mini(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Stops here on empty or cut output, which json::parse would answer with an exception.
    ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["days"], c.days) << c.args.back();
    EXPECT_EQ(report["events"], c.events) << c.args.back();
    EXPECT_TRUE(r.out.starts_with("{\n  \"schema\": 2,\n")) << r.out;
  }
}

TEST_F(MetricsSwitches, TheFingerprintSwitchProbesAfreshAndLeavesTheCache) {
  set_wall_clock({});
  EnvFingerprint old;
  old.cpu_model = "cached";
  cache_fingerprint(old);
  // Kept as text so that the last check can compare the cache file byte for byte.
  const std::string cache = testkit::slurp(env_json_path());
  home.write_program("node", "echo v21.0.0");
  auto r = mini({"--envfp"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const json fp = json::parse(r.out);
  EXPECT_EQ(fp["node_ver"], "21.0.0");
  EXPECT_NE(fp["cpu_model"], "cached");
  // Allows a minute for the child to run; a time taken from the fixture's held clock would not do.
  EXPECT_GE(fp["cached_at"].get<std::uint64_t>(), unix_now_secs() - 60);
  EXPECT_TRUE(r.out.starts_with("{\n  \"v\": 1,\n  \"app\": ")) << r.out;
  EXPECT_EQ(testkit::slurp(env_json_path()), cache);
}

}  // namespace
}  // namespace kavio
