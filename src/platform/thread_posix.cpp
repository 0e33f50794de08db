#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "platform/thread.hpp"

namespace kavio {
namespace {

std::atomic<PanicHandler> g_panic_handler{nullptr};
std::atomic<bool> g_panicking{false};
thread_local bool t_in_panic = false;

struct ThreadStart {
  std::string name;
  std::function<void()> body;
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
  return nullptr;
}

pthread_t start_thread(std::string name, std::function<void()> body, std::size_t stack_bytes,
                       bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN));
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{std::move(name), std::move(body)};
  pthread_t tid{};
  int rc = pthread_create(&tid, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string n = start->name;
    delete start;
    panic("failed to start thread '" + n + "'");
  }
  return tid;
}

}  // namespace

void spawn_detached_thread(std::string name, std::function<void()> body, std::size_t stack_bytes) {
  start_thread(std::move(name), std::move(body), stack_bytes, true);
}

JoinableThread::JoinableThread(std::string name, std::function<void()> body,
                               std::size_t stack_bytes)
    : handle_(start_thread(std::move(name), std::move(body), stack_bytes, false)),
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
