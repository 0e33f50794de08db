/*
 * Gathers the state of this machine into one plain text: version, installed tools, recent tool
 * use, crash traces, proxy settings and the ends of several logs. build_diagnostics_text appends
 * the sections in order to a single string, and the log helpers take that string by reference and
 * add their own sections to it. Nothing is masked along the way, so the text must leave through
 * redact_report_text at the very end.
 */
#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "diagnostics/diagnostics.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "metrics/report.hpp"
#include "platform/environment.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

// A stem without an entry in the table is returned as it is, so a new log still gets a heading.
// The result views either a literal or the caller's stem, which must outlive it; add_topic_logs
// formats it at once.
std::string_view log_label(std::string_view stem) {
  static const std::pair<std::string_view, std::string_view> labels[] = {
      {"draw", "AI 作图"},          {"video", "AI 视频"},           {"clipora", "Cinova 成片"},
      {"clawx", "ClawX 托管配置"},  {"geo", "网站 GEO 体检"},       {"toolbox", "厨具工具箱"},
      {"ollama", "本地大模型 Ollama"}, {"airuntime", "AI 优化大师"}, {"uninstall", "一键卸载"},
      {"cleanup", "逐项清理"},      {"backup", "备份/还原"},        {"install-local", "装到本地"},
      {"miniapp", "小程序"},        {"rtk", "Token 压缩机"},        {"mcp", "MCP 连接器"},
      {"skillpack", "AI 技能包"},   {"ravoswitch", "ravo-switch 导入"}, {"launch", "启动 GUI 应用"}};
  for (auto [s, l] : labels) {
    if (s == stem) return l;
  }
  return stem;
}

// No tail and a tail of nothing but whitespace both leave the text untouched, heading included, so
// callers pass on what they read without checking it.
void add_tail(std::string& out, std::string_view heading, const std::optional<std::string>& tail) {
  if (!tail) return;
  auto trimmed = trim_unicode(*tail);
  if (trimmed.empty()) return;
  out += fmt::format("\n-- {} --\n{}\n", heading, trimmed);
}

// The logs folder's *.log files (install.log aside), newest first.
void add_topic_logs(std::string& out) {
  struct Log {
    fs::file_time_type at;
    std::string stem;
    std::string tail;
  };
  std::vector<Log> logs;
  std::error_code ec;
  for (fs::directory_iterator it(logs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // install.log is passed over because build_diagnostics_text adds it under its own heading;
    // without this test it would appear twice.
    if (p.extension() != ".log" || p.stem() == "install") continue;
    auto tail = read_file_tail(p, 2048);
    if (!tail || trim_unicode(*tail).empty()) continue;
    // A separate error code, since a failed time lookup stored in ec would end the loop and lose
    // the remaining logs.
    std::error_code e2;
    auto at = fs::last_write_time(p, e2);
    logs.push_back({e2 ? fs::file_time_type{} : at, p.stem().string(), *tail});
  }
  // The sort is stable, so logs with equal times keep the order in which the folder listed them.
  std::stable_sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) { return a.at > b.at; });
  for (const auto& l : logs) add_tail(out, fmt::format("{} 日志尾部", log_label(l.stem)), l.tail);
}

// The last `n` bytes of a file, read from there on (an empty text included).
std::optional<std::string> raw_tail(const fs::path& path, std::uintmax_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uintmax_t>(in.tellg());
  // With 10000 bytes and n = 4096 reading starts at byte 5904; a file of n bytes or fewer is read
  // from 0. The cut can fall inside a multi-byte character, which is why the bytes go through
  // utf8_lossy below.
  in.seekg(static_cast<std::streamoff>(size > n ? size - n : 0));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return utf8_lossy(bytes);
}

// The newest openclaw-*.log of the gateway's folder in the temporary folder;
// its heading is written even when the log is empty.
void add_openclaw_log(std::string& out) {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / "openclaw";
  // ec is tested first: without a temporary folder, dir would be a relative path and the lookup
  // would depend on the working directory.
  if (ec || !fs::is_directory(dir, ec)) return;
  std::optional<std::pair<fs::file_time_type, fs::path>> newest;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = ascii_lower(it->path().filename().string());
    if (!name.starts_with("openclaw-") || !name.ends_with(".log")) continue;
    std::error_code e2;
    auto at = fs::last_write_time(it->path(), e2);
    // An unreadable time ranks lowest, yet such a file is still taken when it is the only match,
    // because an empty newest accepts the first candidate. On equal times the strict comparison
    // keeps the one met first.
    if (e2) at = fs::file_time_type::min();
    if (!newest || at > newest->first) newest.emplace(at, it->path());
  }
  if (!newest) return;
  if (auto tail = raw_tail(newest->second, 4096))
    out += fmt::format("\n-- OpenClaw 日志尾部 --\n{}\n", trim_unicode(*tail));
}

}  // namespace

std::string build_diagnostics_text() {
  std::string out = "== Kavio 诊断（已脱敏）==\n";
  out += fmt::format("版本: {}\n", kAppVersion);
  out += fmt::format("系统: linux / {}\n", run_ok("uname", {"-m"}).value_or("x86_64"));
  out += fmt::format("设备Key(前缀): {}\n", device_tag());
  out += fmt::format("已装: claude={} codex={} hermes={} clawx=false\n", command_exists("claude"),
                     command_exists("codex"), command_exists("hermes"));

  const auto report = build_metrics_report(30, nullptr);
  if (!report.toolstack.empty()) {
    out += "-- 工具栈（近30天，本地记录）--\n";
    for (const auto& row : report.toolstack) {
      // probe_ok has three states, and the unset one must be ruled out before the value is
      // dereferenced.
      const char* probe = !row.probe_ok ? "未实测" : (*row.probe_ok ? "实测可用" : "实测不可用");
      out += fmt::format("  {}: 用了{}次/{}天 配置成功{}次 失败{}次 {}\n", row.tool, row.used, row.used_days,
                         row.apply_ok, row.apply_fail, probe);
    }
  }

  const json crash = collect_os_crash_reports();
  out += fmt::format("AI进程取证: {} (近{}h)\n", crash["verdict"].get<std::string>(),
                     crash["window_hours"].get<std::uint64_t>());
  std::size_t shown = 0;
  for (const auto& e : crash["crash_evidence"]) {
    // The counter is compared before it is raised, so entries 0 to 4 are printed and a sixth ends
    // the loop.
    if (shown++ == 5) break;
    out += fmt::format("  崩溃痕迹: [{}] {} ({}h前)\n", e["kind"].get<std::string>(), e["name"].get<std::string>(),
                       e["age_hours"].get<std::uint64_t>());
  }

  const json net = inspect_runtime_network();
  std::vector<std::string> proxies;
  for (const auto& e : net["environment_proxies"])
    proxies.push_back(e["name"].get<std::string>() + "=" + e["endpoint"].get<std::string>());
  if (net["system_proxy"].is_string()) proxies.push_back("系统代理=" + net["system_proxy"].get<std::string>());
  if (proxies.empty()) {
    out += "代理: 未设\n";
  } else {
    out += fmt::format("代理: {}\n", fmt::join(proxies, " "));
    // no_proxy counts only when NO_PROXY yields no value. The test below is a plain substring
    // search, so "localhost,.lan" is enough for a yes.
    std::string bypass = env_var("NO_PROXY").value_or(env_var("no_proxy").value_or(""));
    const bool loopback = bypass.find("127.0.0.1") != std::string::npos || bypass.find("localhost") != std::string::npos;
    out += fmt::format("  回环绕过代理: {}\n",
                       loopback ? "是" : "否 —— 连本机端口（Codex 省钱路由 15722 / gateway 18789）会被代理截走");
  }

  add_tail(out, "Kavio 装机日志尾部", read_file_tail(logs_dir() / "install.log", 6144));
  add_tail(out, "Codex 省钱路由代理日志尾部", read_file_tail(kavio_home_dir() / "codex-proxy.log", 3072));
  add_topic_logs(out);
  add_openclaw_log(out);
  // Masking runs over the finished text, so proxy endpoints and log tails pass through the same
  // filter as the rest; a section appended after this call would escape it.
  return redact_report_text(out);
}

}  // namespace kavio
