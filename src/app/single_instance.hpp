#pragma once
// One desktop application per home. The first start takes the home's
// instance lock (platform/instance_lock.hpp) for the rest of its life; a later
// start on the same home asks it to show its main window and ends, having
// started nothing: no window, no tray, no scheduler, no session file, no crash
// record. The mini-app checks (--miniapp-spike, --miniapp-open), which open
// one window of their own and touch neither the session nor the tray, run
// beside the application; so do the modes without a window (actions, the MCP
// server, the self-tests), which never reach the desktop start.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/weak_app_handle.hpp"

namespace kavio {

// What a later start asks of the application that holds the home.
inline constexpr const char* kShowRequest = "show";
inline constexpr const char* kShownAnswer = "shown";

// Whether a desktop start with these arguments keeps to one per home.
bool keeps_to_one_per_home(const std::vector<std::string>& args);

// Takes the lock of `folder` (the Kavio home) for this process, or hands over
// to the application that holds it. Nothing: this process is the application
// (holding the lock, or, when the lock cannot be taken at all, without it).
// Otherwise the status to end with: 0 once the running application has shown
// its window; 1 when it held the lock without answering for `wait` (a start
// that finds the lock free meanwhile, its holder gone, becomes the application).
std::optional<int> take_home_or_hand_over(const std::filesystem::path& folder, std::chrono::milliseconds wait);

// From now on the application answers later starts by showing its main
// window. Nothing when this process holds no lock.
void answer_later_starts(const WeakAppHandle& app);

}  // namespace kavio
