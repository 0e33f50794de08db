// Self-update against a loopback server serving packages built from the real
// build: refused packages leave the application alone and are counted; two
// runs never share a staging folder; the swap script on stand-in programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <thread>

#include "lib/version.hpp"
#include "packages.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"
#include "update/self_update.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::HttpResponse;
using update_test::ZipEntry;

// Drives apply_update with a SelfUpdateRun whose hooks point into a temporary home, while a
// loopback server answers for the https package addresses. A run asks for the latest version,
// locates the program, then downloads, unpacks and judges the sources in turn. When none will do,
// the last outcome is returned and also recorded in a health file beside the program, and the
// tests compare both. The second fixture leaves out the download and runs the generated swap
// script on small shell programs that record their own start.
std::string older_text(const std::string& version) {
  return "服务器上的 Mac 更新包还是 v" + version + "（当前已是 v" + kAppVersion + "）—— 新版 Mac 包尚未上线，请稍后再试";
}

// The outcome is expected twice, as the returned error and as the reason in the health file. It is
// pasted into JSON unescaped there, so it must hold no quotes or backslashes.
struct Refused {
  const char* what;
  std::string body;  // empty: nothing served (404)
  std::string outcome;
};

class SelfUpdate : public testkit::HomeTest {
 protected:
  // Both steps come before any run: requests have to reach the loopback server, and the program
  // must exist to be compared afterwards.
  void SetUp() override {
    home.route_https_to(server);
    update_test::install_mini(app);
  }

  std::string zip(std::initializer_list<ZipEntry> entries) { return update_test::make_zip(entries); }

  // The route answers any method, and the delay holds back the answer to keep a run in its
  // download.
  void serve(const std::string& url, std::string body, std::chrono::milliseconds delay = 0ms) {
    HttpResponse r;
    r.body = std::move(body);
    r.delay = delay;
    server.route("*", url, std::move(r));
  }

  // Builds a run that needs no real version check: the latest version is fixed at 0.99.0, which is
  // also the target the health file must name. The locate and failure hooks hold copies of their
  // paths, but the progress hook refers to the fixture, so a run on another thread has to end
  // before the test does.
  SelfUpdateRun run_with(std::vector<std::string> sources) {
    SelfUpdateRun run;
    run.current_version = kAppVersion;
    run.package_sources = std::move(sources);
    run.check = [] {
      UpdateInfo info;
      info.latest = "0.99.0";
      return info;
    };
    const fs::path a = app;
    // The pid is the test program's own, the same number that the checks expect at the end of the
    // staging folder's name.
    run.locate = [a]() -> std::expected<UpdateTarget, std::string> { return UpdateTarget{a, a.parent_path(), ::getpid()}; };
    const fs::path dir = app.parent_path();
    run.record_failure = [dir](std::string_view target, std::string_view reason) {
      record_update_failure_in(dir, target, reason);
    };
    run.progress = [this](std::string_view phase, int percent) {
      // A run may be on another thread while the test reads the list, so both sides take this
      // lock.
      std::lock_guard lock(mutex);
      progress.emplace_back(std::string(phase), percent);
    };
    return run;
  }

  // Nothing was swapped: the program is the old build, no script, no staging.
  void expect_untouched() {
    EXPECT_TRUE(update_test::holds_bytes(app, update_test::mini_bytes()));
    EXPECT_FALSE(fs::exists(app.parent_path() / ".kavio-update-mac.sh"));
    EXPECT_FALSE(fs::exists(app.parent_path() / (".Kavio.update." + std::to_string(::getpid()))));
  }
  // Callers compare the whole text, so the order of the keys counts too.
  std::string health() { return testkit::slurp(app.parent_path() / ".kavio-update-health.json"); }

  // Each package alone: refused with its outcome, the application untouched,
  // one more failure counted.
  void expect_refused(std::initializer_list<Refused> cases) {
    // The number serves twice: it gives each case its own address, and it is the failure total
    // expected so far, since the health file stays between cases. The third case is asked for
    // under /3/ and must leave "failed":3.
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string url = "https://pkg.test/" + std::to_string(++n) + "/Kavio-Mac.zip";
      if (!c.body.empty()) serve(url, c.body);
      auto r = apply_update(run_with({url}));
      // A failed ASSERT leaves only this helper, so the remaining cases are dropped while the
      // calling test goes on.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.outcome);
      expect_untouched();
      EXPECT_EQ(health(),
                R"({"failed":)" + std::to_string(n) + R"(,"reason":")" + c.outcome + R"(","target":"0.99.0"})");
    }
  }

  testkit::LoopbackServer server;
  // The health file, the staging folder and the swap script are all looked for in this program's
  // folder.
  fs::path app = home.root() / "Applications" / "Kavio" / "kavio-mini";
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> progress;
};

TEST_F(SelfUpdate, DownloadsThatFailOrAreNoArchiveAreRefusedAndCounted) {
  // A package that would be new enough, so the half cut from it below can only be refused for its
  // missing end.
  const std::string good_zip = zip({{"kavio-mini", update_test::restamped("0.99.0")}});
  expect_refused({
      {"not served", "", "下载 Mac 更新包失败"},
      {"not a zip", "<html>error page</html>", "解压 Mac 更新包失败"},
      {"truncated zip", good_zip.substr(0, good_zip.size() / 2), "解压 Mac 更新包失败"},
  });
}

TEST_F(SelfUpdate, PackagesWithoutANewerProgramOfOursAreRefusedAndCounted) {
  const std::string bin_true = testkit::slurp("/bin/true");
  // A native program without a version marker gets as far as the version comparison and is
  // reported with 未知 as its version. A script or a file of another name is not taken for the
  // program at all, hence the different outcome.
  expect_refused({
      {"another program", zip({{"kavio-mini", bin_true}}), older_text("未知")},
      {"a script in its place", zip({{"kavio-mini", "#!/bin/sh\necho hi\n"}}), "更新包里没有可用的 Kavio.app"},
      {"wrong name", zip({{"kavio", bin_true}}), "更新包里没有可用的 Kavio.app"},
      {"older version", zip({{"kavio-mini", update_test::restamped("0.9.1")}}), older_text("0.9.1")},
  });
}

TEST_F(SelfUpdate, TheSameVersionOrAProgramThatIsNotExecutableIsRefusedAndCounted) {
  // The version must be strictly newer, so an equal one is refused. The second package is new
  // enough and fails only through its 0644 mode, where the other entries use the default 0755.
  expect_refused({
      {"same version", zip({{"kavio-mini", update_test::mini_bytes()}}), older_text(kAppVersion)},
      {"not executable", zip({{"kavio-mini", update_test::restamped("0.99.0"), 0644}}), "更新包里没有可用的 Kavio.app"},
  });
}

TEST_F(SelfUpdate, AllSourcesAreTriedInOrderAndTheLastOutcomeIsTheError) {
  const std::string newer = update_test::restamped("0.99.0");
  const std::string good_zip = zip({{"kavio-mini", newer}});
  // Each source fails for a different reason, so the error tells which of them had the last word.
  serve("https://a.test/Kavio-Mac.zip", good_zip.substr(0, 1000));
  serve("https://b.test/Kavio-Mac.zip", zip({{"kavio-mini", testkit::slurp("/bin/true")}}));
  serve("https://c.test/Kavio-Mac.zip", zip({{"kavio-mini", update_test::restamped("0.9.89")}}));
  auto r = apply_update(run_with({"https://a.test/Kavio-Mac.zip", "https://b.test/Kavio-Mac.zip", "https://c.test/Kavio-Mac.zip"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), older_text("0.9.89"));
  expect_untouched();
  // Three sources failed, but the run as a whole counts once.
  EXPECT_EQ(health(), R"({"failed":1,"reason":")" + older_text("0.9.89") + R"(","target":"0.99.0"})");
  std::vector<std::string> gets;
  // Only GETs are kept, so requests with another method do not disturb the order being checked.
  for (const auto& req : server.requests()) {
    if (req.method == "GET") gets.push_back(req.path);
  }
  EXPECT_EQ(gets, (std::vector<std::string>{"/a.test/Kavio-Mac.zip", "/b.test/Kavio-Mac.zip", "/c.test/Kavio-Mac.zip"}));
  // Progress: "download" 0 first, nothing above 95, never "swap".
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<std::string, int>{"download", 0}));
  for (const auto& [phase, percent] : progress) {
    EXPECT_EQ(phase, "download");
    EXPECT_LE(percent, 95);
  }
}

TEST_F(SelfUpdate, ALocateFailureIsCountedAgainstTheCheckedVersion) {
  SelfUpdateRun run = run_with({"https://a.test/Kavio-Mac.zip"});
  run.locate = []() -> std::expected<UpdateTarget, std::string> {
    return std::unexpected(std::string("当前程序不在 .app 包内，无法原地升级"));
  };
  // The version check has already answered, so the failure can be filed under 0.99.0; the empty
  // request list shows that locating comes before downloading.
  auto r = apply_update(run);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "当前程序不在 .app 包内，无法原地升级");
  EXPECT_EQ(health(), R"({"failed":1,"reason":"当前程序不在 .app 包内，无法原地升级","target":"0.99.0"})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SelfUpdate, ASecondRunWhileOneIsUnderWayIsRefusedAndDoesNotTouchItsStaging) {
  const std::string url = "https://slow.test/Kavio-Mac.zip";
  // The delay keeps the first run in its download long enough for the second call to meet it.
  serve(url, "<html>late and wrong</html>", 2500ms);
  std::optional<std::expected<void, std::string>> first;
  std::thread t([&] { first = apply_update(run_with({url})); });
  const fs::path staging = app.parent_path() / (".Kavio.update." + std::to_string(::getpid()));
  // The first progress report is the sign that the first run is under way; calling earlier could
  // let the second run win.
  ASSERT_TRUE(testkit::wait_until([&] {
    std::lock_guard lock(mutex);
    return !progress.empty();
  }));
  ASSERT_TRUE(fs::exists(staging / "unpack"));

  auto second = apply_update(run_with({url}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kSelfUpdateBusyText);
  EXPECT_TRUE(fs::exists(staging / "unpack"));  // the first run's staging is still there
  // The other thread writes first, so it may be read only after the join.
  t.join();
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error(), "解压 Mac 更新包失败");
  // The refusal is no failed update: one count, from the first run.
  EXPECT_EQ(health(), R"({"failed":1,"reason":"解压 Mac 更新包失败","target":"0.99.0"})");

  // Once the first run has ended, the next one may start.
  auto third = apply_update(run_with({url}));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "解压 Mac 更新包失败");
}

TEST_F(SelfUpdate, ShellQuotingKeepsAnyPathOneWord) {
  // A single quote cannot stand inside single quotes. The text is closed, an escaped quote is
  // added and the text is opened again, so it's becomes 'it'\''s'.
  EXPECT_EQ(shell_single_quote("/a b/it's"), R"('/a b/it'\''s')");
  const fs::path odd = home.root() / "it's a $dir";
  // A real shell reads the word back; the $dir in it must come out unexpanded, and printf %s adds
  // no newline that would spoil the comparison.
  auto r = run_captured(Command("sh", {"-c", "printf %s " + shell_single_quote(odd)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, odd.string());
}

// The swap script on stand-in programs: each writes where it was started from.
class UpdateSwapScript : public testkit::HomeTest {
 protected:
  // The apostrophe and the space run through all paths derived from this folder, so the script
  // works only if it quotes them properly.
  fs::path dir = home.root() / "it's here";
  fs::path app = dir / "kavio-mini";
  fs::path root = dir / ".Kavio.update.1";
  // The whole staging folder, which the script removes after a swap; fresh is the new program
  // inside it.
  fs::path fresh = root / "unpack" / "kavio-mini";
  fs::path log = dir / ".kavio-update-mac.log";
  // Kept outside dir because program() puts this path between plain single quotes, where an
  // apostrophe would break the script.
  fs::path started = home.root() / "started";

  // The line is appended, so a program started twice, or both programs started, would show up as
  // extra lines.
  void program(const fs::path& at, const std::string& name) {
    update_test::write_bytes(at, "#!/bin/sh\necho " + name + " >> '" + started.string() + "'\n");
  }
  // Gives the script's exit code, or -99 when run_captured has no result, which keeps that case
  // apart from the codes 0 and 1 expected below.
  int run_script(pid_t pid) {
    const fs::path script = dir / ".kavio-update-mac.sh";
    fs::create_directories(dir);
    update_test::write_bytes(script, swap_script_text({pid, app, fresh, dir / ".Kavio.previous.app", root, log}), 0700);
    auto r = run_captured(Command("sh", {script.string()}), 60s);
    return r ? r->exit_code : -99;
  }
};

TEST_F(UpdateSwapScript, WaitsForTheProgramThenSwapsMarksAndStartsTheNewOne) {
  program(app, "old");
  program(fresh, "new");
  auto waiter = spawn(Command("sleep", {"1"}));
  ASSERT_TRUE(waiter);
  const auto begin = std::chrono::steady_clock::now();
  // A child that has ended keeps its pid until its parent waits for it. Without this thread the
  // script could go on seeing the sleep process as alive.
  std::thread reaper([&] { waiter->wait(); });
  EXPECT_EQ(run_script(waiter->pid()), 0);
  reaper.join();
  // The clock starts just after the spawn, so slightly less than the full second is accepted.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms);  // it waited for the program to end
  // The new program may write its line after the script has returned, so the file is polled.
  EXPECT_TRUE(testkit::wait_until([&] { return testkit::slurp(started) == "new\n"; })) << testkit::slurp(started);
  EXPECT_TRUE(fs::exists(dir / ".kavio-updated"));
  EXPECT_FALSE(fs::exists(dir / ".Kavio.previous.app"));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(dir / ".kavio-update-mac.sh"));
  const std::string text = testkit::slurp(log);
  EXPECT_TRUE(text.starts_with("[")) << text;
  EXPECT_NE(text.find("] mac update start pid="), std::string::npos) << text;
  // A single line means that the start was logged and no trouble was reported after it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(UpdateSwapScript, WithoutTheStagedProgramTheOldOneStartsAgain) {
  program(app, "old");
  // Nothing was put at fresh, and the pid stands for a program that has already ended. The script
  // must report failure with 1 and still bring the old program back.
  EXPECT_EQ(run_script(999999), 1);
  EXPECT_TRUE(testkit::wait_until([&] { return testkit::slurp(started) == "old\n"; })) << testkit::slurp(started);
  EXPECT_NE(testkit::slurp(log).find("] missing staged app\n"), std::string::npos);
  // The marker is for a finished swap only, so it must be absent here.
  EXPECT_FALSE(fs::exists(dir / ".kavio-updated"));
}

}  // namespace
}  // namespace kavio
