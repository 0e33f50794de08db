#pragma once
// Installing one AI tool from the install recipe and proving that it runs: a
// free-disk check, the recipe's steps, the verify command (with retries for
// files that are briefly held after they land), one repair pass, pointing the
// tool at the built-in cloud provider, and for Codex a last fall-back to the
// official single-file program. When no npm registry answers (offline), the
// install ends at once with SOURCES_UNREACHABLE: no repair pass, no fall-back.
//
// Every failure ends in an InstallToolResult with ok false and a text for the
// user; nothing here throws for a failed install. Progress lines go to the
// sink as they happen; `install_tool` sends them to the page ("kavio:wizard")
// and to ~/.kavio/logs/install.log. Lines, logs, results and error reports
// pass through a secret mask first: a key printed by a command never reaches
// any of them.
//
// Two installs may run at once (of different tools or the same one); nothing
// here keeps them apart beyond the runtimes' own locks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"
#include "installer/install_steps.hpp"
#include "runtimes/manifest.hpp"
#include "lib/redact.hpp"

namespace kavio {

inline constexpr std::string_view WIZARD_EVENT = "kavio:wizard";

// The outcome of one install; `attempts`: 0 the tool is unknown or the disk is
// too full, 1 the first attempt, 2 after the repair, 3 after the Codex
// fall-back.
struct InstallToolResult {
  bool ok = false;
  std::string tool;
  std::optional<std::string> version;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;
};
InstallToolResult failed_install_result(const std::string& tool, std::uint32_t attempts, std::string error);
// {"ok", "tool", "version", "attempts", "error"} in that order.
ordered_json install_result_to_json(const InstallToolResult& result);

// Texts of a verify failure that mean "the file is held by another program
// for a moment" (virus scanners on Windows): such a failure is retried.
inline constexpr std::string_view verify_retry_texts[] = {
    "找不到指定的文件",
    "找不到指定的路径",
    "进程无法访问",
    "另一个程序正在使用",
    "cannot access the file because it is being used",
    "batch file cannot be found",
    "不是有效的 win32 应用程序",
    "is not recognized as an internal or external command",
    "不是内部或外部命令",
    "系统找不到指定的文件",
};

// What an install reaches outside the recipe; tests replace members. Empty
// members use the real thing.
struct InstallEngineServices {
  InstallStepServices steps;
  // Free space of the system's temporary folder in MiB; nothing when unknown
  // (then the check is skipped). Default: "df -k".
  std::function<std::optional<std::uint64_t>()> free_mib;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Points a freshly verified tool at the built-in cloud provider.
  std::function<void(const std::string& tool_id, const InstallSink& sink)> configure_tool;
  // The Codex fall-back; default codex_binary_fallback.
  std::function<InstallToolResult(const Skill&, const std::string& tool_id, InstallToolResult previous,
                                  const InstallSink& sink)>
      codex_fallback;
};

// configure_installed_tool with its lines on an install sink.
void configure_installed_tool_with_sink(const std::string& tool_id, const InstallSink& sink);

// The free space of the folder's file system as "df -k" reports it, in MiB.
std::optional<std::uint64_t> free_mib_by_df(const std::filesystem::path& folder);

// The first line of the verify command's output (or "ok"), or the error text.
std::expected<std::string, std::string> verify_tool_install(const ToolSpec& spec, const InstallSink& sink);
std::expected<std::string, std::string> verify_tool_install(const ToolSpec& spec, const InstallSink& sink,
                                                            const InstallEngineServices& services);

InstallToolResult repair_tool_install(const Skill& manifest, const std::string& tool_id, const ToolSpec& spec,
                                      const InstallSink& sink, const InstallEngineServices& services = {});

// The whole install of one tool from this recipe.
InstallToolResult install_tool_from_manifest(const Skill& manifest, const std::string& tool_id,
                                             const InstallSink& sink);
InstallToolResult install_tool_from_manifest(const Skill& manifest, const std::string& tool_id,
                                             const InstallSink& sink, const InstallEngineServices& services);

// ~/.kavio/logs/install.log.
std::filesystem::path install_log_path();
// Appends "[tool/phase] line" to install.log; a log over 512 KiB first keeps
// only its last 256 KiB after a marker line. Failures are ignored.
void install_log_append(std::string_view tool, std::string_view phase, std::string_view line);

// The progress sink of `install_tool`: each line masked, sent to the page as
// "kavio:wizard" {"tool", "phase", "line"}, appended to install.log, and kept
// in a list of the latest lines (at most 120; at 121 the oldest 40 go).
class InstallProgress {
 public:
  InstallProgress(AppHandle app, std::string tool, SecretMask mask);
  void operator()(std::string_view phase, std::string_view line);
  InstallSink sink();
  std::vector<std::string> lines() const;
  const SecretMask& mask() const { return mask_; }

 private:
  AppHandle app_;
  std::string tool_;
  SecretMask mask_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The keys this process knows (the device key, the providers' keys, secret
// environment variables), gathered for one job.
SecretMask install_secret_mask();

// The body of `install_tool`: loads the recipe afresh (a newer published copy
// or the carried one), writes the header line to install.log, installs (what
// the registry check heard goes to install.log alone), and reports a failed
// install as an error report of kind "install_failed" with the latest
// progress lines. The recipe loader may be given (tests).
InstallToolResult run_install_job(const AppHandle& app, const std::string& tool_id);
InstallToolResult run_install_job(const AppHandle& app, const std::string& tool_id,
                                  const std::function<std::expected<Skill, std::string>()>& load_manifest,
                                  const InstallEngineServices& services);

// The body of `run_fix`: a fix command for a failed install, refused before
// anything runs when the command classifier finds it dangerous or cannot
// judge it (the same rules as the recipe's commands), run in a new empty
// folder of its own (never the application's current folder), its output
// streamed to the page as "kavio:wizard" lines of the tool (masked). Nothing
// to the install log.
std::expected<void, std::string> run_fix_job(const AppHandle& app, const std::string& tool_id,
                                             const std::string& cmd);

}  // namespace kavio
