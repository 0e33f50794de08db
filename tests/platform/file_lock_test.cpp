#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

class FileLockTest : public testkit::HomeTest {};

constexpr int kRounds = 60;

// Reads the number in `counter`, adds one and writes it back, `rounds` times,
// each round under the lock: the slow read-modify-write every store does.
// The wait is not a queue: while others take the lock again and again, one
// process can be passed over for longer than a store waits when the machine
// runs far more than it has cores for. Lost updates are what is looked for
// here, so the rounds wait long.
bool bump(const std::filesystem::path& counter, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto lock = lock_file(lock_path_for(counter), kLongLockWait);
    if (!lock) return false;
    auto text = read_file(counter);
    if (!text) return false;
    int value = std::stoi(*text);
    if (!write_file_atomic(counter, std::to_string(value + 1))) return false;
  }
  return true;
}

int read_counter(const std::filesystem::path& counter) {
  auto text = read_file(counter);
  return text ? std::stoi(*text) : -1;
}

// The other processes' part: started only by the tests below. A fresh start
// of this binary, not a fork: a fork of a process with threads (the child
// guard's walker, for one) may copy a lock another thread held and wait for
// it for ever in the child.
TEST(FileLockProcess, Role) {
  const auto counter = env_raw("KAVIO_LOCK_COUNTER");
  const auto holder = env_raw("KAVIO_LOCK_HOLDER");
  if (counter) {
    // All of them start bumping together, once the last has started.
    ASSERT_TRUE(testkit::wait_until([&] { return std::filesystem::exists(*counter + ".go"); }, 60s));
    EXPECT_TRUE(bump(*counter, kRounds));
  } else if (holder) {
    auto lock = lock_file(*holder);
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(write_file_atomic(*holder + ".held", "y"));
    for (;;) ::pause();
  } else {
    GTEST_SKIP() << "started only by the FileLockTest tests";
  }
}

Command lock_process(const std::string& variable, const std::filesystem::path& path) {
  Command role(std::filesystem::read_symlink("/proc/self/exe").string(), {"--gtest_filter=FileLockProcess.Role"});
  role.set_env(variable, path.string()).stdin_mode(Stdio::Null).stdout_mode(Stdio::Null);
  return role;
}

TEST_F(FileLockTest, ProcessesTakingTheLockLoseNoUpdate) {
  auto counter = home.root() / "counter";
  ASSERT_TRUE(write_file_atomic(counter, "0"));
  constexpr int kChildren = 6;
  std::vector<Child> children;
  for (int c = 0; c < kChildren; ++c) {
    auto child = spawn(lock_process("KAVIO_LOCK_COUNTER", counter));
    ASSERT_TRUE(child) << child.error();
    children.push_back(std::move(*child));
  }
  ASSERT_TRUE(write_file_atomic(counter.string() + ".go", ""));
  for (auto& child : children) EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(read_counter(counter), kChildren * kRounds);
}

TEST_F(FileLockTest, ThreadsOfOneProcessExcludeEachOther) {
  auto counter = home.root() / "counter";
  ASSERT_TRUE(write_file_atomic(counter, "0"));
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<JoinableThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back("lock-test", [&] { EXPECT_TRUE(bump(counter, kRounds)); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_counter(counter), kThreads * kRounds);
}

// A process of this binary that holds the lock until it is killed, once it
// holds it; nothing when it could not take it.
std::optional<Child> start_holder(const std::filesystem::path& lock_path) {
  auto holder = spawn(lock_process("KAVIO_LOCK_HOLDER", lock_path));
  EXPECT_TRUE(holder) << holder.error();
  if (!holder) return std::nullopt;
  const auto held = [&] { return std::filesystem::exists(lock_path.string() + ".held"); };
  EXPECT_TRUE(testkit::wait_until([&] { return held() || holder->has_ended(); }, 60s));
  EXPECT_TRUE(held()) << "the holder ended without the lock";
  if (!held()) return std::nullopt;
  return std::move(*holder);
}

TEST_F(FileLockTest, AKilledHolderLeavesTheLockFree) {
  auto lock_path = home.root() / "store.json.lock";
  auto holder = start_holder(lock_path);
  ASSERT_TRUE(holder);
  holder->kill(SIGKILL);
  holder->wait();
  auto lock = lock_file(lock_path);  // would wait for ever if the dead holder kept it
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(std::filesystem::exists(lock_path));
}

TEST_F(FileLockTest, AMissingFolderIsAnError) {
  auto lock = lock_file(home.root() / "no-such-folder" / "store.json.lock");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().find("cannot open lock"), std::string::npos) << lock.error();
  EXPECT_NE(lock.error().find("No such file or directory"), std::string::npos) << lock.error();
}

TEST_F(FileLockTest, TryLockGivesNothingWhileHeldAndTheLockOnceFree) {
  auto lock_path = home.root() / "slot.lock";
  {
    auto held = lock_file(lock_path);
    ASSERT_TRUE(held) << held.error();
    auto busy = try_lock_file(lock_path);
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_FALSE(busy->has_value());
  }
  auto free = try_lock_file(lock_path);
  ASSERT_TRUE(free) << free.error();
  EXPECT_TRUE(free->has_value());
}

// A folder is locked itself, never through a link to it; a held one gives
// nothing to another descriptor until its holder lets go.
TEST_F(FileLockTest, AFolderLockGivesNothingWhileHeldAndNeverFollowsALink) {
  const auto folder = home.root() / "run";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory_symlink(folder, home.root() / "link");
  {
    auto held = try_lock_folder(folder);
    ASSERT_TRUE(held && held->has_value()) << (held ? "taken by another" : held.error());
    auto busy = try_lock_folder(folder);
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_FALSE(busy->has_value());
  }
  auto free = try_lock_folder(folder);
  ASSERT_TRUE(free) << free.error();
  EXPECT_TRUE(free->has_value());
  for (const char* name : {"link", "missing"}) {
    auto refused = try_lock_folder(home.root() / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_NE(refused.error().find("cannot open folder"), std::string::npos) << refused.error();
  }
}

TEST_F(FileLockTest, AHeldLockIsWaitedForAWhileThenNamesItsHolder) {
  auto lock_path = home.root() / "rollup.lock";
  auto holder = start_holder(lock_path);
  ASSERT_TRUE(holder);

  const LockHolders holders = lock_file_holders(lock_path);
  EXPECT_TRUE(holders.certain);
  EXPECT_EQ(holders.processes, (std::vector<LockHolder>{{holder->pid(), "test_platform"}}));
  const std::string expected =
      fmt::format("等待锁 {} 超过 0.3 秒仍未拿到：它被进程 {}（test_platform）占着", lock_path.string(), holder->pid());
  auto lock = lock_file(lock_path, 300ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), expected);

  // A store change gives up the same way, and lets go of its own mutex.
  std::mutex in_process;
  auto change = begin_store_change(in_process, home.root() / "rollup", 300ms);
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error(), expected);
  EXPECT_TRUE(in_process.try_lock());
  in_process.unlock();

  holder->kill(SIGKILL);
  holder->wait();
  EXPECT_TRUE(lock_file(lock_path, 300ms));
}

TEST_F(FileLockTest, ALockKeptByAnotherThanItsTakerNamesWhoHasItOpen) {
  // flock(1) takes the lock on the shell's descriptor and ends; the shell,
  // then the program it becomes, keeps it.
  auto lock_path = home.root() / "store.json.lock";
  auto keeper = spawn(Command("sh", {"-c", "exec 9>>\"$0\" && flock 9 && echo held && exec sleep 60",
                                     lock_path.string()}));
  ASSERT_TRUE(keeper) << keeper.error();
  char buf[16];
  auto got = read_some(keeper->stdout_fd(), buf, sizeof buf);
  ASSERT_TRUE(got && std::string_view(buf, *got) == "held\n");
  ASSERT_TRUE(testkit::wait_until([&] { return testkit::slurp(fmt::format("/proc/{}/comm", keeper->pid())) == "sleep\n"; }));

  const LockHolders holders = lock_file_holders(lock_path);
  EXPECT_FALSE(holders.certain);
  EXPECT_EQ(holders.processes, (std::vector<LockHolder>{{keeper->pid(), "sleep"}}));
  auto lock = lock_file(lock_path, 100ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), fmt::format("等待锁 {} 超过 0.1 秒仍未拿到：可能占着它的进程：{}（sleep）",
                                      lock_path.string(), keeper->pid()));
  keeper->kill(SIGKILL);
  keeper->wait();
}

TEST(LockWaitText, SaysHowSureItIs) {
  const std::filesystem::path path = "/h/.kavio/metrics/rollup.lock";
  struct Case {
    std::chrono::milliseconds waited;
    LockHolders holders;
    const char* text;
  };
  const Case cases[] = {
      {30s, {{{41, "kavio"}}, true}, "等待锁 /h/.kavio/metrics/rollup.lock 超过 30 秒仍未拿到：它被进程 41（kavio）占着"},
      {1500ms,
       {{{41, "sh"}, {42, "sleep"}}, false},
       "等待锁 /h/.kavio/metrics/rollup.lock 超过 1.5 秒仍未拿到：可能占着它的进程：41（sh）、42（sleep）"},
      {30s, {}, "等待锁 /h/.kavio/metrics/rollup.lock 超过 30 秒仍未拿到：查不到占着它的进程"},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_wait_timed_out_text(path, c.waited, c.holders), c.text);
}

TEST(LockPathFor, AppendsLockToTheStoreName) {
  EXPECT_EQ(lock_path_for("/h/.kavio/providers.json"), std::filesystem::path("/h/.kavio/providers.json.lock"));
}

}  // namespace
}  // namespace kavio
