/*
 * Turns two sources, a folder listing and the JSON that coredumpctl prints, into the same kind of
 * record. Neither function reports an error, so a caller cannot tell a failed lookup from one that
 * found no crashes.
 */
#include "platform/crash_records.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/json_reader.hpp"
#include "platform/process.hpp"

namespace kavio {

namespace fs = std::filesystem;

std::vector<SystemCrashRecord> crash_folder_records(const fs::path& folder) {
  std::vector<SystemCrashRecord> out;
  std::error_code ec;
  // A failed open or step sets ec and ends the loop; records gathered before a failed step are
  // still returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;  // follows links
    out.push_back({it->path().filename().string(), static_cast<std::int64_t>(st.st_mtime)});
  }
  return out;
}

std::vector<SystemCrashRecord> coredump_records() {
  std::vector<SystemCrashRecord> out;
  if (!find_in_path("coredumpctl", std::getenv("PATH") ? std::getenv("PATH") : "")) return out;
  Command cmd("coredumpctl", {"list", "--no-pager", "--json=short", "--since=-4d"});
  cmd.stderr_mode(Stdio::Null);
  auto r = run_captured(std::move(cmd), std::chrono::seconds(8));
  if (!r || r->exit_code != 0) return out;
  auto parsed = parse_json(r->out);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& d : *parsed) {
    // Each key is checked before it is read: operator[] on a const JSON object requires the key to
    // exist.
    if (!d.is_object() || !d.contains("time") || !d["time"].is_number()) continue;
    std::string exe = d.contains("exe") && d["exe"].is_string() ? d["exe"].get<std::string>() : "";
    std::string program = fs::path(exe).filename().string();
    std::int64_t pid = d.contains("pid") && d["pid"].is_number() ? d["pid"].get<std::int64_t>() : 0;
    // "/usr/bin/foo" with pid 42 gives "foo-42.core"; without an exe it is "42.core".
    std::string name = program.empty() ? fmt::format("{}.core", pid) : fmt::format("{}-{}.core", program, pid);
    // Microseconds become whole seconds: 1700000000123456 gives 1700000000.
    out.push_back({name, d["time"].get<std::int64_t>() / 1000000});
  }
  return out;
}

}  // namespace kavio
