#pragma once
// The shell's own commands for the page's desktop: where the application runs,
// launching desktop apps and editors, opening folders, the task list, folder
// listings and file previews, pasted images, help guides and online pages,
// in-app browser windows, the two desktop-integration actions, and the page's
// own failure reports (report_bug).
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavio {

// Registers every command body of the shell and binds the run functions of
// runtime.context_menu.set and runtime.desktop.pin; once per process (the
// composition root calls it).
void wire_shell();

// The running application's bundle: the nearest ancestor of the executable
// (the executable included) whose name ends in ".app", else its folder.
std::expected<std::filesystem::path, std::string> locate_app_bundle();

// Starts a desktop AI app by its id (codex-app, clawx, hermes-app,
// ravo-switch) and writes one line to the "launch" topic log either way.
std::expected<void, std::string> launch_desktop_app(const std::string& id);
// The `--launch-test [app id]` switch: launches the app (the empty id when none
// is given) and returns the exit status.
int run_launch_test(const std::vector<std::string>& args);

// Shows a file or folder selected in the file manager.
// Error: "在 Finder 中显示失败：{}".
std::expected<void, std::string> reveal_in_finder(const std::string& path);

// Opens a path with the system's default application without waiting.
// Error: "打开文件夹失败：{}".
std::expected<void, std::string> open_path_external(const std::string& path);

// Where a successful launch from the page is counted; the metrics module puts
// its recorder here. Nothing is recorded until then.
using ToolUseRecorder = std::function<void(const std::string& tool, const std::string& how)>;
void set_tool_use_recorder(ToolUseRecorder recorder);

}  // namespace kavio
