// Switches and restores killed at random points: whatever moment one dies at,
// every managed file and every backup is whole (or absent), no first backup is
// ever empty, and the official restore gives the user's own bytes back.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kUserSettings = R"JSON({
  "permissions": {"allow": ["Bash(ls:*)"]},
  "hooks": {"Stop": []},
  "env": {"MY_OWN": "1"}
})JSON";

constexpr const char* kUserCodex = R"(model = "gpt-5"

[mcp_servers.docs]
command = "docs-server"
)";

class KilledSwitch : public testkit::HomeTest {
 protected:
  Command apply(const std::string& provider, const std::string& key) const {
    json input{{"provider_id", provider}, {"api_key", key}, {"targets", {"claude", "codex"}}};
    Command cmd(KAVIO_MINI_BIN, {"action", "run", "runtime.driver.apply", "--yes", "--input", input.dump()});
    cmd.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
    return cmd;
  }

  void put_users_files() const {
    home.write_file(".claude/settings.json", kUserSettings);
    home.write_file(".codex/config.toml", kUserCodex);
  }
  // `cmd` started and killed after a random while (up to 60 ms).
  void kill_somewhere(const Command& cmd, std::mt19937& random) const {
    std::uniform_int_distribution<int> delay_us(0, 60000);
    auto child = spawn(cmd);
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child->kill(SIGKILL);
    child->wait();
  }
  // "Official" run to its end: it succeeds, every file is whole, and neither
  // file, touched by no one else, is other than the user's, byte for byte.
  void official_gives_the_users_bytes_back() const {
    auto restore = run_captured(apply("official", "-"), 60s);
    ASSERT_TRUE(restore) << restore.error();
    EXPECT_EQ(restore->exit_code, 0);
    expect_everything_whole("after the restore");
    EXPECT_EQ(testkit::slurp(home.root() / ".claude" / "settings.json"), kUserSettings);
    EXPECT_EQ(testkit::slurp(home.root() / ".codex" / "config.toml"), kUserCodex);
  }

  // Every file of the tool folders parses: JSON strictly, TOML with Python's reader.
  void expect_everything_whole(const std::string& when) const {
    std::vector<fs::path> tomls;
    for (const fs::path dir : {home.root() / ".claude", home.root() / ".codex"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path p = entry.path();
        const std::string name = p.filename().string();
        if (name.find(".tmp-") != std::string::npos) continue;  // a killed writer's temporary, never read
        // Notes of this system's beside the file, no copies of it.
        if (name.find(".kavio-absent") != std::string::npos || name.find(".kavio-given-back") != std::string::npos ||
            name.find(".kavio-wrote") != std::string::npos) {
          continue;
        }
        const std::string text = testkit::slurp(p);
        if (name.find(".kavio-bak") != std::string::npos && name.ends_with(".kavio-bak")) {
          EXPECT_FALSE(text.empty()) << when << ": empty first backup " << name;
        }
        if (name.starts_with("settings.json") || name.starts_with("auth.json")) {
          EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << when << ": " << name << "\n" << text;
        } else if (name.starts_with("config.toml")) {
          tomls.push_back(p);
        }
      }
    }
    std::string script = "import sys, tomllib\nfor p in sys.argv[1:]:\n    tomllib.load(open(p, 'rb'))\n";
    std::vector<std::string> args = {"-c", script};
    for (const auto& p : tomls) args.push_back(p.string());
    auto r = run_captured(Command("python3", args), 30s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << when << ": " << r->out;
  }
};

TEST_F(KilledSwitch, AnyKillLeavesWholeFilesAndTheRestoreGivesTheUsersBytesBack) {
  put_users_files();
  std::mt19937 random(20261212);  // seeded: a failure repeats
  // Switches and restores, each killed somewhere. The cloud preset talks to
  // Codex directly, so no proxy is started that could outlive the test.
  for (int round = 0; round < 10; ++round) {
    const bool restore = round % 4 == 3;
    kill_somewhere(restore ? apply("official", "-") : apply("zeplon", fmt::format("sk-round-{}", round)), random);
    expect_everything_whole(fmt::format("after round {}", round));
    if (HasFailure()) return;
  }

  // A switch that runs to its end, then the official restore.
  auto last = run_captured(apply("zeplon", "sk-last"), 60s);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->exit_code, 0);
  official_gives_the_users_bytes_back();
  // Whatever temporaries the killed writers left went with the later writes of
  // their folders.
  for (const fs::path dir : {home.root() / ".claude", home.root() / ".codex", home.root() / ".kavio"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
}

// "Official" killed at a random point after a switch, then ~/.kavio removed
// (the self-uninstall, or by hand): whatever moment it died at, the next
// "official", with no record left, gives the user's own bytes back, and no
// proof of this system's writes stays beside them to take anything the user
// sets up there later.
TEST_F(KilledSwitch, AnOfficialKilledAnywhereThenTheRecordsLostStillGivesTheUsersBytesBack) {
  put_users_files();
  std::mt19937 random(20270115);  // seeded: a failure repeats
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    auto switched = run_captured(apply("zeplon", fmt::format("sk-round-{}", round)), 60s);
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_EQ(switched->exit_code, 0);
    kill_somewhere(apply("official", "-"), random);
    fs::remove_all(home.root() / ".kavio");
    official_gives_the_users_bytes_back();
    for (const char* proof : {".claude/settings.json.kavio-wrote", ".codex/config.toml.kavio-wrote"}) {
      EXPECT_FALSE(fs::exists(home.root() / proof)) << proof;
    }
    if (HasFailure()) return;
  }
}

// A writer killed between writing its temporary and renaming it: here a shell
// that leaves temporaries of the shared writer's form (a timestamped backup's
// in Claude's folder, a store's in Kavio's) and is killed. The next switch
// writes both folders and takes them away; a temporary of a live process stays.
TEST_F(KilledSwitch, TemporariesOfAKilledWriterGoWithTheNextWriteOfTheirFolder) {
  home.write_file(".claude/settings.json", kUserSettings);
  fs::create_directories(home.root() / ".kavio");
  Command writer("sh", {"-c",
                        "printf partial > \"$HOME/.claude/settings.json.kavio-bak.1767225600.tmp-$$-0\"; "
                        "printf partial > \"$HOME/.kavio/providers.json.tmp-$$-0\"; exec sleep 60"});
  writer.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto killed = spawn(writer);
  ASSERT_TRUE(killed) << killed.error();
  const std::string dead = std::to_string(killed->pid());
  const fs::path backup_tmp = home.root() / ".claude" / ("settings.json.kavio-bak.1767225600.tmp-" + dead + "-0");
  const fs::path store_tmp = home.root() / ".kavio" / ("providers.json.tmp-" + dead + "-0");
  ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(backup_tmp) && fs::exists(store_tmp); }));
  const fs::path live_tmp = home.write_file(".kavio/tasks.json.tmp-" + std::to_string(::getpid()) + "-7", "mine");
  killed->kill(SIGKILL);
  killed->wait();

  auto switched = run_captured(apply("zeplon", "sk-after-the-kill"), 60s);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->exit_code, 0);
  EXPECT_FALSE(fs::exists(backup_tmp));
  EXPECT_FALSE(fs::exists(store_tmp));
  EXPECT_TRUE(fs::exists(live_tmp)) << "its writer is alive";
}

}  // namespace
}  // namespace kavio
