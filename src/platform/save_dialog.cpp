#include "platform/save_dialog.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/process.hpp"

namespace kavio {
namespace {

std::mutex g_mutex;
SaveDialogFn g_dialog;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

SaveDialogResult desktop_save_dialog(const SaveDialogRequest& request) {
  if (!env_text("DISPLAY") && !env_text("WAYLAND_DISPLAY")) {
    return std::unexpected(std::string("没有可用的桌面显示，无法打开保存对话框"));
  }
  const std::string path_value = env_text("PATH").value_or("");
  const std::string pattern = "*." + request.extension;
  std::optional<Command> command;
  if (find_in_path("zenity", path_value)) {
    command.emplace("zenity", std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                       "--filename=" + request.default_name,
                                                       "--file-filter=" + request.filter_name + " | " + pattern});
  } else if (find_in_path("kdialog", path_value)) {
    command.emplace("kdialog", std::vector<std::string>{"--getsavefilename", request.default_name,
                                                        pattern + "|" + request.filter_name});
  }
  if (!command) {
    return std::unexpected(
        std::string("找不到保存对话框程序（zenity 或 kdialog）：请先安装 zenity（Debian/Ubuntu：sudo apt install zenity）"));
  }
  auto done = run_captured(*command);
  if (!done) return std::unexpected(done.error());
  // Both programs end with 1 when the user cancels.
  if (done->exit_code != 0) return std::optional<std::string>();
  std::string chosen = done->out;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (chosen.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(chosen));
}

}  // namespace

SaveDialogResult choose_save_location(const SaveDialogRequest& request) {
  SaveDialogFn dialog;
  {
    std::lock_guard lock(g_mutex);
    dialog = g_dialog;
  }
  return dialog ? dialog(request) : desktop_save_dialog(request);
}

SaveDialogFn set_save_dialog(SaveDialogFn dialog) {
  std::lock_guard lock(g_mutex);
  std::swap(g_dialog, dialog);
  return dialog;
}

}  // namespace kavio
