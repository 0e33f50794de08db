#pragma once
// A fixed set of threads for the snapshot's parallel loops. The thread that
// starts a loop works on it too, so a loop started from inside another loop's
// item (hashing one large file with every core while the other threads are
// busy with small files) can never wait for a thread that is not coming: the
// threads that finish their item join the newest loop first.
//
// Each thread of the pool, and the one thread outside it that uses it, has a
// slot number below size(); an item is told the slot of the thread running
// it, so per-thread buffers can be indexed without locks. Only one thread
// outside the pool may start loops on it at a time (that thread has slot 0).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/thread.hpp"

namespace kavio {

class WorkPool {
 public:
  // `threads` threads in all, counting the caller's (at least 1).
  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  unsigned size() const { return size_; }

  using Item = std::function<void(std::size_t index, unsigned slot)>;
  // Calls item(i, slot) once for every i below n and returns when all calls
  // have returned. An item must not throw.
  void for_each(std::size_t n, const Item& item);

  // The slot of the calling thread: its own in a pool thread, else 0.
  unsigned slot_of_caller() const;

  // The processors this process may run on, at least 1.
  static unsigned default_threads();

 private:
  struct Loop {
    const Item* item = nullptr;
    std::size_t n = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    unsigned users = 0;  // pool threads inside it (under mutex_)
  };

  void helper(unsigned slot);
  // Runs items of `loop` until none is left or a newer loop appears.
  void run_items(Loop& loop, unsigned slot, bool leave_for_newer);
  Loop* loop_with_work();  // under mutex_

  unsigned size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Loop*> loops_;                 // oldest first
  std::atomic<unsigned> generation_{0};      // bumped by every new loop
  bool stopping_ = false;
  std::vector<JoinableThread> threads_;
};

}  // namespace kavio
