#pragma once
// The update check, the health file of failed self-updates and the marker an
// applied update leaves beside the executable.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace kavio {

// The maker's product page: where the user fetches a new version by hand.
inline constexpr std::string_view kProductPageUrl = "https://www.zeplon.cn/kavio/";

// Where the newest version is published, asked in this order.
inline constexpr std::string_view kVersionSourceUrls[] = {
    "https://zeplon.cn/kavio/version.json",
    "https://www.zeplon.cn/kavio/version.json",
    "https://www.kavio.ai/version.json",
};

inline constexpr std::string_view kUpdateHealthFileName = ".kavio-update-health.json";
inline constexpr std::string_view kUpdateMarkerName = ".kavio-updated";
inline constexpr std::string_view kReinstallRefusal = "当前平台请到下载页手动获取新版";

struct VersionNote {
  std::string version;
  std::string date;
  std::string notes;
};

struct UpdateInfo {
  std::string current;
  std::string latest;
  bool has_update = false;
  std::string notes;
  std::string download_url;
  std::vector<VersionNote> history;
  std::uint32_t failed_attempts = 0;
  std::string fail_reason;
  std::string installer_url;
  // Whether a version source answered with a document: without one the
  // other members are the defaults (the running version as the latest), which
  // say nothing about whether a newer one exists.
  bool checked = false;
};
ordered_json update_info_to_json(const UpdateInfo& info);

// The folder of the running executable; nothing when the system cannot say.
std::optional<std::filesystem::path> executable_dir();

// The update check of the running program: the version sources in order, the
// first that answers with JSON wins; the health file beside the executable.
// All sources together get a few seconds: a machine without network has its
// answer (the defaults, with `checked` false) within them.
UpdateInfo fetch_update_info();
// The same for a given current version, sources and executable folder.
UpdateInfo fetch_update_info_from(std::string_view current, const std::vector<std::string>& sources,
                                  const std::optional<std::filesystem::path>& exe_dir);
// The fields a version document gives, on top of the defaults for `current`.
UpdateInfo update_info_from_document(std::string_view current, const json& document);

// Counts one failed self-update to `target` in the health file beside the
// running executable and logs it to the topic "update". Never fails.
void record_update_failure(std::string_view target, std::string_view reason);
void record_update_failure_in(const std::optional<std::filesystem::path>& exe_dir, std::string_view target,
                              std::string_view reason);

// True exactly once after an applied update: consumes the marker and clears
// the health file and the other platform's leftovers.
bool take_update_flag();
bool take_update_flag_in(const std::optional<std::filesystem::path>& exe_dir);

}  // namespace kavio
