#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "crashlog/detail.hpp"
#include "lib/home.hpp"
#include "lib/redact.hpp"
#include "lib/text.hpp"
#include "platform/hook_cell.hpp"

namespace kavio {
using namespace crashlog_detail;

namespace {

constexpr std::size_t kUploadDetailBytes = 2048;

// Read by the panic hook on any thread, set at start-up. Never destroyed: a
// panic may still come while the process exits.
HookCell<CrashReporter>& reporter_cell() {
  static auto* cell = new HookCell<CrashReporter>;
  return *cell;
}

// noexcept: anything thrown in here ends in std::terminate, whose handler calls
// panic() again on this thread, and that aborts at once.
void panic_hook(const PanicInfo& info) noexcept {
  std::string message = panic_message(info);
  CrashReporter reporter = crash_reporter();
  // What stays on this machine is redacted as every other crash record is: a
  // panic text may carry a key, a password in an address or the user's name.
  const std::string redacted = reporter.redact_text ? reporter.redact_text(message) : redact_text(message);
  append_crash_history(logs_dir(), "panic", "应用崩溃", json{{"detail", cut_detail(redacted)}},
                       HistoryLock::Bounded);
  if (reporter.record_error_event) reporter.record_error_event("panic", redacted);
  if (reporter.upload_bug_report) {
    reporter.upload_bug_report("panic", "应用崩溃", truncate_text(message, kUploadDetailBytes));
  }
  std::string line = "panic: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
  std::string payload = "std::terminate called without an active exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      payload = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      payload = "uncaught exception of unknown type";
    }
  }
  panic(payload, std::nullopt);
}

}  // namespace

void set_crash_reporter(CrashReporter reporter) { reporter_cell().set(std::move(reporter)); }

CrashReporter crash_reporter() { return reporter_cell().get(); }

std::string panic_message(const PanicInfo& info) {
  std::string message = "panicked";
  if (info.location) {
    message += fmt::format(" at {}:{}:{}", info.location->file_name(), info.location->line(),
                           info.location->column());
  }
  if (!info.payload.empty()) message += ":\n" + info.payload;
  return message;
}

void install_panic_hook() {
  set_panic_handler(&panic_hook);
  std::set_terminate(&on_terminate);
}

}  // namespace kavio
