#pragma once
// The asynchronous runtime: a pool of workers for asynchronous commands and a
// separate, growing pool for blocking work (processes, curl, disk walks), so
// that a slow child never starves the workers. Results are std::futures.
//
// A worker that waits for blocking work (await_future) does not hold its place
// in the pool while it waits: the pool may start one more thread for each
// waiting one, so any number of slow commands can be under way while a quick
// one still finds a free worker. The pool's limit bounds the threads that run,
// not the ones that wait.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace kavio {

class ThreadPool {
 public:
  // `max_threads` threads at most; idle threads above `min_threads` end after
  // `idle_ms`.
  ThreadPool(const char* name, std::size_t min_threads, std::size_t max_threads,
             unsigned idle_ms);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

  // Threads of this pool now; for tests.
  std::size_t thread_count() const;

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

 struct State;  // shared with the pool's threads

 private:
  std::shared_ptr<State> state_;
};

// The process-wide pools, created on first use.
ThreadPool& worker_pool();
ThreadPool& blocking_pool();

// Marks the calling thread as waiting for the scope's life: when it is a
// thread of a pool, that pool may start another thread in its place meanwhile.
// Nothing happens on other threads.
class WaitScope {
 public:
  WaitScope();
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  std::shared_ptr<ThreadPool::State> pool_;
};

// The future's value (or its exception), waited for inside a WaitScope.
template <class T>
T await_future(std::future<T> future) {
  WaitScope waiting;
  return future.get();
}

template <class F>
auto spawn_async(F&& f) {
  return worker_pool().submit(std::forward<F>(f));
}

template <class F>
auto spawn_blocking(F&& f) {
  return blocking_pool().submit(std::forward<F>(f));
}

}  // namespace kavio
