/*
 * Takes one AI tool from recipe to proven install and turns what happens into a single
 * InstallToolResult. run_install_job loads the recipe, builds a masked progress sink and calls
 * install_tool_from_manifest, which checks the disk, runs the steps and verifies; a failure in
 * either goes to repair_tool_install, which verifies again. A result that is still bad for "codex"
 * then goes to the fall-back. Progress text flows through InstallProgress, which masks it before
 * the page, install.log and its own list of recent lines see it. run_fix_job stands apart: it
 * shares the mask and the page event, but not the log or the result type.
 */
#include "installer/install_engine.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <thread>

#include "crashlog/crashlog.hpp"
#include "device/device.hpp"
#include "installer/codex_fallback.hpp"
#include "lib/child_env.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "providers/post_install.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeptLines = 120;
constexpr std::size_t kDroppedLines = 40;
// Cutting to half the limit leaves 256 KiB of room, so a full log is not rewritten at each new
// line.
constexpr std::uint64_t kLogLimitBytes = 512 * 1024;
constexpr std::uint64_t kLogKeepBytes = 256 * 1024;
// Six runs mean at most five waits: 700, 1400, 2100, 2800 and 3500 ms, 10.5 seconds in all besides
// the runs themselves.
constexpr unsigned kVerifyRuns = 6;

void sleep_for(const InstallEngineServices& services, std::chrono::milliseconds d) {
  if (services.sleep) services.sleep(d);
  else std::this_thread::sleep_for(d);
}

void configure(const InstallEngineServices& services, const std::string& tool_id, const InstallSink& sink) {
  if (services.configure_tool) services.configure_tool(tool_id, sink);
  else configure_installed_tool_with_sink(tool_id, sink);
}

// Without an app handle the event goes through the free emit_event, so a job can report its
// progress either way.
void emit_wizard_event(const AppHandle& app, const ordered_json& payload) {
  if (app) app.desktop().emit_event(std::string(WIZARD_EVENT), json(payload));
  else emit_event(std::string(WIZARD_EVENT), json(payload));
}

// Both sides are lowered before the substring search, so a listed phrase matches whatever its
// letter case and wherever it stands in the error.
bool matches_retry_text(std::string_view error) {
  const std::string lower = unicode_lower(error);
  for (std::string_view text : verify_retry_texts) {
    if (lower.find(unicode_lower(text)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

InstallToolResult failed_install_result(const std::string& tool, std::uint32_t attempts, std::string error) {
  return InstallToolResult{.ok = false, .tool = tool, .version = std::nullopt, .attempts = attempts, .error = std::move(error)};
}

ordered_json install_result_to_json(const InstallToolResult& r) {
  ordered_json out = ordered_json::object();
  out["ok"] = r.ok;
  out["tool"] = r.tool;
  // A missing version or error becomes null instead of being left out, so a reader finds the same
  // five keys after success and failure.
  out["version"] = r.version ? ordered_json(*r.version) : ordered_json(nullptr);
  out["attempts"] = r.attempts;
  out["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  return out;
}

// The wrapper holds the sink by reference, so it may be used only while this call lasts.
void configure_installed_tool_with_sink(const std::string& tool_id, const InstallSink& sink) {
  configure_installed_tool(tool_id, [&](const std::string& kind, const std::string& text) { sink(kind, text); });
}

// Reads the fourth field of df's second line, the blocks available. From "/dev/sda1 102400 51200
// 40960 56% /" it takes 40960 blocks of 1 KiB and returns 40. Whatever does not parse gives
// nothing, which the caller takes as "unknown" and not as "full".
std::optional<std::uint64_t> free_mib_by_df(const fs::path& folder) {
  auto out = run_with_child_env("df", {"-k", folder.string()});
  if (!out || out->exit_code != 0) return std::nullopt;
  std::string_view text = out->text;
  auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view second = text.substr(first_end + 1);
  second = second.substr(0, second.find('\n'));
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < second.size()) {
    while (i < second.size() && (second[i] == ' ' || second[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < second.size() && second[j] != ' ' && second[j] != '\t') ++j;
    if (j > i) fields.push_back(second.substr(i, j - i));
    i = j;
  }
  // The second line can be short, for example when a long device name has a line to itself; the
  // numbers are then not looked for further down.
  if (fields.size() < 4) return std::nullopt;
  std::uint64_t blocks = 0;
  for (char c : fields[3]) {
    // A "-" or a negative number ends here too, so it cannot turn into a huge unsigned size.
    if (c < '0' || c > '9') return std::nullopt;
    blocks = blocks * 10 + static_cast<unsigned>(c - '0');
  }
  return blocks / 1024;
}

std::expected<std::string, std::string> verify_tool_install(const ToolSpec& spec, const InstallSink& sink) {
  return verify_tool_install(spec, sink, {});
}

// Refuses first, runs later: the line must pass command_refusal and must not be a Windows line
// before a folder is made or a process started. Then it is run until it succeeds, fails for a
// reason not worth waiting on, or has had kVerifyRuns runs.
std::expected<std::string, std::string> verify_tool_install(const ToolSpec& spec, const InstallSink& sink,
                                                            const InstallEngineServices& services) {
  sink("verify", fmt::format("验证：{}", spec.verify_cmd));
  // A published recipe names its own verify line: it runs under the same
  // rules as the recipe's steps, and in a folder of its own as they do.
  if (auto refusal = command_refusal(spec.verify_cmd, RefusedLine::VerifyLine)) return std::unexpected(*refusal);
  if (is_windows_command_line(spec.verify_cmd)) {
    // sh would only report "not found": say what is really the matter.
    return std::unexpected(std::string("验证命令是 Windows 命令行，本平台无法验证这个工具"));
  }
  // One folder serves all the runs, so a later run sees what an earlier one left there. It goes
  // away when this function returns.
  auto folder = CommandFolder::create();
  KAVIO_TRY_CHECK(folder);
  // The loop has no condition of its own: each way out is a return below. The run number also sets
  // the length of the wait.
  for (unsigned run = 1;; ++run) {
    Command cmd = sh_command(spec.verify_cmd);
    child_command_env(cmd, portable_node_bin());
    cmd.cwd(folder->path());
    auto out = run_command_output(std::move(cmd), spec.verify_cmd);
    std::string error;
    if (!out) {
      error = out.error();
    } else if (out->exit_code == 0) {
      std::string_view text = out->text;
      // Output "tool 1.2.3\nmore" gives "tool 1.2.3". A command that succeeds without printing
      // anything visible still needs a version for the result, hence "ok".
      std::string version(trim_unicode(text.substr(0, text.find('\n'))));
      if (trim_unicode(out->text).empty()) version = "ok";
      sink("verify", fmt::format("验证通过：{}", version));
      return version;
    } else {
      error = fmt::format("退出码 {}：{}", out->exit_code, tail_with_ellipsis(out->text, 200));
    }
    // A failure outside the retry texts, such as a plain non-zero exit, is final at once; after
    // the last run even a matching one is. The caller gets the error of the latest run.
    if (run >= kVerifyRuns || !matches_retry_text(error)) return std::unexpected(error);
    const auto wait = std::chrono::milliseconds(700 * run);
    sink("verify", fmt::format("验证未通过，疑似杀软瞬时锁住刚落盘的文件，{}ms 后重试…", wait.count()));
    sleep_for(services, wait);
  }
}

// The second attempt: the repair steps, then the same verify as the first time. With no repair
// steps nothing more was tried, so the result still says attempt 1. Failures are only returned,
// not sent to the sink as "error" lines.
InstallToolResult repair_tool_install(const Skill& manifest, const std::string& tool_id, const ToolSpec& spec,
                                      const InstallSink& sink, const InstallEngineServices& services) {
  if (spec.repair.empty()) return failed_install_result(tool_id, 1, "安装未通过验证，且无修复步骤");
  sink("repair", "开始自动修复重装…");
  if (auto ran = run_install_steps(manifest, spec.repair, sink, services.steps); !ran) {
    return failed_install_result(tool_id, 2, fmt::format("修复步骤失败：{}", ran.error()));
  }
  auto version = verify_tool_install(spec, sink, services);
  if (!version) return failed_install_result(tool_id, 2, fmt::format("修复后仍未通过验证：{}", version.error()));
  sink("done", fmt::format("{} 修复后安装成功 · {}", spec.name, *version));
  // Configuring comes after a passed verify, here as in the first attempt, so a tool that does not
  // run is never pointed at a provider.
  configure(services, tool_id, sink);
  return InstallToolResult{.ok = true, .tool = tool_id, .version = *version, .attempts = 2, .error = std::nullopt};
}

InstallToolResult install_tool_from_manifest(const Skill& manifest, const std::string& tool_id,
                                             const InstallSink& sink) {
  return install_tool_from_manifest(manifest, tool_id, sink, {});
}

// The order goes from cheap to costly: unknown tool, disk space, recipe steps, verify, repair,
// fall-back. The early returns for an unknown tool, a full disk and unreachable sources also keep
// the Codex fall-back from running.
InstallToolResult install_tool_from_manifest(const Skill& manifest, const std::string& tool_id,
                                             const InstallSink& sink, const InstallEngineServices& services) {
  auto it = manifest.tools.find(tool_id);
  if (it == manifest.tools.end()) return failed_install_result(tool_id, 0, fmt::format("skill 清单里没有工具 {}", tool_id));
  const ToolSpec& spec = it->second;

  if (spec.min_free_mb > 0) {
    auto free = services.free_mib ? services.free_mib() : free_mib_by_df(fs::temp_directory_path());
    // Only a known figure can stop the install; when the free space cannot be read, it goes on.
    if (free && *free < spec.min_free_mb) {
      std::string text = fmt::format(
          "系统盘空间不足：仅剩 {} MB，安装 {} 需要至少 {} MB。请清理磁盘（删除大文件 / 清空回收站 / "
          "系统-存储-清理建议）后重试。",
          *free, spec.name, spec.min_free_mb);
      // The sink must get the text before the next line moves it into the result.
      sink("error", text);
      return failed_install_result(tool_id, 0, std::move(text));
    }
  }

  // The precheck informs and never stops the install. Entries that are not strings are passed
  // over, because get<std::string> would throw on them.
  const ordered_json pre = install_precheck();
  for (const auto& t : pre["fixed"]) if (t.is_string()) sink("step", fmt::format("环境自修复：{}", t.get<std::string>()));
  for (const auto& t : pre["issues"]) if (t.is_string()) sink("out", fmt::format("环境预检提示：{}", t.get<std::string>()));
  for (const auto& t : pre["warnings"]) if (t.is_string()) sink("out", fmt::format("环境注意：{}", t.get<std::string>()));

  InstallToolResult result;
  if (auto ran = run_install_steps(manifest, spec.steps, sink, services.steps); !ran) {
    // This is a comparison with the exact text, so the step code has to hand SOURCES_UNREACHABLE
    // up without adding a word; a wrapped message would start the repair pass.
    if (ran.error() == SOURCES_UNREACHABLE) {
      // Nothing answers: a repair pass or the Codex download would only wait
      // as long again. The user hears it at once, in one line.
      sink("error", ran.error());
      return failed_install_result(tool_id, 1, ran.error());
    }
    sink("error", fmt::format("安装步骤失败：{}", ran.error()));
    result = repair_tool_install(manifest, tool_id, spec, sink, services);
  } else if (auto version = verify_tool_install(spec, sink, services); !version) {
    sink("verify", fmt::format("首次验证未通过（{}），进入自动修复…", version.error()));
    result = repair_tool_install(manifest, tool_id, spec, sink, services);
  } else {
    sink("done", fmt::format("{} 安装成功 · {}", spec.name, *version));
    configure(services, tool_id, sink);
    result = InstallToolResult{.ok = true, .tool = tool_id, .version = *version, .attempts = 1, .error = std::nullopt};
  }

  // The fall-back receives the failed result, and what it returns replaces it, so it must return
  // that result unchanged when it cannot help.
  if (!result.ok && tool_id == "codex") {
    result = services.codex_fallback ? services.codex_fallback(manifest, tool_id, result, sink)
                                     : codex_binary_fallback(manifest, tool_id, result, sink, services);
  }
  return result;
}

fs::path install_log_path() { return logs_dir() / "install.log"; }

// Writes the line as it is given. Masking is the caller's duty, and the callers here do it before
// they pass on text from a command.
void install_log_append(std::string_view tool, std::string_view phase, std::string_view line) {
  const fs::path path = install_log_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // For a log that does not exist yet, file_size returns the largest uintmax_t, which is over the
  // limit; the test of ec keeps that from counting as a full log.
  if (fs::file_size(path, ec) > kLogLimitBytes && !ec) {
    if (auto tail = read_file_tail(path, kLogKeepBytes)) {
      (void)write_file_atomic(path, "…（已截断早期日志）\n" + *tail);
    }
  }
  (void)append_record(path.string(), fmt::format("[{}/{}] {}\n", tool, phase, line), 0666);
}

InstallProgress::InstallProgress(AppHandle app, std::string tool, SecretMask mask)
    : app_(std::move(app)), tool_(std::move(tool)), mask_(std::move(mask)) {}

// Masks first, then uses only the masked line for the page, the log and the list. The lock covers
// the list alone, so lines sent from two threads at once may stand in a different order in each
// place.
void InstallProgress::operator()(std::string_view phase, std::string_view raw_line) {
  const std::string line = mask_.apply(raw_line);
  ordered_json payload = {{"tool", tool_}, {"phase", phase}, {"line", line}};
  emit_wizard_event(app_, payload);
  install_log_append(tool_, phase, line);
  std::lock_guard lock(mutex_);
  lines_.push_back(fmt::format("[{}] {}", phase, line));
  if (lines_.size() > kMaxKeptLines) lines_.erase(lines_.begin(), lines_.begin() + kDroppedLines);
}

// The sink points back at this object, so the InstallProgress must outlive it and must not be
// moved meanwhile.
InstallSink InstallProgress::sink() {
  return [this](std::string_view phase, std::string_view line) { (*this)(phase, line); };
}

// A copy taken under the lock, so the caller can walk it while new lines still arrive.
std::vector<std::string> InstallProgress::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// A snapshot: a key saved while a job is running is not in that job's mask. A missing device key
// adds nothing.
SecretMask install_secret_mask() {
  SecretMask mask(secret_environment_values());
  if (auto key = device_key()) mask.add(*key);
  for (auto& provider : all_providers()) mask.add(std::move(provider.api_key));
  return mask;
}

InstallToolResult run_install_job(const AppHandle& app, const std::string& tool_id) {
  return run_install_job(app, tool_id, [] { return load_install_manifest(); }, {});
}

// Also the seam for tests: both the recipe and the services can be handed in. A recipe that does
// not load ends with attempts 0 and never writes the header line to install.log.
InstallToolResult run_install_job(const AppHandle& app, const std::string& tool_id,
                                  const std::function<std::expected<Skill, std::string>()>& load_manifest,
                                  const InstallEngineServices& services) {
  auto manifest = load_manifest();
  InstallProgress progress(app, tool_id, install_secret_mask());
  if (!manifest) {
    // The carried recipe always reads in a release build; say so if it did not.
    auto result = failed_install_result(tool_id, 0, progress.mask().apply(manifest.error()));
    progress("error", *result.error);
    return result;
  }
  install_log_append(tool_id, "开始", fmt::format("======== {} (UTC) ========", utc_stamp(wall_clock_secs())));
  // The services are copied so that a default log_detail can be filled in without touching the
  // caller's; one already given is kept. The lambda refers to locals of this function, which
  // outlive the install call below.
  InstallEngineServices with_log = services;
  if (!with_log.steps.log_detail) {
    // What the registry check heard goes to the log only: the page gets the
    // one line that sums it up.
    with_log.steps.log_detail = [&](std::string_view line) {
      install_log_append(tool_id, "probe", progress.mask().apply(line));
    };
  }
  auto result = install_tool_from_manifest(*manifest, tool_id, progress.sink(), with_log);
  // The error was built from command output and did not come through the sink, so it needs its own
  // masking before it reaches the report or the caller.
  if (result.error) result.error = progress.mask().apply(*result.error);
  if (!result.ok) {
    if (auto report = crash_reporter().report_error) {
      // These lines were masked when they were stored and can go into the report as they are.
      auto lines = progress.lines();
      report("install_failed", fmt::format("{} 安装失败: {}", tool_id, result.error.value_or("")),
             fmt::format("skill v{} ({})\n{}", manifest->version, manifest->source, fmt::join(lines, "\n")));
    }
  }
  return result;
}

std::expected<void, std::string> run_fix_job(const AppHandle& app, const std::string& tool_id,
                                             const std::string& cmd) {
  // Judged before the mask is gathered or a line is sent: a refused command leaves no trace on the
  // page but the returned error.
  if (auto refusal = command_refusal(cmd, RefusedLine::FixCommand)) return std::unexpected(*refusal);
  const SecretMask mask = install_secret_mask();
  auto wizard_line = [&](std::string_view phase, std::string_view raw) {
    ordered_json payload = {{"tool", tool_id}, {"phase", phase}, {"line", mask.apply(raw)}};
    emit_wizard_event(app, payload);
  };
  wizard_line("step", fmt::format("AI 修复：{}", cmd));
  // No working folder is set here; run_streaming makes one for the command and removes it
  // afterwards.
  auto ran = run_shell_streaming(cmd, portable_node_bin(), wizard_line);
  if (!ran) return std::unexpected(mask.apply(ran.error()));
  return {};
}

}  // namespace kavio
