// A worker that waits for blocking work gives its place in the pool up.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "lib/runtime.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeWait, WaitingWorkersLeaveRoomForQuickJobs) {
  ThreadPool workers("test-worker", 0, 2, 1000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  std::vector<std::future<bool>> slow;
  // Twice as many slow jobs as the pool has threads, each waiting on blocking work.
  for (int i = 0; i < 4; ++i) {
    slow.push_back(workers.submit([&waiting, released] {
      ++waiting;
      return await_future(spawn_blocking([released] {
        released.wait();
        return true;
      }));
    }));
  }
  std::promise<void> quick_ran;
  workers.post([&quick_ran] { quick_ran.set_value(); });
  auto quick = quick_ran.get_future();
  const bool quick_answered = quick.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(quick_answered) << "a quick job waited behind the waiting ones";
  EXPECT_TRUE(testkit::wait_until([&] { return waiting.load() == 4; }));
  release.set_value();
  for (auto& f : slow) EXPECT_TRUE(f.get());
}

TEST(RuntimeWait, OutsideAPoolAWaitIsAPlainWait) {
  EXPECT_EQ(await_future(spawn_blocking([] { return 7; })), 7);
  EXPECT_THROW(await_future(spawn_blocking([]() -> int { throw std::runtime_error("no"); })), std::runtime_error);
}

}  // namespace
}  // namespace kavio
