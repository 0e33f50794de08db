#include "update/local_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "lib/home.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTopic = "install-local";
constexpr std::string_view kSkippedFolders[] = {"node_modules", ".git", "target", ".cache"};

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

struct Counters {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  const LocalInstallRun* run = nullptr;
};

// The nearest ancestor of the executable (itself included) named *.app.
std::optional<fs::path> app_bundle_of(const fs::path& executable) {
  for (fs::path p = executable; !p.empty();) {
    if (p.extension() == ".app") return p;
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  return std::nullopt;
}

std::string relative_text(const fs::path& path, const fs::path& root) {
  const std::string p = path.generic_string();
  std::string r = root.generic_string();
  if (!r.empty() && r.back() != '/') r.push_back('/');
  if (p.starts_with(r)) return utf8_lossy(p.substr(r.size()));
  return utf8_lossy(p);
}

// One file onto its destination, replaced in one step: a sibling is written
// and renamed over the destination, so a copy that fails halfway leaves the
// old file whole, and a running program at the destination is replaced
// instead of written into.
std::expected<void, std::string> copy_one(const fs::path& source, const fs::path& dest, const std::string& rel,
                                          Counters& counters) {
  std::error_code ec;
  const fs::path parent = dest.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("创建目录失败 {}: {}", path_text(parent), ec.message()));

  std::error_code dest_ec, source_ec;
  const fs::path real_dest = fs::canonical(dest, dest_ec);
  const fs::path real_source = fs::canonical(source, source_ec);
  const bool same = (!dest_ec && !source_ec && real_dest == real_source) || (dest_ec && source_ec);
  if (same && fs::exists(fs::symlink_status(dest, ec))) return {};  // already the same file

  const fs::path temporary = parent / fmt::format(".{}.kavio-new-{}", dest.filename().string(), ::getpid());
  auto failed = [&](const std::error_code& why) -> std::expected<void, std::string> {
    std::error_code ignore;
    fs::remove(temporary, ignore);
    return std::unexpected(fmt::format("复制 {} 失败: {}", path_text(source), why.message()));
  };
  fs::remove(temporary, ec);
  ec.clear();
  if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec) || ec) return failed(ec);
  fs::rename(temporary, dest, ec);
  if (ec) return failed(ec);

  counters.files += 1;
  counters.bytes += fs::file_size(dest, ec);
  topic_log(kTopic, rel);
  if (counters.run->progress) counters.run->progress(rel, counters.files);
  return {};
}

std::expected<void, std::string> copy_app_tree(const fs::path& source, const fs::path& dest, const fs::path& root,
                                               Counters& counters) {
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return std::unexpected(fmt::format("读取目录失败 {}: {}", path_text(source), ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("遍历目录项失败: {}", ec.message()));
    const fs::path entry = it->path();
    std::error_code kind_ec;
    const auto status = fs::status(entry, kind_ec);  // follows links
    if (fs::is_directory(status)) {
      const std::string name = entry.filename().string();
      bool skipped = false;
      for (auto s : kSkippedFolders) skipped = skipped || name == s;
      if (skipped) continue;
      if (auto r = copy_app_tree(entry, dest, root, counters); !r) return r;
    } else if (fs::is_regular_file(status)) {
      const std::string rel = relative_text(entry, root);
      if (auto r = copy_one(entry, dest / fs::path(rel), rel, counters); !r) return r;
    }
    // Anything else (a link that points nowhere, a socket) is left out.
  }
  return {};
}

// Replaces whatever file or link is at `launcher` with the launcher for
// `program`; a real folder there stays and no launcher is made.
std::optional<std::string> make_launcher(const fs::path& desktop, const fs::path& program, const fs::path& icon) {
  std::error_code ec;
  if (!fs::is_directory(desktop, ec)) return std::nullopt;
  if (!fs::is_regular_file(program, ec)) return std::nullopt;
  if (!write_file_atomic(icon, kavio_icon_svg(), 0644)) return std::nullopt;
  const fs::path launcher = desktop / kLauncherName;
  if (fs::is_directory(fs::symlink_status(launcher, ec))) return std::nullopt;
  fs::remove(launcher, ec);
  if (!write_file_atomic_with_mode(launcher, desktop_entry_text(program, icon), 0755)) return std::nullopt;
  return path_text(launcher);
}

// A value of the launcher's Exec key: the program quoted as the desktop entry
// rules ask, then escaped as a string value.
std::string exec_value(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : path_text(program)) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted += "\"";
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string string_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

ordered_json install_result_to_json(const InstallResult& r) {
  ordered_json out = ordered_json::object();
  out["install_dir"] = r.install_dir;
  out["shortcut"] = r.shortcut ? ordered_json(*r.shortcut) : ordered_json();
  out["files_copied"] = r.files_copied;
  out["bytes"] = r.bytes;
  out["was_update"] = r.was_update;
  return out;
}

std::optional<fs::path> xdg_desktop_dir(const fs::path& home, const std::optional<fs::path>& config_home) {
  if (home.empty()) return std::nullopt;
  const fs::path config = config_home && config_home->is_absolute() ? *config_home : home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  while (in && std::getline(in, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    std::string_view rest = std::string_view(line).substr(i);
    constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    if (rest.size() < 2 || rest.front() != '"') continue;
    std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value(rest.substr(1, close - 1));
    if (value.starts_with("$HOME")) {
      std::string tail = value.substr(5);
      if (!tail.empty() && tail.front() != '/') continue;
      while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
      found = tail.empty() ? home : home / tail;
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  if (found) return found;
  return home / "Desktop";
}

std::string desktop_entry_text(const fs::path& program, const fs::path& icon) {
  std::string s;
  s += "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Version=1.0\n";
  s += "Name=Kavio\n";
  s += "Name[zh_CN]=Kavio AI 管家\n";
  s += "Comment=Kavio AI 管家\n";
  s += "Exec=" + exec_value(program) + "\n";
  s += "Icon=" + string_value(path_text(icon)) + "\n";
  s += "Terminal=false\n";
  s += "Categories=Development;Utility;\n";
  s += "StartupNotify=true\n";
  return s;
}

std::optional<fs::path> user_desktop_dir() {
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::optional<fs::path> config;
  if (auto c = env_var("XDG_CONFIG_HOME"); c && !c->empty()) config = fs::path(*c);
  return xdg_desktop_dir(fs::path(*home), config);
}

std::expected<LocalInstallRun, std::string> running_local_install() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("定位当前程序失败: " + ec.message());
  LocalInstallRun run;
  run.executable = exe;
  run.install_dir = kavio_home_dir();
  run.desktop_dir = user_desktop_dir();
  run.progress = [](const std::string& rel, std::uint64_t count) {
    emit_event(std::string(kInstallProgressEvent), json{{"rel", rel}, {"count", count}});
  };
  return run;
}

std::expected<InstallResult, std::string> install_local_run(const LocalInstallRun& run) {
  const fs::path& exe = run.executable;
  const std::optional<fs::path> bundle = app_bundle_of(exe);
  if (!bundle && (!exe.has_parent_path() || exe.parent_path().empty())) {
    return std::unexpected(std::string("当前程序无父目录"));
  }
  const fs::path source = bundle ? *bundle : exe.parent_path();

  std::error_code ec;
  const bool was_update = fs::exists(run.install_dir, ec);
  topic_log(kTopic, fmt::format("===== {} src={} dst={} =====", was_update ? "覆盖更新" : "首次安装",
                                path_text(source), path_text(run.install_dir)));

  const fs::path target = bundle ? run.install_dir / bundle->filename() : run.install_dir;
  ec.clear();
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(fmt::format("创建安装目录失败 {}: {}", path_text(target), ec.message()));

  Counters counters;
  counters.run = &run;
  if (bundle) {
    KAVIO_TRY(copy_app_tree(*bundle, target, *bundle, counters));
  } else {
    // The program alone: the folder it runs from may be a shared one (a
    // system bin folder) whose other files are none of ours.
    const std::string rel = path_text(exe.filename());
    KAVIO_TRY(copy_one(exe, target / exe.filename(), rel, counters));
  }

  InstallResult result;
  result.install_dir = path_text(run.install_dir);
  result.files_copied = counters.files;
  result.bytes = counters.bytes;
  result.was_update = was_update;
  if (run.desktop_dir) {
    const fs::path installed = bundle ? run.install_dir / "Kavio.app" / fs::relative(exe, *bundle, ec)
                                      : run.install_dir / "kavio-mini";
    result.shortcut = make_launcher(*run.desktop_dir, installed, run.install_dir / kInstalledIconName);
  }
  return result;
}

}  // namespace kavio
