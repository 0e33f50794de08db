// The self-uninstall: the deletion script runs for real, waits for the process
// it was given, and deletes exactly the folder it was handed, whatever its
// path holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cleanup/cleanup.hpp"
#include "cleanup/fixture.hpp"
#include "lib/topic_log.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;

TEST(RemovalScript, WaitsForTheProcessAndTakesTheFolderAsAnArgument) {
  EXPECT_EQ(removal_script_text(4242),
            "#!/bin/sh\n"
            "while kill -0 4242 2>/dev/null; do sleep 0.5; done\n"
            "rm -rf -- \"$1\"\n"
            "rm -f -- \"$0\"\n");
}

class SelfUninstall : public testkit::CleanupTest {};

TEST_F(SelfUninstall, AHostilePathIsDeletedExactlyAfterTheProcessEnds) {
  // A home whose path holds a blank, quotes and a command substitution.
  const fs::path user = home.root() / "Ann O'Neil \"$(touch pwned)\" `touch pwned2`";
  const fs::path kavio = user / ".kavio";
  fs::create_directories(kavio / "runtime" / "node");
  { std::FILE* f = std::fopen((kavio / "tasks.json").c_str(), "w"); std::fclose(f); }
  fs::create_directories(user / "Documents");
  // The prefix of the folder's path, which a badly quoted rm would hit.
  fs::create_directories(home.root() / "Ann");

  // The process the script waits for: a child of this test.
  auto parent = spawn(Command("sleep", {"60"}));
  ASSERT_TRUE(parent) << parent.error();
  auto script = schedule_folder_removal(parent->pid(), kavio);
  ASSERT_TRUE(script) << script.error();

  // Under a name of its own, private, in the temporary folder.
  EXPECT_EQ(script->parent_path(), home.root() / "tmp");
  EXPECT_TRUE(script->filename().string().starts_with("kavio_uninstall_"));
  EXPECT_NE(script->filename().string(), "kavio_uninstall_" + std::to_string(::getpid()) + ".sh");
  EXPECT_EQ(testkit::file_mode(*script), 0700u);

  // While the process lives, nothing is deleted.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(fs::exists(kavio));

  parent->kill(SIGKILL);
  parent->wait();
  EXPECT_TRUE(testkit::wait_until([&] { return !fs::exists(kavio) && !fs::exists(*script); }));
  EXPECT_TRUE(fs::exists(user / "Documents"));
  EXPECT_TRUE(fs::exists(home.root() / "Ann"));
  for (const auto& e : fs::recursive_directory_iterator(home.root())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("pwned")) << e.path();
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(SelfUninstall, OnlyTheSystemsOwnFolderIsEverHandedToTheScript) {
  for (const fs::path& folder : {home.root(), home.root() / "Documents", fs::path("/")}) {
    auto script = schedule_folder_removal(::getpid(), folder);
    ASSERT_FALSE(script) << folder;
    EXPECT_TRUE(script.error().starts_with("拒绝删除非 Kavio 目录")) << script.error();
  }
  EXPECT_TRUE(fs::is_empty(home.root() / "tmp"));
}

TEST_F(SelfUninstall, APlantedScriptUnderTheOldNameNeverRuns) {
  const fs::path planted = home.root() / "tmp" / ("kavio_uninstall_" + std::to_string(::getpid()) + ".sh");
  const fs::path marker = home.root() / "planted-ran";
  {
    std::FILE* f = std::fopen(planted.c_str(), "w");
    std::fputs(("#!/bin/sh\ntouch '" + marker.string() + "'\n").c_str(), f);
    std::fclose(f);
  }
  fs::create_directories(kavio_dir());
  auto parent = spawn(Command("sleep", {"60"}));
  ASSERT_TRUE(parent);
  auto script = schedule_folder_removal(parent->pid(), kavio_dir());
  ASSERT_TRUE(script) << script.error();
  EXPECT_NE(*script, planted);
  parent->kill(SIGKILL);
  parent->wait();
  EXPECT_TRUE(testkit::wait_until([&] { return !fs::exists(kavio_dir()); }));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace kavio
