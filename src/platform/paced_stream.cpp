/*
 * Collects the producer's bytes in a buffer and hands them to the channel as whole messages, each
 * with a receipt whose destruction gives its bytes back to the in-flight count. The buffer, the
 * count and the stop flag sit in one mutex-guarded state that stream and receipts own together, so
 * a late receipt still finds it alive. Receipts and stop() wake the waiting producer.
 */
#include "platform/paced_stream.hpp"

namespace kavio {

struct PacedStream::State {
  mutable std::mutex mutex;
  std::condition_variable taken;
  std::string gathered;
  std::size_t in_flight = 0;
  std::optional<Clock::time_point> last_send;
  bool stopped = false;
};

namespace {

// Dropped by the layer once the page has handled its message.
struct Receipt {
  // Copying is barred because each destruction subtracts the bytes, and a message must be
  // subtracted once.
  Receipt(std::shared_ptr<PacedStream::State> s, std::size_t n) : state(std::move(s)), bytes(n) {}
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;
  std::shared_ptr<PacedStream::State> state;
  std::size_t bytes;
  ~Receipt() {
    {
      std::lock_guard lock(state->mutex);
      state->in_flight -= bytes;
    }
    state->taken.notify_all();
  }
};

}  // namespace

PacedStream::PacedStream(Channel channel) : channel_(std::move(channel)), state_(std::make_shared<State>()) {}

void PacedStream::gather(std::string_view bytes) {
  std::lock_guard lock(state_->mutex);
  state_->gathered.append(bytes);
}

bool PacedStream::has_room() const {
  std::lock_guard lock(state_->mutex);
  return state_->gathered.size() < kMaxGathered;
}

// Called with the lock held and returns with it held, but lets it go around send_bytes: a receipt
// dropped inside that call locks the same mutex. stop() can run in that gap, so callers must look
// at stopped again.
bool PacedStream::send_now(std::unique_lock<std::mutex>& lock, bool regardless) {
  State& s = *state_;
  // With 200 KiB in flight and 60 KiB gathered, the sum of 260 KiB passes the 256 KiB bound and
  // the bytes stay gathered.
  if (s.gathered.empty() || s.stopped) return false;
  // A message larger than the bound still goes, alone, once nothing else is in flight.
  if (!regardless && s.in_flight > 0 && s.in_flight + s.gathered.size() > kMaxInFlight) return false;
  std::string bytes = std::move(s.gathered);
  s.gathered.clear();
  // Counted before the send, so that a receipt dropped at once cannot take the unsigned count
  // below zero.
  s.in_flight += bytes.size();
  s.last_send = Clock::now();
  auto receipt = std::make_shared<Receipt>(state_, bytes.size());
  lock.unlock();
  channel_.send_bytes(bytes, std::move(receipt));
  lock.lock();
  return true;
}

void PacedStream::send_due() {
  std::unique_lock lock(state_->mutex);
  if (state_->last_send && Clock::now() < *state_->last_send + kFrame) return;
  send_now(lock);
}

std::optional<PacedStream::Clock::time_point> PacedStream::next_send() const {
  std::lock_guard lock(state_->mutex);
  const State& s = *state_;
  if (s.gathered.empty()) return std::nullopt;
  const auto now = Clock::now();
  if (s.in_flight > 0 && s.in_flight + s.gathered.size() > kMaxInFlight) return now + kFrame;
  if (!s.last_send || *s.last_send + kFrame <= now) return now;
  return *s.last_send + kFrame;
}

bool PacedStream::wait_for_room() {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  for (;;) {
    if (s.stopped) return false;
    if (!s.last_send || Clock::now() >= *s.last_send + kFrame) send_now(lock);
    if (s.stopped) return false;
    if (s.gathered.size() < kMaxGathered) return true;
    // The page is behind: wait for it to take something (or for the next frame).
    s.taken.wait_for(lock, kFrame);
  }
}

// Ignores the frame spacing and waits only for room; a limit of zero sends on the first pass. It
// does not wait for the page to handle that last message.
void PacedStream::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  const auto give_up = Clock::now() + limit;
  while (!s.gathered.empty() && !s.stopped) {
    // A page that stopped taking gets what is left regardless.
    if (send_now(lock, Clock::now() >= give_up)) return;
    s.taken.wait_until(lock, std::min(give_up, Clock::now() + kFrame));
  }
}

void PacedStream::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->gathered.clear();
  }
  state_->taken.notify_all();
}

std::size_t PacedStream::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

}  // namespace kavio
