#include "agent/chat_inspect.hpp"

#include "platform/process_tree.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "agent/live_turns.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first white-space-separated word after the first `marker`.
std::string word_after(std::string_view line, std::string_view marker) {
  auto at = line.find(marker);
  if (at == std::string_view::npos) return {};
  auto rest = line.substr(at + marker.size());
  std::size_t b = 0;
  while (b < rest.size() && is_space(rest[b])) ++b;
  std::size_t e = b;
  while (e < rest.size() && !is_space(rest[e])) ++e;
  return std::string(rest.substr(b, e - b));
}

std::uint64_t secs_number(std::string word) {
  while (!word.empty() && word.back() == 's') word.pop_back();
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || p != word.data() + word.size() || word.empty()) return 0;
  return v;
}

std::int64_t int_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return static_cast<std::int64_t>(it->get<double>());
}

bool owner_alive(std::uint64_t pid) {
  if (pid == 0) return false;
  if (pid == static_cast<std::uint64_t>(::getpid())) return true;
  if (pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
  return process_exists(static_cast<pid_t>(pid));
}

}  // namespace

json parse_turn_end_lines(std::string_view tail) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= tail.size()) {
    auto nl = tail.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(tail.substr(start));
      break;
    }
    lines.push_back(tail.substr(start, nl - start));
    start = nl + 1;
  }
  json recent = json::array();
  for (auto it = lines.rbegin(); it != lines.rend() && recent.size() < 10; ++it) {
    std::string_view line = *it;
    if (line.find("turn end") == std::string_view::npos) continue;
    std::string_view at = line.substr(0, line.find(']'));
    while (!at.empty() && at.front() == '[') at.remove_prefix(1);
    std::string worst = word_after(line, "最长静默=");
    std::string worst_secs = worst, worst_phase;
    if (auto a = worst.find('@'); a != std::string::npos) {
      worst_secs = worst.substr(0, a);
      worst_phase = worst.substr(a + 1);
    }
    recent.push_back({{"at", std::string(at)},
                      {"status", word_after(line, "status=")},
                      {"total_secs", secs_number(word_after(line, "total="))},
                      {"worst_idle_secs", secs_number(worst_secs)},
                      {"worst_phase", worst_phase}});
  }
  return recent;
}

json inspect_chat_turns() {
  const std::int64_t now = wall_clock_secs();
  const bool clock_failed = now < 0;

  json live = nullptr;
  if (auto text = read_file(chat_live_path())) {
    if (auto parsed = parse_json(*text)) live = std::move(*parsed);
  }
  std::uint64_t owner_pid = 0;
  if (live.is_object() && live.contains("owner_pid") && live["owner_pid"].is_number_unsigned()) {
    owner_pid = live["owner_pid"].get<std::uint64_t>();
  }
  std::int64_t age = 0;
  if (!clock_failed) {
    if (live.is_object() && live.contains("written_at") && live["written_at"].is_number()) {
      age = std::max<std::int64_t>(0, now - int_member(live, "written_at"));
    } else {
      age = now;
    }
  }
  const bool alive = owner_alive(owner_pid);

  json running = json::array();
  if (live.is_object() && live.contains("turns") && live["turns"].is_array()) running = live["turns"];
  for (auto& t : running) {
    if (!t.is_object()) continue;
    t["idle_secs"] = int_member(t, "idle_at_write_secs") + age;
    t["elapsed_secs"] = int_member(t, "elapsed_secs") + age;
    t.erase("idle_at_write_secs");
    t.erase("pid_start");  // only for telling the child from a later process with its number
    t["owner_alive"] = alive;
  }
  auto idle_of = [](const json& t) { return t.is_object() ? int_member(t, "idle_secs") : 0; };
  std::vector<json> sorted(running.begin(), running.end());
  std::stable_sort(sorted.begin(), sorted.end(), [&](const json& a, const json& b) { return idle_of(a) > idle_of(b); });
  running = json::array();
  json stalled = json::array();
  for (auto& t : sorted) {
    const bool owner_not_false = !(t.is_object() && t.contains("owner_alive") && t["owner_alive"] == false);
    if (idle_of(t) >= kStallHintSecs && owner_not_false) stalled.push_back(t);
    running.push_back(std::move(t));
  }

  const std::string tail = topic_log_tail(kChatLogTopic, 16384).value_or("");
  const bool ready = !trim_unicode(tail).empty();
  json blockers = json::array();
  if (!ready) blockers.push_back(std::string(kNoChatLogBlocker));

  return {{"ready", ready},
          {"blockers", std::move(blockers)},
          {"stall_secs", kStallSecs},
          {"hint_secs", kStallHintSecs},
          {"owner_pid", owner_pid},
          {"owner_alive", alive},
          {"running", std::move(running)},
          {"stalled_now", std::move(stalled)},
          {"recent", parse_turn_end_lines(tail)},
          {"log_path", topic_log_file_path(kChatLogTopic).string()}};
}

void bind_chat_inspect_action() {
  bind_action("runtime.chat.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return inspect_chat_turns(); });
}

}  // namespace kavio
