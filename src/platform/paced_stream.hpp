#pragma once
// A byte stream to a page at the page's own pace (a terminal's output).
//
// What the producer reads is gathered and sent as one message at most once a
// frame (the first one after a quiet spell at once, so a keystroke's echo
// does not wait). A message is in flight from its sending until the page has
// handled it: the desktop layer drops the message's receipt then. While the
// bytes in flight and the gathered ones would pass kMaxInFlight, nothing is
// sent, and while kMaxGathered bytes wait the producer is held back
// (wait_for_room), so a flood backs up into the producer's own source (a
// terminal's buffer, whose writer then waits) instead of into this process's
// memory and the page's queue. Nothing is dropped and the order is kept.
//
// One producer thread calls everything but stop(); receipts may come from
// any thread, also after the stream is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace kavio {

class PacedStream {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxInFlight = 256 * 1024;
  static constexpr std::size_t kMaxGathered = 64 * 1024;
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit PacedStream(Channel channel);
  PacedStream(const PacedStream&) = delete;
  PacedStream& operator=(const PacedStream&) = delete;

  // Takes bytes for the next message (the caller keeps to has_room()).
  void gather(std::string_view bytes);
  bool has_room() const;
  // Sends the gathered bytes when their frame has come and the page has room.
  void send_due();
  // When send_due() may send next: nothing when nothing is gathered. While the
  // page has no room this is a frame ahead, so the producer looks again then.
  std::optional<Clock::time_point> next_send() const;
  // Sends due bytes and, while no more may be gathered, waits for the page to
  // take some. False once stop() was called.
  bool wait_for_room();
  // Sends whatever is gathered, waiting for the page's room, but no longer
  // than `limit` (then it goes out anyway) and not after stop().
  void finish(std::chrono::milliseconds limit);
  // Ends every wait at once; later sends are dropped. Any thread.
  void stop();

  // Bytes sent that the page has not handled yet.
  std::size_t in_flight() const;

  struct State;

 private:
  bool send_now(std::unique_lock<std::mutex>& lock, bool regardless = false);

  Channel channel_;
  std::shared_ptr<State> state_;
};

}  // namespace kavio
