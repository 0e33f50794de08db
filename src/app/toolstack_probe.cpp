/*
 * Runs AI command-line tools one after another with a fixed prompt and reports which of them
 * answer with the marker word. run_toolstack_probe parses the arguments and hands the options to
 * probe_tool_table; for a row that can be run, probe_row times run_turn, which starts the tool,
 * drains its two pipes on two threads and enforces the time limit. The results then feed the
 * metrics events, the JSON summary and the exit status. A sandbox has to be prepared before the
 * first turn, because its folder reaches the children through ProbeOptions::home.
 */
#include "app/toolstack_probe.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/app_handle.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "metrics/store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/thread.hpp"
#include "providers/apply_everywhere.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct ProbeRow {
  const char* tool;
  std::vector<std::string> args;  // empty: the tool has no headless entry
};

const std::vector<ProbeRow>& probe_table() {
  static const std::vector<ProbeRow> rows = {
      {"claude", {"-p", kProbePrompt}},  {"codex", {"exec", kProbePrompt}},  {"hermes", {"-z", kProbePrompt}},
      {"pi", {"-p", kProbePrompt}},      {"qwen", {"-p", kProbePrompt}},     {"crush", {"run", kProbePrompt}},
      {"opencode", {"run", kProbePrompt}}, {"openclaw", {}},
  };
  return rows;
}

constexpr std::size_t kNoteTail = 140;
constexpr std::size_t kMetricsNote = 160;
// After the tool ended, what it left running may still hold its pipes: the
// readers get this long before the rest of its group is ended.
constexpr auto kReaderGrace = std::chrono::milliseconds(2000);

// The last n characters of a text.
std::string last_chars(std::string_view text, std::size_t n) {
  // Steps back byte by byte and counts only bytes that begin a UTF-8 character, so valid text is
  // not cut inside one. For "aé" (61 C3 A9) and n = 1, A9 is a continuation byte and passed over,
  // C3 is counted, and the result is "é". A shorter text comes back whole.
  std::size_t start = text.size();
  std::size_t count = 0;
  while (start > 0 && count < n) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++count;
  }
  return std::string(text.substr(start));
}

// Trims first, so trailing blank lines do not use up the 140 characters, then turns line breaks
// into spaces to keep the note on one progress line.
std::string output_tail(std::string_view output) {
  std::string tail = last_chars(trim_unicode(output), kNoteTail);
  for (char& c : tail) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return tail;
}

// The folders of the PATH every child gets (child_path_value), in order.
std::vector<fs::path> search_folders(const std::string& path) {
  std::vector<fs::path> dirs;
  std::size_t start = 0;
  // With <=, a trailing colon yields a last empty entry: "/a:" gives "/a" and "". An empty entry
  // joined with a tool name is a relative path, so it is looked up in the current folder.
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    dirs.emplace_back(path.substr(start, colon - start));
    start = colon + 1;
  }
  return dirs;
}

// One headless turn: the output text, or the reason there is none.
std::expected<std::string, std::string> run_turn(const ProbeRow& row, const ProbeOptions& options) {
  const std::string path = child_path_value(std::nullopt);
  const auto dirs = search_folders(path);
  std::optional<fs::path> program;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (fs::is_regular_file(dir / row.tool, ec)) {
      program = dir / row.tool;
      break;
    }
  }
  if (!program) return std::unexpected(fmt::format("PATH 上找不到 {}", row.tool));

  Command command(program->string(), row.args);
  // A tool that reads standard input meets its end at once instead of waiting. The own process
  // group lets the later kill reach what the tool left running without hitting this process.
  command.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe).group(ProcessGroup::Own);
  command.lifetime(ChildLifetime::EndsWithApp);
  command.set_env("PATH", path);
  if (options.home) {
    const fs::path& home = *options.home;
    command.set_env("USERPROFILE", home.string());
    command.set_env("HOME", home.string());
    command.set_env("LOCALAPPDATA", (home / "LocalAppData").string());
    command.set_env("APPDATA", (home / "AppData").string());
    command.set_env("OPENCLAW_HOME", (home / ".kavio" / "openclaw").string());
  }
  auto spawned = spawn(command);
  if (!spawned) return std::unexpected(fmt::format("启动失败: {}", spawned.error()));
  Child child = std::move(*spawned);
  const pid_t pid = child.pid();

  std::string out, err;
  std::atomic<int> readers_left{2};
  auto reader = [&readers_left](int fd, std::string& into, const char* name) {
    return JoinableThread(name, [fd, &into, &readers_left] {
      into = read_pipe_to_string(fd);
      readers_left.fetch_sub(1);
    });
  };
  // read_pipe_to_string closes what it is given, hence the duplicates: the descriptors held by
  // child stay untouched. Both pipes are read at once because a tool blocked on one full pipe
  // would not finish while only the other was drained.
  JoinableThread out_reader = reader(::dup(child.stdout_fd()), out, "probe-out");
  JoinableThread err_reader = reader(::dup(child.stderr_fd()), err, "probe-err");

  const auto wait_start = Clock::now();
  bool timed_out = false;
  while (!child.try_wait()) {
    const auto whole_secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - wait_start).count();
    // Compares whole seconds: with a limit of 150 the turn goes on at 149 (150 > 150 is false) and
    // is stopped at 150 (151 > 150).
    if (static_cast<std::uint64_t>(whole_secs) + 1 > options.turn_limit_secs) {
      end_process_tree(pid, std::chrono::milliseconds(300));
      child.wait();
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
  }
  const auto readers_deadline = Clock::now() + kReaderGrace;
  while (readers_left.load() > 0 && Clock::now() < readers_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A descendant that keeps a write end open would hold up the reader, and so the join below, for
  // as long as it lives; killing the group closes those ends.
  if (readers_left.load() > 0) signal_group_and_process(pid, SIGKILL);
  out_reader.join();
  err_reader.join();

  if (timed_out) return std::unexpected(fmt::format("超时（>{}s）", options.turn_limit_secs));
  // Standard output alone is enough when it holds the marker. Otherwise standard error is
  // appended, so a marker printed there still counts and a failure note ends with the error text.
  // The tool's exit status plays no part.
  if (out.find(kProbeMarker) != std::string::npos) return out;
  return out + "\n" + err;
}

ProbeResult probe_row(const ProbeRow& row, const ProbeOptions& options, std::FILE* progress) {
  ProbeResult r;
  r.tool = row.tool;
  // Filled in before either early return, so toolstack_summary can tell an installed tool that
  // cannot be probed from an absent one.
  r.installed = command_exists(row.tool);
  if (row.args.empty()) {
    fmt::print(progress, "  {}: 无无头入口，本跑道测不了\n", row.tool);
    r.note = "无可靠的无头入口（正常用法是 gateway + 面板），本跑道测不了";
    return r;
  }
  if (!r.installed) {
    fmt::print(progress, "  {}: 未安装，跳过\n", row.tool);
    r.note = "未安装（不是故障）";
    return r;
  }
  fmt::print(progress, "  {}: 实测中…\n", row.tool);
  std::fflush(progress);
  const auto started = Clock::now();
  auto outcome = run_turn(row, options);
  r.probed = true;
  if (!outcome) {
    r.note = outcome.error();
  } else if (outcome->find(kProbeMarker) != std::string::npos) {
    r.ok = true;
  } else {
    r.note = "跑通但没回出标记：" + output_tail(*outcome);
  }
  r.ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  fmt::print(progress, "  {}: {} ({}ms){}\n", row.tool, r.ok ? "✓" : "✗", r.ms, r.note.empty() ? "" : " " + r.note);
  std::fflush(progress);
  return r;
}

// The sandbox home with every installed tool set to the maker's cloud and this
// device's key; the exit status 2 when it cannot be prepared.
std::expected<fs::path, int> prepare_sandbox() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  const fs::path folder = (ec ? fs::path("/tmp") : temp) / fmt::format("kavio-probe-{}", ::getpid());
  fs::create_directories(folder, ec);
  std::fprintf(stderr, "沙箱: %s\n", folder.c_str());
  // The variable is process-wide, so it stays set only while the key is fetched and the tools are
  // configured: finish clears it on the failure paths, the end of the function on success. The
  // turns get the folder through options.home instead.
  env_set("KAVIO_TEST_HOME", folder.string());
  auto finish = [](int status) {
    env_unset("KAVIO_TEST_HOME");
    return std::unexpected(status);
  };
  auto key = device_key();
  if (!key) {
    std::fprintf(stderr, "拿不到设备 Key: %s\n", key.error().c_str());
    return finish(2);
  }
  auto applied = apply_to_installed_tools("zeplon", *key, std::nullopt, std::nullopt);
  if (!applied) {
    std::fprintf(stderr, "沙箱配置失败: %s\n", applied.error().c_str());
    return finish(2);
  }
  std::string names;
  for (const auto& name : applied->configured) names += (names.empty() ? "" : " / ") + name;
  std::fprintf(stderr, "已在沙箱配好: %s\n", names.c_str());
  env_unset("KAVIO_TEST_HOME");
  return folder;
}

}  // namespace

std::string read_pipe_to_string(int fd) {
  if (fd < 0) return "";
  UniqueFd owned(fd);
  std::string bytes;
  char buffer[8192];
  while (true) {
    auto got = read_some(owned.get(), buffer, sizeof buffer);
    if (!got || *got == 0) break;
    bytes.append(buffer, *got);
  }
  // Decoded once at the end, because a character can be split between two 8192-byte reads and
  // would be damaged if the pieces were converted separately.
  return utf8_lossy(bytes);
}

std::vector<ProbeResult> probe_tool_table(const ProbeOptions& options, std::FILE* progress) {
  std::vector<ProbeResult> results;
  for (const auto& row : probe_table()) {
    // An unknown filter matches no row; the results are then empty and the run ends with status 0.
    if (options.filter && *options.filter != row.tool) continue;
    results.push_back(probe_row(row, options, progress));
  }
  return results;
}

ordered_json toolstack_summary(const std::vector<ProbeResult>& results) {
  ordered_json broken = ordered_json::array(), records = ordered_json::array(), unprobeable = ordered_json::array();
  std::uint64_t installed = 0, ok = 0, probed = 0;
  for (const auto& r : results) {
    installed += r.installed;
    ok += r.ok;
    probed += r.probed;
    // Example: claude answers, codex times out and openclaw is installed. That gives installed 3,
    // probed 2, ok 1, broken ["codex"] and unprobeable ["openclaw"]. A tool that is not installed
    // lands in neither list.
    if (r.probed && !r.ok) broken.push_back(r.tool);
    if (r.installed && !r.probed) unprobeable.push_back(r.tool);
    ordered_json record = ordered_json::object();
    record["tool"] = r.tool;
    record["installed"] = r.installed;
    record["probed"] = r.probed;
    record["ok"] = r.ok;
    record["ms"] = r.ms;
    record["note"] = r.note;
    records.push_back(std::move(record));
  }
  ordered_json summary = ordered_json::object();
  summary["broken"] = std::move(broken);
  summary["installed"] = installed;
  summary["ok"] = ok;
  summary["probed"] = probed;
  summary["results"] = std::move(records);
  summary["unprobeable"] = std::move(unprobeable);
  return summary;
}

int run_toolstack_probe(const std::vector<std::string>& args) {
  ProbeOptions options;
  std::optional<std::string> out_file;
  bool after = false;
  std::vector<std::string> positional;
  for (const auto& a : args) {
    // Arguments up to and including the switch are skipped. After it, "codex r.json --sandbox"
    // gives the filter codex and the file r.json; "r.json codex" sets no filter, since only the
    // first positional can be one.
    if (!after) {
      after = a == "--toolstack-probe";
      continue;
    }
    if (!a.starts_with("--")) positional.push_back(a);
  }
  if (!positional.empty() && !positional.front().ends_with(".json")) options.filter = positional.front();
  for (const auto& p : positional) {
    if (p.ends_with(".json")) {
      out_file = p;
      break;
    }
  }
  if (has_switch(args, "--sandbox")) {
    auto home = prepare_sandbox();
    if (!home) return home.error();
    options.home = *home;
  }

  const auto results = probe_tool_table(options, stderr);
  for (const auto& r : results) {
    if (!r.probed) continue;
    append_metrics_event(json{{"ev", "tool_probe"}, {"tool", r.tool}, {"ok", r.ok}, {"ms", r.ms},
                              {"note", ellipsize(r.note, kMetricsNote)}});
  }
  const ordered_json summary = toolstack_summary(results);
  const std::string text = json_pretty(summary);
  if (out_file) (void)write_file_atomic(*out_file, text);
  std::printf("%s\n", text.c_str());
  return summary["broken"].empty() ? 0 : 1;
}

}  // namespace kavio
