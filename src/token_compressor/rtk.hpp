#pragma once
// The token compressor rtk: installed into ~/.kavio/tools/rtk from a verified
// release archive, linked into ~/.kavio/shims, switched on and off as a
// PreToolUse hook in Claude Code's settings file (nothing else of that file
// changes), its savings read from its own statistics, and a demonstration over
// two built-in sample logs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavio {

inline constexpr std::string_view kRtkVersion = "0.43.0";
inline constexpr std::string_view kRtkProgressEvent = "kavio:rtk_progress";

std::filesystem::path rtk_tools_dir();  // <home>/.kavio/tools/rtk
std::filesystem::path rtk_bin_path();   // <tools>/rtk
std::filesystem::path rtk_shims_dir();  // <home>/.kavio/shims
// settings.json.kavio-bak beside the settings file.
std::filesystem::path claude_settings_backup_path();

// The tool's standard output (invalid UTF-8 replaced), whatever its exit status.
std::expected<std::string, std::string> run_rtk(const std::vector<std::string>& args);
std::expected<void, std::string> ensure_rtk_on_path();
bool find_rtk_on_path();
bool is_rtk_hook_command(std::string_view command);
bool rtk_hook_installed();
// Adds or removes the hook; the message for the page.
std::expected<std::string, std::string> set_rtk_hook(bool enabled);

struct RtkSource {
  std::string label;  // "镜像", "备用源"
  std::string base;   // the archive is <base>/<archive_name>
};
struct RtkDownloadPlan {
  std::vector<RtkSource> sources;
  std::string archive_name;
  std::string sha256;  // of the archive; empty: the size alone is checked
  std::uint64_t min_bytes = 100001;
};
// The maker's mirror, then the tool's own release downloads, for this machine.
RtkDownloadPlan rtk_download_plan();
using RtkProgress = std::function<void(const std::string& line)>;
std::expected<std::string, std::string> download_and_install_rtk(const RtkProgress& progress);
std::expected<std::string, std::string> download_and_install_rtk(const RtkProgress& progress,
                                                                 const RtkDownloadPlan& plan);

struct GainCmd {
  std::string command;
  std::uint64_t count = 0, saved = 0;
  double pct = 0;
};
struct GainDay {
  std::string date;
  std::uint64_t commands = 0, before = 0, after = 0, saved = 0;
  double pct = 0;
};
// "12.5K" -> 12500; nothing when the number cannot be read.
std::optional<std::uint64_t> parse_token_count(std::string_view text);
std::vector<GainCmd> parse_rtk_top_commands(std::string_view text);
std::optional<GainDay> parse_rtk_gain_day(const nlohmann::json& row);
std::uint64_t estimate_tokens(std::string_view text);

// The results of runtime.rtk.inspect, runtime.rtk.demo, runtime.rtk.uninstall.
nlohmann::ordered_json rtk_status();
nlohmann::ordered_json rtk_demo();
std::expected<std::string, std::string> uninstall_rtk();

}  // namespace kavio
