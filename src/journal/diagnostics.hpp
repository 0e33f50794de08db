#pragma once
// What the support bundle needs from the diagnostics side: masking personal data
// in a text and the tails of the log files. Kept in one place so that every
// caller masks the same way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// The user's name (USERNAME, else USER; two characters or more, any letter case)
// becomes "用户", e-mail addresses "***@***" and key-like tokens "***".
std::string redact_text(std::string_view text);

struct LogFileTail {
  std::string module;  // file name without ".log"
  std::string tail;    // its last bytes as text
};
// Every "*.log" file of the logs folder, newest modification first; an
// unreadable folder gives an empty list.
std::vector<LogFileTail> recent_log_files(std::uint64_t tail_bytes);

}  // namespace kavio
