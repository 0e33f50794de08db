#pragma once
// Threads with a chosen stack size. Every thread the system starts goes through
// here, so an escaping exception always reaches the panic hook instead of
// silently ending the process with std::terminate's default message.
#include <cstddef>
#include <functional>
#include <string>

namespace kavio {

inline constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;
inline constexpr std::size_t kLargeThreadStack = 8 * 1024 * 1024;

// A thread that nobody joins.
void spawn_detached_thread(std::string name, std::function<void()> body,
                           std::size_t stack_bytes = kDefaultThreadStack);

// A thread that its owner joins (or that joins itself when the handle is dropped).
class JoinableThread {
 public:
  JoinableThread() = default;
  JoinableThread(std::string name, std::function<void()> body,
                 std::size_t stack_bytes = kDefaultThreadStack);
  JoinableThread(JoinableThread&& other) noexcept;
  JoinableThread& operator=(JoinableThread&& other) noexcept;
  ~JoinableThread();
  bool joinable() const { return started_; }
  void join();

 private:
  unsigned long handle_ = 0;
  bool started_ = false;
};

// Panics: an unrecoverable fault. The handler (installed at start-up) records and
// reports it; then the process aborts. A second panic while one is being handled
// aborts at once, so the handler is never re-entered.
using PanicHandler = void (*)(const std::string& message);
void set_panic_handler(PanicHandler handler);
[[noreturn]] void panic(const std::string& message);

}  // namespace kavio
