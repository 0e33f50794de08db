// The desktop layer's command queue: jobs in order, and a queue dropped by one
// of its own jobs (a job holding the last reference to the queue's owner).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "platform/desktop_core.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsJobsInOrderAndDrainsOnDrop) {
  std::vector<int> seen;
  {
    SerialQueue queue("test-queue");
    for (int i = 0; i < 100; ++i) queue.post([&seen, i] { seen.push_back(i); });
  }
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, ADropFromItsOwnJobNeitherHangsNorTouchesFreedState) {
  for (int round = 0; round < 50; ++round) {
    auto queue = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("test-queue"));
    std::promise<void> dropped;
    auto done = dropped.get_future();
    (*queue)->post([queue, &dropped] {
      queue->reset();  // the owner goes away on the queue's own thread
      dropped.set_value();
    });
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "round " << round;
  }
}

}  // namespace
}  // namespace kavio
