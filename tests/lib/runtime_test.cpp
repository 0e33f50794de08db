/*
 * Checks the shared runtime through its futures. Results come back from both spawn functions, 64
 * blocking jobs that wait for each other all get a thread, and a separately built ThreadPool
 * finishes all that was submitted to it.
 */
#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kavio {
namespace {

TEST(Runtime, ResultsComeBackThroughFutures) {
  auto a = spawn_async([] { return 6 * 7; });
  auto b = spawn_blocking([] { return std::string("blocking"); });
  EXPECT_EQ(a.get(), 42);
  EXPECT_EQ(b.get(), "blocking");
}

TEST(Runtime, BlockingPoolGrowsPastTheWorkerCount) {
  // More simultaneous blocking jobs than cores: all must run at once, or the
  // barrier below would never open.
  constexpr int kJobs = 64;
  std::atomic<int> arrived{0};
  std::vector<std::future<bool>> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.push_back(spawn_blocking([&] {
      ++arrived;
      // The deadline turns a pool that cannot grow into a failed expectation: jobs holding the
      // threads give up after 20 seconds and return false.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived < kJobs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return arrived.load() == kJobs;
    }));
  }
  for (auto& j : jobs) EXPECT_TRUE(j.get());
}

TEST(Runtime, OwnPoolRunsEveryJob) {
  std::atomic<int> done{0};
  {
    ThreadPool pool("test-pool", 0, 3, 50);
    std::vector<std::future<void>> fs;
    for (int i = 0; i < 100; ++i) fs.push_back(pool.submit([&] { ++done; }));
    // Waiting here makes the count final before the pool is destroyed.
    for (auto& f : fs) f.get();
  }
  EXPECT_EQ(done, 100);
}

}  // namespace
}  // namespace kavio
