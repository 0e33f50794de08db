#pragma once
// The application handle: the desktop layer and the process's arguments. It is
// cheap to copy, and threads that outlive a call keep their own copy.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop.hpp"

namespace kavio {

using json = nlohmann::json;

class AppHandle {
 public:
  AppHandle() = default;
  AppHandle(std::shared_ptr<Desktop> desktop, std::vector<std::string> args);

  Desktop& desktop() const { return *desktop_; }
  const std::vector<std::string>& args() const { return *args_; }
  bool has_switch(std::string_view name) const;
  std::optional<std::string> switch_value(std::string_view name) const;
  explicit operator bool() const { return desktop_ != nullptr; }

 private:
  std::shared_ptr<Desktop> desktop_;
  std::shared_ptr<const std::vector<std::string>> args_;
};

// The windows the capability covers ("main", "recharge"): the only ones that
// get the page bridge.
inline constexpr const char* kCapabilityWindows[] = {"main", "recharge"};
bool is_capability_window(std::string_view label);

// A switch matches when any argument (the program path included) equals it.
bool has_switch(const std::vector<std::string>& args, std::string_view name);
// The argument right after the first one equal to `name`; none when `name` is
// absent or last.
std::optional<std::string> switch_value(const std::vector<std::string>& args, std::string_view name);

// The running application, set by the desktop start-up (and by test harnesses),
// so that any module can broadcast without carrying the handle around.
void set_current_app(const AppHandle& app);
std::optional<AppHandle> current_app();

// Sends a named event with a JSON payload to every window of the running
// application; does nothing in a headless process.
void emit_event(const std::string& name, const json& payload);

// Opens a window. The page bridge (commands, events, channels) is given only to
// the application's own windows, whatever the caller asks for.
std::expected<void, std::string> open_app_window(const AppHandle& app, WindowSpec spec);

// Ends the process at once with the status, output flushed; used where the
// desktop process decides its own end (self-tests of the GUI, watchdogs).
[[noreturn]] void exit_process_now(int status);

}  // namespace kavio
