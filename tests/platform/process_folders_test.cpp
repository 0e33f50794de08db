// Folders named after the process that made them: those of ended processes go,
// those of living ones stay, and nothing else in the place is touched.
#include "platform/process_folders.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class ProcessFolders : public testkit::HomeTest {};

TEST_F(ProcessFolders, OnlyFoldersOfEndedProcessesGo) {
  // One process that has ended and been reaped, one that still runs.
  auto ended = spawn(Command("true"));
  ASSERT_TRUE(ended) << ended.error();
  const pid_t dead = ended->pid();
  ended->wait();
  auto running = spawn(Command("sleep", {"60"}));
  ASSERT_TRUE(running) << running.error();
  const pid_t alive = running->pid();

  const fs::path base = home.root() / "run";
  auto folder = [&](const std::string& name) {
    fs::create_directories(base / name);
    std::ofstream(base / name / "kavio-tray-icon.png") << "png";
    return base / name;
  };
  const std::string d = std::to_string(dead), a = std::to_string(alive), self = std::to_string(::getpid());
  const fs::path gone = folder("kavio-tray-" + d);
  const fs::path gone_too = folder("kavio-tray-" + d + "-x1");
  const fs::path living = folder("kavio-tray-" + a);
  const fs::path own = folder("kavio-tray-" + self);
  const fs::path other_prefix = folder("kavio-curl-" + d + "-x1");
  const fs::path not_a_pid = folder("kavio-tray-12ab");
  // A link and a file under a dead process's name are not its folders.
  const fs::path elsewhere = folder("elsewhere");
  fs::create_directory_symlink(elsewhere, base / ("kavio-tray-" + d + "-link"));
  std::ofstream(base / ("kavio-tray-" + d + "-file")) << "x";

  EXPECT_EQ(remove_folders_of_ended_processes(base, "kavio-tray-"), 2);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(gone_too));
  for (const auto& kept : {living, own, other_prefix, not_a_pid}) {
    EXPECT_TRUE(fs::exists(kept / "kavio-tray-icon.png")) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(base / ("kavio-tray-" + d + "-link")));
  EXPECT_TRUE(fs::exists(elsewhere / "kavio-tray-icon.png"));
  EXPECT_TRUE(fs::is_regular_file(base / ("kavio-tray-" + d + "-file")));

  running->kill(SIGKILL);
  running->wait();
  EXPECT_EQ(remove_folders_of_ended_processes(base, "kavio-tray-"), 1);
  EXPECT_FALSE(fs::exists(living));
  // A missing place is nothing to do.
  EXPECT_EQ(remove_folders_of_ended_processes(home.root() / "missing", "kavio-tray-"), 0);
}

}  // namespace
}  // namespace kavio
