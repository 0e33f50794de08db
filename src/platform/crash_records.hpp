#pragma once
// The system's own records of crashed programs: the files of a crash folder
// (/var/crash) and the core dumps that systemd-coredump keeps (coredumpctl).
// Only names and times are read; no record is opened.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavio {

struct SystemCrashRecord {
  std::string name;             // file name, or "<program>-<pid>.core" for a dump
  std::int64_t modified_secs;   // Unix seconds
};

// The entries directly inside `folder` (subfolders not entered; unreadable
// entries skipped); empty when it cannot be listed.
std::vector<SystemCrashRecord> crash_folder_records(const std::filesystem::path& folder);
// The dumps coredumpctl lists; empty when it is missing or fails.
std::vector<SystemCrashRecord> coredump_records();

}  // namespace kavio
