#include "lib/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread.hpp"

namespace kavio {

struct ThreadPool::State {
  std::string name;
  std::size_t min_threads, max_threads;
  std::chrono::milliseconds idle;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle_threads = 0;
  bool stopping = false;
};

namespace {

void worker_loop(std::shared_ptr<ThreadPool::State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle_threads;
    bool woke = s->wake.wait_for(lock, s->idle, [&] { return s->stopping || !s->jobs.empty(); });
    --s->idle_threads;
    if (s->stopping && s->jobs.empty()) break;
    if (!woke) {
      if (s->threads > s->min_threads) break;
      continue;
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --s->threads;
  s->wake.notify_all();
}

}  // namespace

ThreadPool::ThreadPool(const char* name, std::size_t min_threads, std::size_t max_threads,
                       unsigned idle_ms)
    : state_(std::make_shared<State>()) {
  state_->name = name;
  state_->min_threads = min_threads;
  state_->max_threads = max_threads < 1 ? 1 : max_threads;
  state_->idle = std::chrono::milliseconds(idle_ms);
}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  state_->wake.wait(lock, [&] { return state_->threads == 0; });
}

void ThreadPool::post(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  // A new thread only when every thread is busy and the limit allows one.
  if (state_->idle_threads < state_->jobs.size() && state_->threads < state_->max_threads) {
    ++state_->threads;
    auto s = state_;
    spawn_detached_thread(s->name, [s] { worker_loop(s); });
  }
  state_->wake.notify_one();
}

ThreadPool& worker_pool() {
  static auto* pool = new ThreadPool("kavio-worker", 0,
                                     std::max(2u, std::thread::hardware_concurrency()), 10000);
  return *pool;
}

ThreadPool& blocking_pool() {
  static auto* pool = new ThreadPool("kavio-blocking", 0, 512, 10000);
  return *pool;
}

}  // namespace kavio
