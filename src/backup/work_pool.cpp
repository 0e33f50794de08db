#include "backup/work_pool.hpp"

#include <algorithm>
#include <thread>

#include "platform/machine_facts.hpp"

namespace kavio {

namespace {

// Which pool the calling thread belongs to, and its slot there.
struct PoolSeat {
  const WorkPool* pool = nullptr;
  unsigned slot = 0;
};
thread_local PoolSeat t_seat;

}  // namespace

// The processors this process may run on: under an affinity mask or a
// container's share, more threads than that only take turns.
unsigned WorkPool::default_threads() {
  return std::max(1u, available_parallelism().value_or(std::thread::hardware_concurrency()));
}

WorkPool::WorkPool(unsigned threads) : size_(std::max(1u, threads)) {
  threads_.reserve(size_ - 1);
  for (unsigned slot = 1; slot < size_; ++slot) {
    threads_.emplace_back("snapshot-work", [this, slot] { helper(slot); });
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

WorkPool::Loop* WorkPool::loop_with_work() {
  for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
    if ((*it)->next.load(std::memory_order_relaxed) < (*it)->n) return *it;
  }
  return nullptr;
}

void WorkPool::run_items(Loop& loop, unsigned slot, bool leave_for_newer) {
  unsigned seen = generation_.load(std::memory_order_acquire);
  for (;;) {
    std::size_t i = loop.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= loop.n) return;
    (*loop.item)(i, slot);
    if (loop.done.fetch_add(1, std::memory_order_acq_rel) + 1 == loop.n) {
      // The loop's owner may be waiting for this last item.
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    }
    if (leave_for_newer && generation_.load(std::memory_order_acquire) != seen) return;
  }
}

void WorkPool::helper(unsigned slot) {
  t_seat = PoolSeat{this, slot};
  std::unique_lock lock(mutex_);
  for (;;) {
    Loop* loop = nullptr;
    wake_.wait(lock, [&] { return stopping_ || (loop = loop_with_work()) != nullptr; });
    if (stopping_) return;
    ++loop->users;
    lock.unlock();
    run_items(*loop, slot, true);
    lock.lock();
    --loop->users;
    wake_.notify_all();
  }
}

unsigned WorkPool::slot_of_caller() const { return t_seat.pool == this ? t_seat.slot : 0; }

void WorkPool::for_each(std::size_t n, const Item& item) {
  if (n == 0) return;
  unsigned slot = slot_of_caller();
  Loop loop;
  loop.item = &item;
  loop.n = n;
  if (size_ > 1 && n > 1) {
    std::lock_guard lock(mutex_);
    loops_.push_back(&loop);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    wake_.notify_all();
  }
  run_items(loop, slot, false);
  if (size_ > 1 && n > 1) {
    std::unique_lock lock(mutex_);
    // Every item has been taken; wait for the ones still running elsewhere,
    // and for every helper to have let go of the loop before it goes away.
    wake_.wait(lock, [&] { return loop.done.load(std::memory_order_acquire) == n && loop.users == 0; });
    loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
  }
}

}  // namespace kavio
