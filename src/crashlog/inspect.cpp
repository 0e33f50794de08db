#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "crashlog/crashlog.hpp"
#include "crashlog/detail.hpp"
#include "lib/home.hpp"
#include "lib/redact.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace fs = std::filesystem;
using namespace crashlog_detail;

namespace {

constexpr std::size_t kInspectEvents = 20;
constexpr std::uint64_t kInspectTailBytes = 8192;

// A link in the probe's place is taken out, never written through.
bool write_probe(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  if (fd < 0) return false;
  bool ok = write_all(fd, "1").has_value();
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Whether crash records can land at all: the folder exists (or can be made) and
// takes a new file.
std::vector<std::string> probe_logs_folder(const fs::path& logs) {
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return {"日志目录建不起来（~/.kavio/logs）"};
  fs::path probe = logs / ".write-probe";
  bool ok = write_probe(probe);
  if (ok) fs::remove(probe, ec);
  if (!ok) return {"日志目录写不进去（磁盘满或权限不足）"};
  return {};
}

}  // namespace

json inspect_crash_records(const fs::path& logs) {
  auto records = read_crash_history(logs);
  std::size_t crashes = count_events_of_kind(records, "panic") + count_events_of_kind(records, "ui_crash");
  std::size_t unclean = count_events_of_kind(records, "unclean_exit");
  // Records are redacted when written; those an older version wrote are
  // redacted on the way out, since every action surface (MCP included) reads this.
  json events = json::array();
  for (auto it = records.rbegin(); it != records.rend() && events.size() < kInspectEvents; ++it) {
    json event = *it;
    if (event.is_object()) {
      for (auto& [name, value] : event.items()) {
        if (value.is_string()) value = redact_text(value.get_ref<const std::string&>());
      }
    }
    events.push_back(std::move(event));
  }
  json current = nullptr;
  if (auto session = read_json_file(logs / kSessionFile)) current = std::move(*session);
  auto blockers = probe_logs_folder(logs);
  json out = json::object();
  out["blockers"] = blockers;
  out["crashes"] = crashes;
  out["current_session"] = std::move(current);
  out["events"] = std::move(events);
  out["log_tail"] = redact_text(crash_log_tail(logs, kInspectTailBytes).value_or(""));
  out["ready"] = blockers.empty();
  out["unclean_exits"] = unclean;
  out["version"] = kVersion;
  return out;
}

void bind_crashlog_actions() {
  bind_action("runtime.crash.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    return inspect_crash_records(logs_dir());
  });
}

}  // namespace kavio
