// A test binary ends its background threads before its leak check: the pools'
// idle threads, loops that sleep until asked to end, threads still busy for a
// moment and the reapers of children still running are all joined, so the
// check runs with the main thread alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/runtime.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

// The second process of EndBeforeTheLeakCheck; skipped unless that test
// starts it. It leaves behind what a whole start-up leaves.
TEST(ThreadsLeftRunning, ByTheLastTest) {
  if (!env_raw("KAVIO_TEST_LEAVE_THREADS")) GTEST_SKIP() << "started only by ThreadsAtExit";
  EXPECT_EQ(spawn_blocking([] { return 1; }).get(), 1);  // an idle blocking thread for 10 s
  EXPECT_EQ(spawn_async([] { return 2; }).get(), 2);     // and an idle worker
  spawn_detached_thread("test-loop", [] {
    while (sleep_unless_ending(std::chrono::hours(1))) {
    }
  });
  spawn_detached_thread("test-busy", [] { std::this_thread::sleep_for(300ms); });
  auto child = spawn_detached(Command("sleep", {"0.5"}));  // its reaper waits for it
  ASSERT_TRUE(child) << child.error();
}

TEST(ThreadsAtExit, EndBeforeTheLeakCheck) {
  Command child(std::filesystem::read_symlink("/proc/self/exe").string(), {"--gtest_filter=ThreadsLeftRunning.*"});
  child.set_env("KAVIO_TEST_LEAVE_THREADS", "1").set_env("KAVIO_TEST_REPORT_THREADS", "1");
  auto run = run_captured(child, std::chrono::seconds(120));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
  EXPECT_NE(run->err.find("test kit: threads at the leak check: 1\n"), std::string::npos) << run->err;
  EXPECT_EQ(run->err.find("still running"), std::string::npos) << run->err;
}

}  // namespace
}  // namespace kavio
