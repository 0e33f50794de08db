#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/thread.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class FileLockTest : public testkit::HomeTest {};

// Reads the number in `counter`, adds one and writes it back, `rounds` times,
// each round under the lock: the slow read-modify-write every store does.
bool bump(const std::filesystem::path& counter, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto lock = lock_file(lock_path_for(counter));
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

TEST_F(FileLockTest, ProcessesTakingTheLockLoseNoUpdate) {
  auto counter = home.root() / "counter";
  ASSERT_TRUE(write_file_atomic(counter, "0"));
  constexpr int kChildren = 6, kRounds = 60;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(bump(counter, kRounds) ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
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

TEST_F(FileLockTest, AKilledHolderLeavesTheLockFree) {
  auto lock_path = home.root() / "store.json.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = lock_file(lock_path);
    char byte = lock ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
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

TEST(LockPathFor, AppendsLockToTheStoreName) {
  EXPECT_EQ(lock_path_for("/h/.kavio/providers.json"), std::filesystem::path("/h/.kavio/providers.json.lock"));
}

}  // namespace
}  // namespace kavio
