#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread.hpp"

namespace kavio {
namespace {

std::atomic<PanicHandler> g_panic_handler{nullptr};
std::atomic<bool> g_panicking{false};
thread_local bool t_in_panic = false;

// The background threads of the process: those whose body runs, by serial
// number, and those whose body has returned, still to be joined. A thread is
// joined lazily (the next start joins those already gone) or at the end.
struct Census {
  std::mutex mutex;
  std::condition_variable ended_one;  // a body returned
  std::condition_variable ending_cv;  // end_background_threads began
  std::atomic<bool> ending{false};
  std::uint64_t next_serial = 1;
  std::map<std::uint64_t, std::string> running;
  std::vector<pthread_t> ended;
  std::vector<std::function<void()>> hooks;
};

Census& census() {
  // Never destroyed: background threads may still use it while statics go.
  static auto* c = new Census;
  return *c;
}

struct ThreadStart {
  std::string name;
  std::function<void()> body;
  std::uint64_t background = 0;  // the census serial of a background thread; 0 for an owned one
};

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // Linux keeps at most 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  try {
    start->body();
  } catch (const std::exception& e) {
    panic("uncaught exception in thread '" + start->name + "': " + e.what(), std::nullopt);
  } catch (...) {
    panic("uncaught exception of unknown type in thread '" + start->name + "'", std::nullopt);
  }
  const std::uint64_t background = start->background;
  start.reset();  // what the body captured goes before the thread counts as ended
  if (background != 0) {
    Census& c = census();
    std::lock_guard lock(c.mutex);
    c.running.erase(background);
    c.ended.push_back(pthread_self());
    c.ended_one.notify_all();
  }
  return nullptr;
}

// Starts a joinable thread; when it cannot, runs `undo` and panics.
pthread_t start_thread(std::unique_ptr<ThreadStart> start, std::size_t stack_bytes,
                       const std::function<void()>& undo = {}) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN));
  const std::string name = start->name;
  pthread_t tid{};
  int rc = pthread_create(&tid, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (undo) undo();
    panic("failed to start thread '" + name + "'");
  }
  start.release();  // thread_main owns it now
  return tid;
}

}  // namespace

void spawn_detached_thread(std::string name, std::function<void()> body, std::size_t stack_bytes) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
  Census& c = census();
  {
    std::lock_guard lock(c.mutex);
    // Those already gone are joined now, so ended threads do not pile up.
    std::erase_if(c.ended, [](pthread_t t) { return pthread_tryjoin_np(t, nullptr) == 0; });
    start->background = c.next_serial++;
    c.running.emplace(start->background, start->name);
  }
  const std::uint64_t serial = start->background;
  start_thread(std::move(start), stack_bytes, [&c, serial] {
    std::lock_guard lock(c.mutex);
    c.running.erase(serial);
  });
}

std::vector<std::string> end_background_threads(std::chrono::milliseconds limit) {
  Census& c = census();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(c.mutex);
    c.ending.store(true);
    hooks = c.hooks;
    c.ending_cv.notify_all();
  }
  for (const auto& hook : hooks) hook();
  std::unique_lock lock(c.mutex);
  for (;;) {
    std::vector<pthread_t> gone;
    gone.swap(c.ended);
    lock.unlock();
    // Their bodies have returned: each join waits only for the thread's own
    // end (its thread-local destructors, its stack given back).
    for (pthread_t t : gone) pthread_join(t, nullptr);
    lock.lock();
    if (!c.ended.empty()) continue;
    if (c.running.empty()) return {};
    if (!c.ended_one.wait_until(lock, deadline, [&] { return !c.ended.empty() || c.running.empty(); })) {
      std::vector<std::string> left;
      for (const auto& [serial, name] : c.running) left.push_back(name);
      return left;
    }
  }
}

bool background_threads_ending() { return census().ending.load(); }

void at_background_threads_ending(std::function<void()> hook) {
  Census& c = census();
  {
    std::lock_guard lock(c.mutex);
    if (!c.ending.load()) {
      c.hooks.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

bool sleep_unless_ending(std::chrono::milliseconds duration) {
  Census& c = census();
  std::unique_lock lock(c.mutex);
  return !c.ending_cv.wait_for(lock, duration, [&] { return c.ending.load(); });
}

JoinableThread::JoinableThread(std::string name, std::function<void()> body,
                               std::size_t stack_bytes)
    : handle_(start_thread(std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)}),
                           stack_bytes)),
      started_(true) {}

JoinableThread::JoinableThread(JoinableThread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

JoinableThread::~JoinableThread() { join(); }

void JoinableThread::join() {
  if (!started_) return;
  started_ = false;
  const auto thread = static_cast<pthread_t>(handle_);
  // A thread cannot wait for itself to end: it is left to end by itself.
  if (pthread_equal(thread, pthread_self())) {
    pthread_detach(thread);
    return;
  }
  pthread_join(thread, nullptr);
}

void set_panic_handler(PanicHandler handler) { g_panic_handler.store(handler); }

void panic(const std::string& payload, std::optional<std::source_location> where) {
  // A fault inside the handler itself: no second round.
  if (t_in_panic) std::abort();
  t_in_panic = true;
  if (g_panicking.exchange(true)) {
    // Another thread is recording its panic and will abort the process; aborting
    // here would cut its record short.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  PanicInfo info{payload, where};
  if (auto handler = g_panic_handler.load()) {
    handler(info);
  } else if (where) {
    std::fprintf(stderr, "panic: %s (%s:%u:%u)\n", payload.c_str(), where->file_name(),
                 static_cast<unsigned>(where->line()), static_cast<unsigned>(where->column()));
  } else {
    std::fprintf(stderr, "panic: %s\n", payload.c_str());
  }
  std::abort();
}

}  // namespace kavio
