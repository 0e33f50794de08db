#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <set>
#include <string>

#include "platform/fd.hpp"
#include "platform/thread.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class ReadFile : public testkit::HomeTest {};

// Runs read_file off this thread so that a read that blocks fails the test
// instead of hanging it; a writer on `pipe` unblocks it afterwards.
std::expected<std::string, std::string> read_with_deadline(const fs::path& path, const fs::path& pipe) {
  std::promise<std::expected<std::string, std::string>> promise;
  auto result = promise.get_future();
  JoinableThread reader("read-file", [&] { promise.set_value(read_file(path)); });
  const bool answered = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(answered) << path << " blocked the reader";
  if (!answered) {
    testkit::wait_until([&] {
      UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return result.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    });
  }
  return result.get();
}

TEST_F(ReadFile, RefusesWhatIsNotARegularFileAtOnce) {
  const auto root = home.root();
  ASSERT_EQ(::mkfifo((root / "settings.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "zero.json");
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {root / "settings.json", "cannot read " + (root / "settings.json").string() + ": not a regular file"},
      {root / "zero.json", "cannot read " + (root / "zero.json").string() + ": not a regular file"},
      {root / "missing.json", "cannot open " + (root / "missing.json").string() + ": No such file or directory"},
      {root, "cannot open " + root.string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    auto text = read_with_deadline(c.path, root / "settings.json");
    ASSERT_FALSE(text) << c.path;
    EXPECT_EQ(text.error(), c.error);
  }
  auto regular = read_file(home.write_file("ok.json", std::string("{\"a\":1}\n")));
  ASSERT_TRUE(regular) << regular.error();
  EXPECT_EQ(*regular, "{\"a\":1}\n");
}

class LinkedStore : public testkit::HomeTest {};

// A link where a store or a log belongs: the rewrite and the append both put a
// file of their own in its place; what it pointed at (or would have been
// created through a dangling link) is never written.
TEST_F(LinkedStore, WritesReplaceTheLinkAndLeaveItsTargetAlone) {
  const auto root = home.root();
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> write;
    std::string written;
  } cases[] = {
      {"rewrite", [](const fs::path& p) { return write_file_atomic(p, "new\n").has_value(); }, "new\n"},
      {"append", [](const fs::path& p) { return append_record(p.string(), "line\n").has_value(); }, "line\n"},
  };
  for (const auto& c : cases) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling link" : ", link to a file"));
      fs::remove_all(root / "store");
      fs::remove_all(root / "elsewhere");
      fs::create_directories(root / "store");
      const fs::path target = root / "elsewhere" / "theirs.txt";
      if (!dangling) home.write_file("elsewhere/theirs.txt", "theirs\n");
      fs::create_symlink(target, root / "store" / "events.jsonl");
      ASSERT_TRUE(c.write(root / "store" / "events.jsonl"));
      EXPECT_FALSE(fs::is_symlink(root / "store" / "events.jsonl"));
      EXPECT_EQ(testkit::slurp(root / "store" / "events.jsonl"), c.written);
      EXPECT_EQ(fs::exists(target), !dangling);
      if (!dangling) {
        EXPECT_EQ(testkit::slurp(target), "theirs\n");
      }
    }
  }
}

class StaleTemporaries : public testkit::HomeTest {};

// A process id that belonged to a process that has ended.
pid_t gone_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
  return out;
}

TEST_F(StaleTemporaries, AWriteRemovesTheFoldersLeftoversOfGoneProcesses) {
  const auto dir = home.root() / "store";
  fs::create_directories(dir);
  const std::string dead = std::to_string(gone_pid());
  const std::string alive = std::to_string(::getppid());  // the test's parent outlives the test
  const std::string removed[] = {
      "settings.json.tmp-" + dead + "-0",
      "settings.json.tmp-" + dead + "-17",
      "other.json.tmp-" + dead + "-0",                             // another target's
      "settings.json.kavio-bak.1767225600.tmp-" + dead + "-0",     // a timestamped copy never written again
  };
  const std::string kept[] = {
      "settings.json.tmp-" + alive + "-0",        // its writer may still be renaming it
      "settings.json.tmp-" + std::to_string(::getpid()) + "-999",  // this process
      "settings.json.tmp-" + dead + "-1x",        // not exactly the pattern
      "settings.json.tmp-" + dead,                // no counter
      "settings.json.tmp-x" + dead + "-1",        // no process id
      ".tmp-" + dead + "-0",                      // no name before the mark
      "settings.json.tmp-" + dead + "-0.bak",     // something the user named
  };
  for (const auto& name : removed) home.write_file(fs::path("store") / name, "old");
  for (const auto& name : kept) home.write_file(fs::path("store") / name, "old");
  fs::create_directories(dir / ("settings.json.tmp-" + dead + "-5"));  // a folder, not a temporary

  ASSERT_TRUE(write_file_atomic(dir / "settings.json", "{}"));

  auto names = names_in(dir);
  for (const auto& name : removed) EXPECT_FALSE(names.contains(name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(names.contains(name)) << name;
  EXPECT_TRUE(names.contains("settings.json.tmp-" + dead + "-5"));
  EXPECT_EQ(testkit::slurp(dir / "settings.json"), "{}");
}

TEST_F(StaleTemporaries, LeftoversInOtherFoldersStay) {
  const std::string dead = std::to_string(gone_pid());
  const auto elsewhere = home.write_file(fs::path("elsewhere") / ("settings.json.tmp-" + dead + "-0"), "old");
  fs::create_directories(home.root() / "store");
  ASSERT_TRUE(write_file_atomic(home.root() / "store" / "settings.json", "{}"));
  EXPECT_TRUE(fs::exists(elsewhere));
}

}  // namespace
}  // namespace kavio
