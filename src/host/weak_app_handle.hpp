#pragma once
// The application handle as the desktop's own handlers keep it. The desktop
// holds its handlers, so a handler holding an AppHandle (and with it the
// desktop) would keep both alive for good. A handler takes a full handle for
// the length of one call, and gets none once the desktop is going away (its
// last queued jobs may still call in then).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"

namespace kavio {

class WeakAppHandle {
 public:
  WeakAppHandle(const std::shared_ptr<Desktop>& desktop, std::vector<std::string> args)
      : desktop_(desktop), args_(std::move(args)) {}

  std::optional<AppHandle> lock() const {
    auto desktop = desktop_.lock();
    if (!desktop) return std::nullopt;
    return AppHandle(std::move(desktop), args_);
  }

 private:
  std::weak_ptr<Desktop> desktop_;
  std::vector<std::string> args_;
};

// The command handler the desktop gets: guard_host_commands with the handle
// held weakly. A command that arrives while the desktop is going away is
// refused.
CommandHandler host_command_handler(WeakAppHandle app);

}  // namespace kavio
