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
  std::size_t waiting_threads = 0;  // inside a WaitScope: they do not count against the limit
  bool stopping = false;
};

namespace {

// The pool the calling thread belongs to (none for threads of no pool).
thread_local std::shared_ptr<ThreadPool::State> t_pool;

void worker_loop(std::shared_ptr<ThreadPool::State> s);

// Starts a thread when a job waits for one and the limit (waiting threads not
// counted) allows. Called with the lock held.
void start_thread_if_needed(const std::shared_ptr<ThreadPool::State>& s) {
  if (s->idle_threads < s->jobs.size() && s->threads < s->max_threads + s->waiting_threads) {
    ++s->threads;
    spawn_detached_thread(s->name, [s] { worker_loop(s); });
  }
}

void worker_loop(std::shared_ptr<ThreadPool::State> s) {
  t_pool = s;
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle_threads;
    bool woke = s->wake.wait_for(lock, s->idle, [&] {
      return s->stopping || background_threads_ending() || !s->jobs.empty();
    });
    --s->idle_threads;
    // An idle thread also ends when the process ends its background threads;
    // a job posted after that still gets a thread, which ends once it is done.
    if ((s->stopping || background_threads_ending()) && s->jobs.empty()) break;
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
  lock.unlock();
  t_pool.reset();
}

}  // namespace

ThreadPool::ThreadPool(const char* name, std::size_t min_threads, std::size_t max_threads,
                       unsigned idle_ms)
    : state_(std::make_shared<State>()) {
  state_->name = name;
  state_->min_threads = min_threads;
  state_->max_threads = max_threads < 1 ? 1 : max_threads;
  state_->idle = std::chrono::milliseconds(idle_ms);
  // Wakes the idle threads when the process ends its background threads; the
  // lock orders the wake after any thread's look at the flag.
  at_background_threads_ending([weak = std::weak_ptr<State>(state_)] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->wake.notify_all();
    }
  });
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
  start_thread_if_needed(state_);
  state_->wake.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

WaitScope::WaitScope() : pool_(t_pool) {
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex);
  ++pool_->waiting_threads;
  // Jobs queued behind this thread get a thread now, not when it is done.
  start_thread_if_needed(pool_);
}

WaitScope::~WaitScope() {
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex);
  --pool_->waiting_threads;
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
