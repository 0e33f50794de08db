#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstanceLockTest : public testkit::HomeTest {};

// The holder in another process: started only by the tests below (a fresh
// start of this binary). It takes the folder's lock, answers every request
// with its process number, says so in a file and waits to be killed.
TEST(InstanceLockProcess, Role) {
  const auto folder = env_raw("KAVIO_INSTANCE_FOLDER");
  if (!folder) GTEST_SKIP() << "started only by the InstanceLockTest tests";
  auto taken = try_take_instance_lock(*folder);
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_TRUE(*taken) << "another process holds the folder";
  const std::string me = std::to_string(::getpid());
  ASSERT_TRUE((*taken)->listen([me](const std::string& request) { return request + " from " + me; }));
  ASSERT_TRUE(write_file_atomic(fs::path(*folder) / "held", me));
  for (;;) ::pause();
}

TEST_F(InstanceLockTest, TheHolderAnswersLaterStartsAndTheFolderIsFreeOnceItGoes) {
  // Deep enough that the socket's path is longer than a socket address holds.
  const fs::path folder = home.root() / std::string(60, 'a') / std::string(60, 'b') / ".kavio";
  ASSERT_GT((folder / ".instance.sock").string().size(), 108u);
  {
    auto first = try_take_instance_lock(folder);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    // A second taker (another descriptor, as another process has) finds it taken.
    auto second = try_take_instance_lock(folder);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);

    // Nobody listens yet: the later start hears nothing and may try again.
    EXPECT_FALSE(ask_instance(folder, "show", 2s));

    std::atomic<int> asked{0};
    ASSERT_TRUE((*first)->listen([&](const std::string& request) {
      ++asked;
      return "answer to " + request;
    }));
    EXPECT_FALSE((*first)->listen([](const std::string&) { return std::string(); }));
    struct stat st {};
    ASSERT_EQ(::stat((folder / ".instance.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* request : {"show", "show"}) {
      auto answer = ask_instance(folder, request, 10s);
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, std::string("answer to ") + request);
    }
    EXPECT_EQ(asked.load(), 2);
  }
  // The holder went: its socket with it, and the lock is there to take.
  EXPECT_FALSE(fs::exists(folder / ".instance.sock"));
  EXPECT_FALSE(ask_instance(folder, "show", 2s));
  auto again = try_take_instance_lock(folder);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again);
}

TEST_F(InstanceLockTest, AKilledHolderLeavesTheFolderToTheNextStart) {
  const fs::path folder = home.root() / ".kavio";
  Command role(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=InstanceLockProcess.Role"});
  role.set_env("KAVIO_INSTANCE_FOLDER", folder.string()).stdin_mode(Stdio::Null).stdout_mode(Stdio::Null);
  auto holder = spawn(role);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(folder / "held") || holder->has_ended(); }, 60s));
  ASSERT_TRUE(fs::exists(folder / "held")) << "the holder ended without the lock";

  auto taken = try_take_instance_lock(folder);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_FALSE(*taken);
  auto answer = ask_instance(folder, "show", 10s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "show from " + std::to_string(holder->pid()));

  holder->kill(SIGKILL);
  holder->wait();
  // The dead holder's socket file is still there, with nobody behind it.
  EXPECT_TRUE(fs::exists(folder / ".instance.sock"));
  EXPECT_FALSE(ask_instance(folder, "show", 2s));
  taken = try_take_instance_lock(folder);
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_TRUE(*taken);
  ASSERT_TRUE((*taken)->listen([](const std::string&) { return std::string("new holder"); }));
  answer = ask_instance(folder, "show", 10s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "new holder");
}

TEST_F(InstanceLockTest, AFolderThatCannotBeMadeIsAnError) {
  const fs::path file = home.write_file("plain", "x");
  auto taken = try_take_instance_lock(file / ".kavio");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("cannot make"), std::string::npos) << taken.error();
}

}  // namespace
}  // namespace kavio
