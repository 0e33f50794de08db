/*
 * Holds at most one remote assist session for the whole process and reports on it, ends it or
 * opens its log folder. place_assist_session fills the slot; the snapshot and stop functions read
 * or empty it, under the same mutex. A snapshot also cleans up: it drops a session whose agent has
 * ended and kills one whose time is up, so expiry takes effect when somebody asks for the status.
 */
#include <fmt/format.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/remote_assist.hpp"
#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/opener.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

// The mutex guards the session, so it must be held for every access to it.
struct AssistSlot {
  std::mutex mutex;
  std::optional<AssistSession> session;
};

AssistSlot& assist_slot() {
  static AssistSlot slot;
  return slot;
}

std::uint64_t now_secs() {
  const std::time_t t = std::time(nullptr);
  // The clock call returns -1 on failure; 0 is used then, as the cast would make it a huge time.
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

}  // namespace

// Absent values are written as null, so the keys are the same whether or not a session runs.
ordered_json assist_status_json(const AssistStatus& s) {
  ordered_json out = ordered_json::object();
  out["running"] = s.running;
  out["device_id"] = s.device_id ? ordered_json(*s.device_id) : ordered_json(nullptr);
  out["remaining_secs"] = s.remaining_secs ? ordered_json(*s.remaining_secs) : ordered_json(nullptr);
  out["audit_log"] = s.audit_log;
  out["supported"] = s.supported;
  return out;
}

fs::path remote_assist_audit_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "vantor" / "sessions";
}

AssistStatus remote_assist_snapshot() {
  auto& slot = assist_slot();
  std::lock_guard lock(slot.mutex);
  AssistStatus status;
  status.audit_log = utf8_lossy(remote_assist_audit_dir().string());
  if (!slot.session) return status;
  AssistSession& s = *slot.session;
  if (s.agent.try_wait()) {
    slot.session.reset();  // the agent has ended: so has the session
    return status;
  }
  const std::uint64_t now = now_secs();
  // If the clock was set back, elapsed is 0 instead of wrapping round: started at 1000, now 1060
  // gives 60, now 990 gives 0.
  const std::uint64_t elapsed = now > s.started_at ? now - s.started_at : 0;
  if (elapsed < kAssistSessionSecs) {
    status.running = true;
    status.device_id = s.device_id;
    status.remaining_secs = kAssistSessionSecs - elapsed;
    return status;
  }
  // The session leaves the slot before the kill, and the wait afterwards collects the ended
  // process so that it does not linger as a zombie.
  AssistSession expired = std::move(*slot.session);
  slot.session.reset();
  (void)expired.agent.kill(SIGKILL);
  (void)expired.agent.wait();
  return status;
}

std::expected<void, std::string> stop_remote_assist() {
  auto& slot = assist_slot();
  std::lock_guard lock(slot.mutex);
  std::optional<AssistSession> taken = std::move(slot.session);
  // Needed after the move: a moved-from optional still counts as holding a value, and the slot
  // would look occupied.
  slot.session.reset();
  if (!taken) return {};
  if (!taken->agent.kill(SIGKILL)) return std::unexpected(fmt::format("停止协助失败: {}", std::strerror(errno)));
  (void)taken->agent.wait();
  return {};
}

std::expected<AssistStatus, std::string> remote_assist_unsupported() {
  return std::unexpected(std::string(kRemoteAssistUnsupported));
}

std::expected<void, std::string> remote_assist_open_audit() {
  const fs::path dir = remote_assist_audit_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);  // already there, or not creatable: the opener says
  if (auto opened = open_with_default_app(dir.string()); !opened)
    return std::unexpected(fmt::format("打开目录失败: {}", opened.error()));
  return {};
}

namespace detail {
void place_assist_session(AssistSession session) {
  auto& slot = assist_slot();
  std::lock_guard lock(slot.mutex);
  slot.session = std::move(session);
}
}  // namespace detail

}  // namespace kavio
