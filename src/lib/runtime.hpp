#pragma once
// The asynchronous runtime: a fixed pool of workers for asynchronous commands
// and a separate, growing pool for blocking work (processes, curl, disk walks),
// so that a slow child never starves the workers. Results are std::futures.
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

template <class F>
auto spawn_async(F&& f) {
  return worker_pool().submit(std::forward<F>(f));
}

template <class F>
auto spawn_blocking(F&& f) {
  return blocking_pool().submit(std::forward<F>(f));
}

}  // namespace kavio
