#pragma once
// Self-update: the package is fetched, unpacked and checked beside the
// running executable, then a swap script started beside it waits for the
// program to end, puts the new executable in the old one's place, marks the
// update and starts the new version.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_check.hpp"

namespace kavio {

// Where the package is published, tried in this order.
inline constexpr std::string_view kPackageSourceUrls[] = {
    "https://kavio-update.oss.zeplon.cn/kavio/Kavio-Mac.zip",
    "https://www.zeplon.cn/download/Kavio-Mac.zip",
    "https://zeplon.cn/download/Kavio-Mac.zip",
    "https://www.kavio.ai/download/Kavio-Mac.zip",
};
inline constexpr std::string_view kPackageFileName = "Kavio-Mac.zip";
// The executable's name inside a package.
inline constexpr std::string_view kExecutableName = "kavio-mini";
inline constexpr std::string_view kSwapScriptName = ".kavio-update-mac.sh";
inline constexpr std::string_view kSwapLogName = ".kavio-update-mac.log";
inline constexpr std::string_view kPreviousAppName = ".Kavio.previous.app";
inline constexpr std::string_view kUpdateProgressEvent = "kavio:update_progress";
inline constexpr std::string_view kSelfUpdateBusyText = "已有一次升级正在进行，请等它结束后再试";
// Expected package size when the server names none.
inline constexpr std::uint64_t kFallbackPackageBytes = 30'000'000;

// The application a self-update replaces: the installed executable (on this
// platform the executable is the whole application), its folder, and the
// process the swap script waits for.
struct UpdateTarget {
  std::filesystem::path app;
  std::filesystem::path parent;
  pid_t pid = 0;
};
// The running program as the target.
std::expected<UpdateTarget, std::string> current_app_bundle();

struct SelfUpdateRun {
  std::string current_version;
  std::vector<std::string> package_sources;
  std::function<UpdateInfo()> check;
  std::function<std::expected<UpdateTarget, std::string>()> locate;
  std::function<void(std::string_view target, std::string_view reason)> record_failure;
  std::function<void(std::string_view phase, int percent)> progress;
};
// The running program's run: its version, the published sources, the real
// update check, the health file beside it, progress to every window.
SelfUpdateRun running_self_update();

// Everything up to the start of the swap script. A second run for the same
// application while one is under way in this process is refused with
// kSelfUpdateBusyText (not counted as a failure); after a successful run every
// later one is refused, since the process is about to end and its staged
// package must stay where the swap script looks for it.
std::expected<void, std::string> apply_update(const SelfUpdateRun& run);

// The path as one shell word in single quotes.
std::string shell_single_quote(const std::filesystem::path& path);

struct SwapScriptPaths {
  pid_t pid = 0;
  std::filesystem::path app, fresh, backup, root, log;
};
std::string swap_script_text(const SwapScriptPaths& paths);

// Whether a file is an executable of this system for this machine: a regular
// file (not a link) with its owner's execute bit, an ELF image of this
// program's class and machine.
bool is_system_executable(const std::filesystem::path& file);

// Sleeps, marks the clean exit and ends the process with status 0.
[[noreturn]] void exit_after_delay(std::chrono::milliseconds delay);

}  // namespace kavio
