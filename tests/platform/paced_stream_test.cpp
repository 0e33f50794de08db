// A byte stream at the page's pace: what goes out when, and what holds the
// producer back, with a page (the channel's sink) that keeps each message's
// receipt until the test lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/paced_stream.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

struct SlowPage {
  std::mutex mutex;
  std::vector<ChannelMessage> held;
  Channel channel() {
    return Channel(7, [this](std::uint64_t, const ChannelMessage& m) {
      std::lock_guard lock(mutex);
      held.push_back(m);
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return held.size();
  }
  std::string take() {
    std::vector<ChannelMessage> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(held);
    }
    std::string bytes;
    for (const auto& m : taken) bytes += m.bytes;
    return bytes;  // the receipts go with `taken`
  }
};

TEST(PacedStream, AKeyAfterAQuietSpellGoesAtOnceAndABurstWaitsForItsFrame) {
  SlowPage page;
  PacedStream out(page.channel());
  out.gather("a");
  const auto first = PacedStream::Clock::now();
  out.send_due();
  EXPECT_EQ(page.count(), 1u) << "the first message after a quiet spell waits for nothing";
  out.gather("b");
  out.gather("c");
  out.send_due();
  // Only while the frame of the first message lasts is the second held: a
  // machine that stalled this thread for a frame may already have sent it.
  if (PacedStream::Clock::now() - first < PacedStream::kFrame) {
    EXPECT_EQ(page.count(), 1u) << "a second message in the same frame";
    auto due = out.next_send();
    ASSERT_TRUE(due);
    std::this_thread::sleep_until(*due);
  } else if (auto due = out.next_send()) {
    std::this_thread::sleep_until(*due);
  }
  out.send_due();
  EXPECT_EQ(page.take(), "abc");
  EXPECT_FALSE(out.next_send()) << "nothing gathered, nothing due";
  EXPECT_EQ(out.in_flight(), 0u);
}

TEST(PacedStream, ThePageBehindHoldsTheProducerBackAndNothingIsLost) {
  SlowPage page;
  PacedStream out(page.channel());
  std::string sent, chunk(4096, 'x');
  for (char c = 'a'; out.in_flight() + PacedStream::kMaxGathered <= PacedStream::kMaxInFlight; ++c) {
    ASSERT_TRUE(out.wait_for_room());
    chunk.assign(4096, c);
    out.gather(chunk);
    sent += chunk;
    std::this_thread::sleep_for(PacedStream::kFrame);
    out.send_due();
    if (c == 'z') c = 'a' - 1;
  }
  EXPECT_LE(out.in_flight(), PacedStream::kMaxInFlight);
  // Fill what may be gathered: the producer must wait now.
  while (out.has_room()) {
    out.gather(chunk);
    sent += chunk;
  }
  std::atomic<bool> released{false};
  std::thread producer([&] { released = out.wait_for_room(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(released) << "the producer went on while the page took nothing";
  EXPECT_LE(out.in_flight(), PacedStream::kMaxInFlight);
  std::string got = page.take();  // the page catches up
  producer.join();
  EXPECT_TRUE(released);
  out.finish(1s);
  got += page.take();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(out.in_flight(), 0u);
}

TEST(PacedStream, StopEndsTheWaitAndDropsTheRest) {
  SlowPage page;
  PacedStream out(page.channel());
  out.gather(std::string(PacedStream::kMaxInFlight, 'x'));
  out.send_due();  // alone it goes, though it fills the bound
  out.gather(std::string(PacedStream::kMaxGathered, 'y'));
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    out.stop();
  });
  EXPECT_FALSE(out.wait_for_room());
  stopper.join();
  out.finish(1s);
  EXPECT_EQ(page.take(), std::string(PacedStream::kMaxInFlight, 'x'));
}

}  // namespace
}  // namespace kavio
