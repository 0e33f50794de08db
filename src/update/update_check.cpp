#include "update/update_check.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "lib/curl.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"
#include "update/version.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// The longest the whole check may take, whichever sources it asks.
constexpr std::chrono::seconds kUpdateCheckBudget{5};

std::string text_member(const json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

UpdateInfo defaults_for(std::string_view current) {
  UpdateInfo info;
  info.current = std::string(current);
  info.latest = std::string(current);
  info.download_url = std::string(kProductPageUrl);
  info.installer_url = std::string(kProductPageUrl);
  return info;
}

std::optional<json> read_health(const fs::path& dir) {
  auto text = read_file(dir / kUpdateHealthFileName);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  return *doc;
}

// "failed" when it is a non-negative integer, cut to its low 32 bits.
std::optional<std::uint64_t> failed_count(const json& health) {
  if (!health.is_object()) return std::nullopt;
  auto it = health.find("failed");
  if (it == health.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

bool health_targets(const json& health, std::string_view target) {
  if (!health.is_object()) return false;
  auto it = health.find("target");
  return it != health.end() && it->is_string() && it->get<std::string>() == target;
}

}  // namespace

ordered_json update_info_to_json(const UpdateInfo& info) {
  ordered_json history = ordered_json::array();
  for (const auto& note : info.history) {
    ordered_json n = ordered_json::object();
    n["version"] = note.version;
    n["date"] = note.date;
    n["notes"] = note.notes;
    history.push_back(std::move(n));
  }
  ordered_json out = ordered_json::object();
  out["current"] = info.current;
  out["latest"] = info.latest;
  out["has_update"] = info.has_update;
  out["notes"] = info.notes;
  out["download_url"] = info.download_url;
  out["history"] = std::move(history);
  out["failed_attempts"] = info.failed_attempts;
  out["fail_reason"] = info.fail_reason;
  out["installer_url"] = info.installer_url;
  out["checked"] = info.checked;
  return out;
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

UpdateInfo update_info_from_document(std::string_view current, const json& document) {
  UpdateInfo info = defaults_for(current);
  if (document.is_object()) {
    info.latest = text_member(document, "version", info.latest);
    info.notes = text_member(document, "notes");
    info.download_url = text_member(document, "download_url", info.download_url);
    if (auto it = document.find("history"); it != document.end() && it->is_array()) {
      for (const json& element : *it) {
        if (!element.is_object()) continue;
        VersionNote note{text_member(element, "version"), text_member(element, "date"), text_member(element, "notes")};
        if (note.version.empty()) continue;
        info.history.push_back(std::move(note));
      }
    }
  }
  info.has_update = compare_versions(info.latest, info.current);
  info.checked = true;
  return info;
}

UpdateInfo fetch_update_info_from(std::string_view current, const std::vector<std::string>& sources,
                                  const std::optional<fs::path>& exe_dir) {
  // The sources share one time budget: without network the check gives up
  // within seconds however many sources there are.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kUpdateCheckBudget;
  for (const std::string& url : sources) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    if (left < 1) break;
    auto out = run_curl({"-sL", "-m", std::to_string(std::min<long long>(left, 6)), "--connect-timeout",
                         std::string(kShortConnectTimeout), url});
    if (!out) continue;
    auto document = parse_json(*out);
    if (!document) continue;
    UpdateInfo info = update_info_from_document(current, *document);
    if (exe_dir) {
      if (auto health = read_health(*exe_dir); health && health_targets(*health, info.latest)) {
        info.failed_attempts = static_cast<std::uint32_t>(failed_count(*health).value_or(0) & 0xFFFFFFFFull);
        info.fail_reason = text_member(*health, "reason");
      }
    }
    return info;
  }
  return defaults_for(current);
}

UpdateInfo fetch_update_info() {
  std::vector<std::string> sources(std::begin(kVersionSourceUrls), std::end(kVersionSourceUrls));
  return fetch_update_info_from(running_version(), sources, executable_dir());
}

void record_update_failure_in(const std::optional<fs::path>& exe_dir, std::string_view target,
                              std::string_view reason) {
  if (!exe_dir) return;
  std::uint64_t count = 1;
  if (auto health = read_health(*exe_dir); health && health_targets(*health, target)) {
    if (auto failed = failed_count(*health)) count = *failed + 1;
  }
  ordered_json record = ordered_json::object();
  record["failed"] = count;
  record["reason"] = std::string(reason);
  record["target"] = std::string(target);
  (void)write_file_atomic(*exe_dir / kUpdateHealthFileName, record.dump());
  topic_log("update", fmt::format("自动升级到 {} 失败第 {} 次：{}", target, count, reason));
}

void record_update_failure(std::string_view target, std::string_view reason) {
  record_update_failure_in(executable_dir(), target, reason);
}

bool take_update_flag_in(const std::optional<fs::path>& exe_dir) {
  if (!exe_dir) return false;
  std::error_code ec;
  if (!fs::exists(*exe_dir / kUpdateMarkerName, ec)) return false;
  fs::remove(*exe_dir / kUpdateMarkerName, ec);
  fs::remove(*exe_dir / kUpdateHealthFileName, ec);
  for (const char* leftover : {".kavio-update.bat", ".kavio-update.log", ".Kavio.new.exe", ".Kavio.new.json",
                               ".Kavio.apply.exe", ".Kavio.bak.exe", ".Kavio.dl.tmp"}) {
    fs::remove(*exe_dir / leftover, ec);
  }
  return true;
}

bool take_update_flag() { return take_update_flag_in(executable_dir()); }

}  // namespace kavio
