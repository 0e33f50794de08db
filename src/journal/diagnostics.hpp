#pragma once
// What the support bundle needs from the diagnostics side: masking personal data
// in a text and the tails of the log files. Kept in one place so that every
// caller masks the same way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/redact.hpp"  // redact_text

namespace kavio {


struct LogFileTail {
  std::string module;  // file name without ".log"
  std::string tail;    // its last bytes as text
};
// Every "*.log" file of the logs folder, newest modification first; an
// unreadable folder gives an empty list.
std::vector<LogFileTail> recent_log_files(std::uint64_t tail_bytes);

}  // namespace kavio
