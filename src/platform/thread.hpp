#pragma once
// Threads with a chosen stack size. Every thread the system starts goes through
// here, so an escaping exception always reaches the panic hook instead of
// silently ending the process with std::terminate's default message.
#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace kavio {

inline constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;
inline constexpr std::size_t kLargeThreadStack = 8 * 1024 * 1024;

// A thread that nobody joins.
void spawn_detached_thread(std::string name, std::function<void()> body,
                           std::size_t stack_bytes = kDefaultThreadStack);

// A thread that its owner joins (or that joins itself when the handle is
// dropped). Joined from the thread itself (its owner dropped by a job it ran),
// it is detached instead: the caller must then not touch what the thread
// still uses.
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
// reports it; then the process aborts. A panic raised while the same thread is in
// the handler aborts at once, so the handler is never re-entered; a panic on
// another thread meanwhile waits for the first one to finish and abort.
struct PanicInfo {
  std::string payload;                           // the fault's text; may be empty
  std::optional<std::source_location> location;  // where panic() was called, when known
};
using PanicHandler = void (*)(const PanicInfo& info);
void set_panic_handler(PanicHandler handler);
// Escaping exceptions have no useful location: their callers pass std::nullopt.
[[noreturn]] void panic(const std::string& payload,
                        std::optional<std::source_location> where = std::source_location::current());

}  // namespace kavio
