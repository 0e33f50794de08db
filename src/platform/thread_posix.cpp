#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/thread.hpp"

namespace kavio {
namespace {

std::atomic<PanicHandler> g_panic_handler{nullptr};
std::atomic<bool> g_panicking{false};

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
    panic("thread '" + start->name + "' panicked: " + e.what());
  } catch (...) {
    panic("thread '" + start->name + "' panicked: unknown exception");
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
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
}

void set_panic_handler(PanicHandler handler) { g_panic_handler.store(handler); }

void panic(const std::string& message) {
  if (g_panicking.exchange(true)) std::abort();
  if (auto handler = g_panic_handler.load()) {
    handler(message);
  } else {
    std::fprintf(stderr, "panic: %s\n", message.c_str());
  }
  std::abort();
}

}  // namespace kavio
