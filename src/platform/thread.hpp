#pragma once
// Threads with a chosen stack size. Every thread the system starts goes through
// here, so an escaping exception always reaches the panic hook instead of
// silently ending the process with std::terminate's default message.
//
// Every thread has an owner that joins it: a JoinableThread's owner, or, for
// a background thread that nobody waits for, the process itself, which joins
// those still running with end_background_threads before it checks for leaks
// and ends. That check finds each thread's stack and thread-local memory by
// the thread's system id, and those ids are reused quickly (a busy test run
// goes through all of them in seconds): a thread still running or ending then
// can be taken for an old one with the same id, and what only it holds (the
// record of its thread-local destructors, its frames' heap blocks) is reported
// as leaked. So nothing but the main thread runs when the check does.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace kavio {

inline constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;
inline constexpr std::size_t kLargeThreadStack = 8 * 1024 * 1024;

// A background thread: nobody waits for it; the process owns it and joins it
// once its body has returned (end_background_threads, or a later start).
void spawn_detached_thread(std::string name, std::function<void()> body,
                           std::size_t stack_bytes = kDefaultThreadStack);

// For the end of a process that checks for leaks (a test binary): from now
// on background_threads_ending() is true and every hook given to
// at_background_threads_ending runs once, so that idle and sleeping threads
// end; then waits up to `limit` for every background thread to end and joins
// each. The names of those still running after the limit (a reaper whose
// child still runs, an action that is stuck); empty when all ended.
std::vector<std::string> end_background_threads(std::chrono::milliseconds limit);
bool background_threads_ending();
// Runs when background threads are asked to end (at once, when they already
// are): it wakes the caller's idle threads, which then see
// background_threads_ending() and return.
void at_background_threads_ending(std::function<void()> hook);
// Sleeps for `duration`, or less when background threads are asked to end;
// false then: a loop of a background thread ends.
bool sleep_unless_ending(std::chrono::milliseconds duration);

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
