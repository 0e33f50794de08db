#pragma once
// What this system left on the machine, and taking it away again: the
// footprint scan (runtime.footprint.inspect), the removal of chosen items
// (runtime.footprint.remove), the uninstall of one AI tool
// (runtime.aitool.uninstall), the self-uninstall whose last step a small
// script does after the application has ended, and the two headless switches
// --cleanup-scan and --cleanup-run.
//
// Every removal reports what really happened: an item that is still there
// afterwards is an error, never a success.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"
#include "lib/json.hpp"

namespace kavio {

inline constexpr std::string_view kCleanupProgressEvent = "kavio:cleanup_progress";
inline constexpr std::string_view kUninstallProgressEvent = "kavio:uninstall_progress";

// ---------------------------------------------------------------- scan

struct FootprintItem {
  std::string id;
  std::string group;  // "core", "config" or "aitool"
  std::string name;
  std::string detail;
  bool safe = true;   // false for installed software
  std::string warn;   // empty when there is no warning
};
// {"id","group","name","detail","safe","warn"}
ordered_json footprint_item_json(const FootprintItem& item);

// One scan: every probe's finding.
struct FootprintProbes {
  std::vector<std::filesystem::path> skills_in_tools;
  bool desktop_link = false;
  bool path_block = false;
  bool config_claude = false;
  bool config_codex = false;
  bool config_hermes = false;
  std::vector<std::string> mcp_connectors;  // display names, catalog order
  bool codex_proxy = false;
  bool cmd_claude = false;
  bool cmd_codex = false;
  bool cmd_openclaw = false;
  bool cmd_hermes = false;
  bool ollama = false;
  struct Tool {
    std::string id, name, desc;
    bool installed = false;
  };
  std::vector<Tool> capability_tools;
};

// Runs every probe at the same time and returns when all have finished; reads
// only. A probe that fails counts as finding nothing.
FootprintProbes scan_footprint();
// The items of a scan, in display order.
std::vector<FootprintItem> footprint_items(const FootprintProbes& probes);
// {"count", "items"}: the output of runtime.footprint.inspect.
json inspect_footprint();

// The built-in skills' folders in the AI tools' skills folders.
std::vector<std::filesystem::path> list_skills_in_tools();
// Whether the file reads as UTF-8 text that holds `needle`.
bool file_contains(const std::filesystem::path& path, std::string_view needle);

// ---------------------------------------------------------------- shell start file and desktop link

// The text without the PATH lines this system wrote: each line that holds
// both "export PATH" and `kavio_home`, and the marker comment the writer puts
// right above such a line (with the empty line it adds before that comment).
// Every other byte stays as it was, line ends included. Also how many lines
// went.
struct ShellTextEdit {
  std::string text;
  int removed = 0;
};
ShellTextEdit shell_text_without_kavio_path(std::string_view text, std::string_view kavio_home);
// Whether one of the text's lines holds both "export PATH" and `kavio_home`.
bool shell_text_has_kavio_path(std::string_view text, std::string_view kavio_home);

// Takes this system's PATH lines out of the shell start file (temporary
// sibling and rename, a timestamped backup first, the file's mode kept). True
// when lines were taken out, false when there were none; the error when the
// file held some but could not be rewritten.
std::expected<bool, std::string> remove_path_block(const ProgressSink& sink);
// The local install's desktop launcher, when there is a desktop folder.
std::optional<std::filesystem::path> desktop_link_path();
// Deletes the launcher (a file or a link; a folder stays). True when it was
// deleted, false when there was none.
std::expected<bool, std::string> remove_desktop_link(const ProgressSink& sink);

// ---------------------------------------------------------------- self-uninstall

// The script that waits for process `wait_for` to end and then deletes
// `folder` and itself. The folder reaches the script as its first argument,
// so no character of its name is ever read by the shell.
std::string removal_script_text(pid_t wait_for);
// Writes the script into the temporary folder under a name of its own
// (mode 0700) and starts it, with `folder` as its argument, without waiting.
// The script's path. `folder` must be a folder named ".kavio".
std::expected<std::filesystem::path, std::string> schedule_folder_removal(pid_t wait_for,
                                                                         const std::filesystem::path& folder);
// The PATH lines, the desktop launcher and the pointer blocks go now; ~/.kavio
// goes once this process has ended. Progress lines also go to the
// "uninstall" topic log.
std::expected<void, std::string> uninstall_app(const ProgressSink& sink);

// ---------------------------------------------------------------- AI tool uninstall

// The first file of that name in the tool folders (the portable Node's first).
std::optional<std::filesystem::path> find_in_node_dirs(std::string_view program);
// `npm uninstall -g <package>` in each npm prefix this system knows that holds
// the package (the installer's ~/.local, ~/.npm-global, those of the tool
// folders), else in npm's own: "已卸载 <package>", or why not.
std::expected<std::string, std::string> npm_uninstall_global(const std::string& package,
                                                             const ProgressSink& sink);
// Once a removal has run: `success` when the command is gone from where the
// footprint scan looks for it (the tool folders, then the PATH a child gets),
// else "<display> 仍在 <where>：<why>".
std::expected<std::string, std::string> command_gone(std::string_view command, std::string_view display,
                                                     std::string success, std::string_view why);
// The launcher shims ~/.kavio/shims/<name>[.cmd|.exe|.bat|.ps1].
void remove_tool_shims(std::string_view name);
std::string ollama_uninstall_hint();
// "claude-code" (or "claude"), "codex", "openclaw", "hermes", "ollama".
// Claude Code and Codex go by every route this system installs them: npm, the
// official installer's launcher in ~/.local/bin with its folder, Codex's
// single-file fall-back.
std::expected<std::string, std::string> remove_ai_tool(const std::string& tool_id, const ProgressSink& sink);
// The footprint items "tool-claude" and "tool-codex": the same routes, with
// what each took away as the message (npm's own when nothing else was there).
std::expected<std::string, std::string> remove_tool_footprint(const std::string& id, const ProgressSink& sink);

// ---------------------------------------------------------------- removal

// One footprint id other than "kavio-home": the success or the error text.
std::expected<std::string, std::string> remove_footprint_item(const std::string& id, const ProgressSink& sink);
// Each id but "kavio-home", in order, through remove_footprint_item, each
// outcome handed to `outcome`; whether "kavio-home" was among the ids (its
// removal is the caller's, after everything else).
using FootprintOutcome =
    std::function<void(const std::string& id, const std::expected<std::string, std::string>& result)>;
bool remove_footprint_items(const std::vector<std::string>& ids, const ProgressSink& sink,
                            const FootprintOutcome& outcome);
// Copies a file or folder tree (links, caches and logs left out); the bytes
// copied.
std::expected<std::uint64_t, std::string> preserve_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target,
                                                        const ProgressSink& sink);
// The run functions of the three catalog actions.
ActionResult footprint_remove_action(const json& input, const ProgressSink& sink);
ActionResult aitool_uninstall_action(const json& input, const ProgressSink& sink);

// ---------------------------------------------------------------- headless switches

// --cleanup-scan [output]: the scan as a readable report. Always 0.
int run_cleanup_scan_test(const std::vector<std::string>& args);
// --cleanup-run ids [output]: removes the comma-separated ids. Always 0.
int run_cleanup_run_test(const std::vector<std::string>& args);

// Binds the actions and registers the page commands; once per process.
void wire_cleanup();

}  // namespace kavio
