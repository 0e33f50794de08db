/*
 * Turns a topic into a file name and appends time-stamped lines to that file. Both ways of
 * writing, append_log_line and KeptTopicLog::write, go through write_log_line, which applies the
 * size limit and creates the folder, and differ only in the append step they hand to it.
 */
#include "lib/topic_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "platform/fd.hpp"

namespace kavio {

std::filesystem::path topic_log_path(const std::filesystem::path& folder, std::string_view topic) {
  std::string name;
  // Each Unicode character maps to one output character, so walk whole sequences.
  for (size_t i = 0; i < topic.size();) {
    auto c = static_cast<unsigned char>(topic[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Slashes and dots become dashes too, so a topic cannot lead out of the folder. Different
    // topics can share a file: "a b" and "a-b" both give a-b.log.
    bool keep = len == 1 && (std::isalnum(c) || c == '_') && c < 0x80;
    name += keep ? static_cast<char>(c) : '-';
    i += len;
  }
  return folder / (name + ".log");
}

std::filesystem::path topic_log_file_path(std::string_view topic) {
  return topic_log_path(logs_dir(), topic);
}

std::optional<std::string> topic_log_tail(std::string_view topic, std::uint64_t bytes) {
  return read_file_tail(topic_log_file_path(topic), bytes);
}

std::string format_log_line(std::int64_t epoch_seconds, std::string_view text) {
  std::string line = "[" + utc_stamp(epoch_seconds) + "] ";
  for (char c : text) {
    // Keeps each record on one line of the file, whatever line feeds the text holds.
    if (c == '\n') line += " \xE2\x8F\x8E ";
    else line += c;
  }
  line += '\n';
  return line;
}

namespace {

// The size rule, then the line through `append(path, state, line)`.
template <class Append>
void write_log_line(const std::filesystem::path& folder, std::string_view topic, std::string_view text,
                    Append&& append) {
  const std::string path = topic_log_path(folder, topic).string();
  auto seen = file_state(path);
  // The size is checked before the append, so a file can pass the limit by its last line and is
  // deleted at the next one. Clearing `seen` makes the steps below treat the file as not there.
  if (seen && seen->size > kTopicLogMaxBytes) {
    ::unlink(path.c_str());
    seen.reset();
  }
  // A file that is there has its folder.
  if (!seen) {
    // The error is not looked at: without a folder the append fails and the line is dropped.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  }
  // A line that cannot be written (also: no regular file at that name) is dropped.
  (void)append(path, seen, format_log_line(wall_clock_secs(), text));
}

}  // namespace

void append_log_line(const std::filesystem::path& folder, std::string_view topic,
                     std::string_view text) {
  // The file state is ignored here, as this way keeps no file open between calls.
  write_log_line(folder, topic, text, [](const std::string& path, const auto&, const std::string& line) {
    return append_record(path, line, 0666);
  });
}

void KeptTopicLog::write(std::string_view text) {
  write_log_line(logs_dir(), topic_, text,
                 [this](const std::string& path, const std::optional<FileState>& seen, const std::string& line) {
                   return file_.append(path, seen, line, 0666);
                 });
}

void topic_log(std::string_view topic, std::string_view text) {
  append_log_line(logs_dir(), topic, text);
}

void topic_log_section(std::string_view topic, std::string_view title) {
  topic_log(topic, "===== " + std::string(title) + " =====");
}

}  // namespace kavio
