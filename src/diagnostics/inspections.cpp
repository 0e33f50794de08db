/*
 * Produces JSON answers for three diagnostic questions: the state of the command guard, the
 * proxies that child processes inherit, and whether AI tools crashed lately. The first is a fixed
 * answer apart from its folder path, and the second reads environment variables. The third gathers
 * crash records, filters them by name and age, and derives a verdict with a hint for the user.
 */
#include <fmt/format.h>

#include <algorithm>

#include "diagnostics/diagnostics.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/utf8.hpp"
#include "platform/crash_records.hpp"
#include "platform/environment.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWindowHours = 72;

std::string platform_name() { return "linux"; }

// The system's own folder under the user's home folder.
fs::path kavio_home_from_env() { return kavio_home_dir(); }

// Recognises names that carry only a process id: "1234.dmp" and "1234" pass, "core.1234" fails
// because its first part is "core", and ".dmp" fails because that part is empty.
bool digits_before_dot(std::string_view name) {
  auto stem = name.substr(0, name.find('.'));
  return !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Only the folder path is computed, and it is not checked for existence here. It is made valid
// UTF-8 because a path may hold any bytes while JSON text may not.
json inspect_command_guard() {
  return json{{"platform", platform_name()},
              {"shims_dir", utf8_lossy((kavio_home_from_env() / "shims").string())},
              {"conflicts", 0},
              {"commands", json::array()}};
}

json inspect_runtime_network() {
  // Proxy variables in this process's environment, as the AI tools started
  // from here inherit them.
  json entries = json::array();
  // Variable names are case-sensitive and programs differ in which spelling they read, so both are
  // listed, as two entries when both are set. An empty value counts as unset.
  for (auto name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    if (auto v = env_var(name); v && !v->empty()) entries.push_back({{"name", name}, {"endpoint", *v}});
  }
  return json{{"platform", platform_name()},
              {"system_proxy", nullptr},
              {"environment_proxies", entries},
              {"wsl",
               {{"executable_found", false}, {"config_found", false}, {"auto_proxy", nullptr},
                {"mirrored_networking", nullptr}}},
              {"warnings", json::array()}};
}

json collect_os_crash_reports(const CrashScanOptions& options) {
  // A non-zero time in the options replaces the clock, which makes the age filter repeatable; zero
  // means the current time.
  const std::int64_t now = options.now ? static_cast<std::int64_t>(options.now)
                                       : wall_clock_secs();
  std::vector<SystemCrashRecord> records = crash_folder_records(options.crash_dir);
  if (options.coredumps) {
    auto dumps = coredump_records();
    records.insert(records.end(), dumps.begin(), dumps.end());
  }
  struct Evidence {
    std::string name;
    std::uint64_t age_hours;
  };
  std::vector<Evidence> evidence;
  std::uint64_t unattributed = 0;
  for (const auto& r : records) {
    const std::string lower = ascii_lower(r.name);
    static constexpr std::string_view tools[] = {"claude", "codex", "openclaw", "hermes", "node"};
    const bool ai = std::any_of(std::begin(tools), std::end(tools),
                                [&](std::string_view n) { return lower.find(n) != std::string::npos; });
    // The tool test wins over the digit test, so "1234.node.dmp" is evidence. A bare process id is
    // only counted, since it cannot be tied to a tool, and other names are dropped.
    if (!ai && !digits_before_dot(r.name)) continue;
    // Must come before the subtraction: a record dated in the future would give a negative age,
    // which turns into a huge number once unsigned.
    if (r.modified_secs > now) continue;
    const std::uint64_t age = static_cast<std::uint64_t>(now - r.modified_secs);
    // Compares whole hours, so the limit reaches up to the 73rd: 262,799 seconds is 72 hours and
    // stays, 262,800 is 73 and goes.
    if (age / 3600 > kWindowHours) continue;
    if (ai) evidence.push_back({r.name, age / 3600});
    else ++unattributed;
  }
  // Newest first, and before the cut to 20, so that the oldest entries are the ones lost. Records
  // of equal age keep their scan order.
  std::stable_sort(evidence.begin(), evidence.end(),
                   [](const Evidence& a, const Evidence& b) { return a.age_hours < b.age_hours; });
  if (evidence.size() > 20) evidence.resize(20);
  json list = json::array();
  for (const auto& e : evidence) list.push_back({{"kind", "crash_dump"}, {"name", e.name}, {"age_hours", e.age_hours}});
  std::string verdict, hint;
  // Only attributed records decide the verdict. Dumps with just a process id are mentioned in the
  // hint of the no-evidence case and leave the verdict as it is.
  if (!evidence.empty()) {
    verdict = "crash_evidence_found";
    hint = fmt::format("近 {} 小时内有 AI 工具的崩溃痕迹，按「进程自己崩了」排查（先看内存占用与插件）。", kWindowHours);
  } else {
    verdict = "no_crash_evidence";
    hint = fmt::format(
        "没有任何崩溃痕迹 —— 强杀不会留下转储或崩溃记录，所以会话中断基本可判定为被**外部结束进程**（安全软件、清理/还原类工具、`kill`），"
        "不是崩溃。{}。{}",
        "先回想最近有没有跑过备份还原 / 卸载 / 清理优化类操作",
        unattributed > 0 ? fmt::format("另有 {} 个无法归属的崩溃转储（文件名只有 PID），必要时人工确认。", unattributed)
                         : std::string());
  }
  return json{{"platform", platform_name()},
              {"window_hours", kWindowHours},
              {"crash_evidence", list},
              {"unattributed_dumps", unattributed},
              {"security_products_running", json::array()},
              {"verdict", verdict},
              {"hint", hint}};
}

}  // namespace kavio
