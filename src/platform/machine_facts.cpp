/*
 * Reads os-release and cpuinfo as plain text and asks the kernel for volume space and CPU
 * affinity. Both text parsers walk their input through one line loop whose callback returns false
 * to stop, so one can keep the last match and the other the first. A failed read or system call
 * comes back as an empty optional, without the reason.
 */
#include "platform/machine_facts.hpp"

#include <sched.h>
#include <sys/statvfs.h>

#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls `each(line)` for every line of the text until it returns false.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  std::size_t pos = 0;
  // Text ending in a newline yields one last empty line ("a\n" gives "a", then ""), which the
  // callbacks must tolerate; pos then passes the size and the loop ends.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (!each(text.substr(pos, end - pos))) return;
    pos = end + 1;
  }
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    line = trim_blanks(line);
    // The length test comes first because it keeps line[key.size()] in range. The '=' test stops
    // the key VERSION from matching a VERSION_ID line.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') return true;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    found = std::string(value);
    return true;
  });
  return found;
}

std::optional<std::string> os_version_id() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_file(path)) return os_release_value(*text, "VERSION_ID");
  }
  return std::nullopt;
}

std::optional<std::string> parse_cpuinfo_model(std::string_view cpuinfo) {
  std::optional<std::string> model;
  for_each_line(cpuinfo, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trim_blanks(line.substr(0, colon)) != "model name") return true;
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (value.empty()) return true;
    model = std::string(value);
    return false;
  });
  return model;
}

std::optional<std::string> cpu_model_name(const std::filesystem::path& cpuinfo) {
  auto text = read_file(cpuinfo);
  if (!text) return std::nullopt;
  return parse_cpuinfo_model(*text);
}

std::optional<VolumeSpace> volume_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // Widened before multiplying, so a narrower block count cannot overflow: 1000 blocks of 4096
  // bytes give 4096000.
  return VolumeSpace{static_cast<std::uint64_t>(st.f_blocks) * unit, static_cast<std::uint64_t>(st.f_bavail) * unit};
}

std::optional<unsigned> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<unsigned>(count);
}

}  // namespace kavio
