// The self-uninstall: the PATH lines in the shell start file, the desktop
// launcher and the pointer blocks go at once; ~/.kavio is deleted by a script
// that waits until this process has ended.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cleanup/cleanup.hpp"
#include "identity/identity.hpp"
#include "lib/home.hpp"
#include "lib/shell_start.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "providers/config_write.hpp"
#include "update/local_install.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUninstallTopic = "uninstall";

// One line of a text: its content (line end and a carriage return before it
// left out) and its whole bytes.
struct TextLine {
  std::string_view content;
  std::string_view whole;
};

std::vector<TextLine> split_lines_keeping_ends(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view whole = text.substr(pos, end - pos);
    std::string_view content = whole;
    if (content.ends_with('\n')) content.remove_suffix(1);
    if (content.ends_with('\r')) content.remove_suffix(1);
    lines.push_back({content, whole});
    pos = end;
  }
  return lines;
}

bool is_kavio_path_line(std::string_view line, std::string_view kavio_home) {
  return !kavio_home.empty() && line.find("export PATH") != std::string_view::npos &&
         line.find(kavio_home) != std::string_view::npos;
}

// "~/.zshrc" for the shell start file.
std::string start_file_label(const fs::path& file) { return "~/" + file.filename().string(); }

ProgressSink logged(const ProgressSink& sink) {
  return [sink](const std::string& line) {
    topic_log(kUninstallTopic, line);
    if (sink) sink(line);
  };
}

}  // namespace

bool shell_text_has_kavio_path(std::string_view text, std::string_view kavio_home) {
  for (const auto& line : split_lines_keeping_ends(text)) {
    if (is_kavio_path_line(line.content, kavio_home)) return true;
  }
  return false;
}

ShellTextEdit shell_text_without_kavio_path(std::string_view text, std::string_view kavio_home) {
  const auto lines = split_lines_keeping_ends(text);
  std::vector<bool> drop(lines.size(), false);
  ShellTextEdit edit;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_kavio_path_line(lines[i].content, kavio_home)) continue;
    drop[i] = true;
    ++edit.removed;
    // The writer's own block: an empty line, the marker comment, the PATH line.
    if (i >= 1 && !drop[i - 1] && lines[i - 1].content == kShellPathComment) {
      drop[i - 1] = true;
      if (i >= 2 && !drop[i - 2] && lines[i - 2].content.empty()) drop[i - 2] = true;
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) edit.text += lines[i].whole;
  }
  return edit;
}

std::expected<bool, std::string> remove_path_block(const ProgressSink& sink) {
  auto file = shell_start_file();
  if (!file) return false;
  std::error_code ec;
  if (!fs::exists(*file, ec)) return false;
  const std::string label = start_file_label(*file);
  auto text = read_file(*file);
  if (!text) {
    if (sink) sink(fmt::format("✗ 读取 {} 失败：{}", label, text.error()));
    return std::unexpected(fmt::format("读取 {} 失败：{}", label, text.error()));
  }
  const auto edit = shell_text_without_kavio_path(*text, kavio_home_dir().string());
  if (edit.removed == 0) return false;
  // The file as it was stays beside it, marked as a state that held Kavio's
  // entries (<name>.kavio-bak.<seconds>.with-kavio).
  backup_config_file(*file, FirstBackup::Skip);
  if (auto written = write_config_verified(*file, edit.text); !written) {
    if (sink) sink(fmt::format("✗ 未能从 {} 移除 Kavio 便携工具 PATH：{}", label, written.error()));
    return std::unexpected(fmt::format("未能从 {} 移除 PATH 项：{}", label, written.error()));
  }
  if (sink) sink(fmt::format("已从 {} 移除 Kavio 便携工具 PATH", label));
  return true;
}

std::optional<fs::path> desktop_link_path() {
  auto desktop = user_desktop_dir();
  if (!desktop) return std::nullopt;
  return *desktop / kLauncherName;
}

std::expected<bool, std::string> remove_desktop_link(const ProgressSink& sink) {
  auto link = desktop_link_path();
  if (!link) return false;
  std::error_code ec;
  const auto status = fs::symlink_status(*link, ec);
  if (!fs::exists(status)) return false;
  if (fs::is_directory(status) || !fs::remove(*link, ec) || ec) {
    const std::string why = ec ? ec.message() : std::string("不是文件");
    if (sink) sink(fmt::format("✗ 未能删除桌面快捷方式 {}：{}", link->string(), why));
    return std::unexpected(fmt::format("未能删除桌面快捷方式 {}：{}", link->string(), why));
  }
  if (sink) sink(fmt::format("已删除桌面快捷方式 {}", link->filename().string()));
  return true;
}

std::string removal_script_text(pid_t wait_for) {
  return fmt::format(
      "#!/bin/sh\n"
      "while kill -0 {} 2>/dev/null; do sleep 0.5; done\n"
      "rm -rf -- \"$1\"\n"
      "rm -f -- \"$0\"\n",
      wait_for);
}

std::expected<fs::path, std::string> schedule_folder_removal(pid_t wait_for, const fs::path& folder) {
  // Nothing but the system's own folder is ever handed to rm -rf.
  if (folder.filename() != ".kavio") return std::unexpected(fmt::format("拒绝删除非 Kavio 目录：{}", folder.string()));
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // A name of its own, created exclusively with mode 0600: a file planted under
  // a name guessed in advance can never be the one that runs.
  std::string name = (tmp / "kavio_uninstall_XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::unexpected(fmt::format("写卸载脚本失败: {}", std::strerror(errno)));
  const fs::path script = name;
  const std::string text = removal_script_text(wait_for);
  const bool written = write_all(fd, text).has_value() && ::fchmod(fd, 0700) == 0;
  const int err = errno;
  ::close(fd);
  if (!written) {
    fs::remove(script, ec);
    return std::unexpected(fmt::format("写卸载脚本失败: {}", std::strerror(err)));
  }
  Command sh("sh", {script.string(), folder.string()});
  sh.stdin_mode(Stdio::Null).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null).group(ProcessGroup::Own);
  if (auto started = spawn_detached(sh); !started) {
    return std::unexpected(fmt::format("启动卸载脚本失败: {}", started.error()));
  }
  return script;
}

std::expected<void, std::string> uninstall_app(const ProgressSink& sink) {
  topic_log_section(kUninstallTopic, "开始一键卸载 Kavio");
  const ProgressSink log_sink = logged(sink);
  (void)remove_path_block(log_sink);
  (void)remove_desktop_link(log_sink);
  // The tools' memory files would otherwise point at a manual that is gone.
  if (auto unlinked = set_pointer_block(profile_home_dir(), false, {}); !unlinked) {
    log_sink(fmt::format("✗ 未能移除 AI 工具记忆文件里的 Kavio 指引：{}", unlinked.error()));
  } else if (!unlinked->empty()) {
    log_sink(fmt::format("已移除 {} 个 AI 工具记忆文件里的 Kavio 指引", unlinked->size()));
  }
  auto scheduled = schedule_folder_removal(::getpid(), kavio_home_dir());
  if (!scheduled) {
    topic_log(kUninstallTopic, scheduled.error());
    return std::unexpected(scheduled.error());
  }
  log_sink("已安排：Kavio 退出后自动清理 ~/.kavio");
  topic_log(kUninstallTopic, "卸载流程已排定（目录删除由延迟脚本在退出后执行）");
  return {};
}

}  // namespace kavio
