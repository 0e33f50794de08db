#pragma once
// Topic logs: one file per topic in the logs folder, one time-stamped line per
// call. Logging never fails towards its caller: a line that cannot be written is
// dropped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace kavio {

inline constexpr std::uint64_t kTopicLogMaxBytes = 262144;

void topic_log(std::string_view topic, std::string_view text);
// "===== {title} =====" as one line of the topic.
void topic_log_section(std::string_view topic, std::string_view title);
void append_log_line(const std::filesystem::path& folder, std::string_view topic,
                     std::string_view text);

// A topic log that keeps its file open between lines, for a topic written on
// every action run: the same file, lines and size rule as topic_log (a file
// over the limit is still deleted before the next line, and the line goes to
// a new file), at the cost of one stat and one write per line.
class KeptTopicLog {
 public:
  explicit KeptTopicLog(std::string topic) : topic_(std::move(topic)) {}
  void write(std::string_view text);

 private:
  std::string topic_;
  KeptAppendFile file_;
};

std::filesystem::path topic_log_path(const std::filesystem::path& folder, std::string_view topic);
std::filesystem::path topic_log_file_path(std::string_view topic);
std::optional<std::string> topic_log_tail(std::string_view topic, std::uint64_t bytes);

// One log line as written: "[stamp] text\n" with line feeds shown as " ⏎ ".
std::string format_log_line(std::int64_t epoch_seconds, std::string_view text);

}  // namespace kavio
