#pragma once
// Internals shared by the crash-record files of this module.
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/version.hpp"

namespace kavio::crashlog_detail {

// The running version, stamped into session files and crash records.
inline constexpr const char* kVersion = kAppVersion;
inline constexpr const char* kSessionFile = ".session.json";
inline constexpr const char* kHistoryFile = ".crash-history.json";

enum class HistoryLock {
  Wait,     // ordinary callers queue behind each other
  Bounded,  // the panic hook: a thread that died holding the lock must not hang it
};
void append_crash_history(const std::filesystem::path& logs, const std::string& kind,
                          const std::string& summary, const nlohmann::json& extra, HistoryLock lock);
// The detail as a record keeps it: at most 1200 characters, then "…".
std::string cut_detail(const std::string& detail);

}  // namespace kavio::crashlog_detail
