#include "journal/diagnostics.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "lib/home.hpp"
#include "lib/redact.hpp"
#include "lib/text.hpp"

namespace kavio {
namespace fs = std::filesystem;

std::vector<LogFileTail> recent_log_files(std::uint64_t tail_bytes) {
  struct Found {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(logs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->path().extension() != ".log" || !it->is_regular_file(e2)) continue;
    auto mtime = it->last_write_time(e2);
    if (e2) continue;
    found.push_back({it->path(), mtime});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
  std::vector<LogFileTail> out;
  for (const auto& f : found) {
    out.push_back({f.path.stem().string(), read_file_tail(f.path, tail_bytes).value_or("")});
  }
  return out;
}

}  // namespace kavio
