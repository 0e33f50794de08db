/*
 * Turns each request into a command line for a desktop helper and starts it detached through one
 * shared function, so the callers get only a start error back. Applications go through a search
 * first: the data folders are listed in order of precedence, their .desktop files are read and
 * matched, and the winner is passed to whichever launcher is on PATH. Revealing an item leaves the
 * choice between D-Bus and xdg-open to a small shell script, since only the D-Bus reply tells
 * whether a file manager answered.
 */
#include "platform/opener.hpp"

#include <algorithm>
#include <fstream>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Helpers write to our own streams (a terminal user sees their complaints)
// and never read from our input.
std::expected<void, std::string> start_detached(Command command) {
  command.stdin_mode(Stdio::Null).stdout_mode(Stdio::Inherit).stderr_mode(Stdio::Inherit);
  auto pid = spawn_detached(command);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

std::optional<std::string> on_path(const std::string& program) {
  return find_in_path(program, env_raw("PATH").value_or(""));
}

// Changes only the bytes A to Z ('C' is 67, plus 32 gives 99, 'c'), so UTF-8 names pass through
// intact and the locale has no say.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// The order is the precedence that the searches rely on: the user's folder comes before the
// system's. HOME counts only when XDG_DATA_HOME is unset or empty.
std::vector<fs::path> application_dirs() {
  std::vector<fs::path> dirs;
  if (auto data_home = env_raw("XDG_DATA_HOME"); data_home && !data_home->empty()) {
    dirs.push_back(fs::path(*data_home) / "applications");
  } else if (auto home = env_raw("HOME"); home && !home->empty()) {
    dirs.push_back(fs::path(*home) / ".local" / "share" / "applications");
  }
  std::string data_dirs = env_raw("XDG_DATA_DIRS").value_or("");
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= data_dirs.size()) {
    auto end = data_dirs.find(':', start);
    if (end == std::string::npos) end = data_dirs.size();
    // Empty segments are skipped, or they would become the relative path "applications": "/a::/b"
    // gives just /a/applications and /b/applications.
    if (end > start) dirs.push_back(fs::path(data_dirs.substr(start, end - start)) / "applications");
    start = end + 1;
  }
  return dirs;
}

struct EntryInfo {
  std::string name;
  bool hidden = false;
  bool application = true;
};

// Reads just the keys the search needs. A translated key such as Name[de]= does not start with
// "Name=", so only the untranslated name is kept. A file that cannot be opened leaves the defaults
// standing.
EntryInfo read_entry(const fs::path& file) {
  EntryInfo info;
  std::ifstream in(file);
  bool in_main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Other groups, such as the actions of an entry, carry a Name= of their own that must not
    // replace the application's.
    if (line.starts_with("[")) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    if (line.starts_with("Name=")) info.name = line.substr(5);
    else if (line == "Hidden=true") info.hidden = true;
    else if (line.starts_with("Type=")) info.application = line.substr(5) == "Application";
  }
  return info;
}

// "Codex" matches Codex.desktop, codex.desktop and com.example.Codex.desktop.
bool stem_matches(const fs::path& file, const std::string& lower_name) {
  std::string stem = ascii_lower(file.stem().string());
  if (stem == lower_name) return true;
  auto dot = stem.rfind('.');
  return dot != std::string::npos && stem.substr(dot + 1) == lower_name;
}

// The desktop id gtk-launch takes: the path below the applications folder with
// "/" turned into "-".
std::string desktop_id(const fs::path& entry) {
  for (const auto& dir : application_dirs()) {
    std::error_code ec;
    auto rel = fs::relative(entry, dir, ec);
    // An entry outside this folder comes out as a path starting with "..", so the next folder is
    // tried; the bare file name is the last resort.
    if (ec || rel.empty() || rel.string().starts_with("..")) continue;
    std::string id = rel.string();
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
  }
  return entry.filename().string();
}

}  // namespace

std::expected<void, std::string> open_with_default_app(const std::string& target) {
  return start_detached(Command("xdg-open", {target}));
}

std::expected<void, std::string> reveal_in_file_manager(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) absolute = fs::path(path);
  absolute = absolute.lexically_normal();
  // A trailing slash leaves no file name after normalizing, so "/home/u/docs/" is cut to
  // "/home/u/docs" and its holding folder becomes /home/u. The root has no relative part and stays
  // as both item and folder.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  fs::path folder = absolute.has_relative_path() ? absolute.parent_path() : absolute;

  // The file manager on the session bus selects the item; when none answers,
  // the folder that holds it is the next best thing. A session without a bus
  // address gets no dbus-send at all, which could otherwise start a bus of its own.
  auto bus = env_raw("DBUS_SESSION_BUS_ADDRESS");
  if (bus && !bus->empty() && on_path("dbus-send")) {
    // The paths arrive as $1 and $2, with "kavio-reveal" as $0, so no character in them is read as
    // shell syntax. The wait for the reply, up to 5000 ms, happens in the detached shell and not
    // in the caller.
    static const std::string kScript =
        "dbus-send --session --print-reply --reply-timeout=5000 "
        "--dest=org.freedesktop.FileManager1 /org/freedesktop/FileManager1 "
        "org.freedesktop.FileManager1.ShowItems \"array:string:$1\" \"string:\" >/dev/null 2>&1 "
        "|| exec xdg-open \"$2\"";
    return start_detached(Command("sh", {"-c", kScript, "kavio-reveal", file_uri(absolute), folder.string()}));
  }
  return start_detached(Command("xdg-open", {folder.string()}));
}

std::optional<fs::path> find_desktop_entry(const std::string& name) {
  const std::string wanted = ascii_lower(name);
  // An empty name would otherwise equal the empty Name of an entry that has none.
  if (wanted.empty()) return std::nullopt;
  for (const auto& dir : application_dirs()) {
    std::error_code ec;
    std::vector<fs::path> files;
    // A missing folder sets ec and the loop never runs; an error midway ends the walk, and the
    // files found so far are still tried.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes the same entry win on each run when
    // several match.
    std::sort(files.begin(), files.end());
    // File names first: a Name= of another entry must not win over the entry
    // that carries the name itself.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& file : files) {
        EntryInfo info = read_entry(file);
        if (info.hidden || !info.application) continue;
        bool hit = pass == 0 ? stem_matches(file, wanted) : ascii_lower(info.name) == wanted;
        if (hit) return file;
      }
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> launch_application(const std::string& name) {
  auto entry = find_desktop_entry(name);
  if (!entry) return std::unexpected("没有找到应用 " + name);
  // The two launchers take different arguments: gtk-launch wants the desktop id, gio the path of
  // the entry file.
  if (on_path("gtk-launch")) return start_detached(Command("gtk-launch", {desktop_id(*entry)}));
  if (on_path("gio")) return start_detached(Command("gio", {"launch", entry->string()}));
  return std::unexpected(std::string("没有找到启动桌面应用的程序（gtk-launch 或 gio）"));
}

std::expected<void, std::string> start_program(const std::string& program, const std::vector<std::string>& args) {
  return start_detached(Command(program, args));
}

std::expected<void, std::string> open_terminal_running(const fs::path& script) {
  struct Emulator {
    const char* program;
    const char* run_flag;  // what comes before the script
  };
  static constexpr Emulator kEmulators[] = {
      {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
      {"xfce4-terminal", "-x"},      {"xterm", "-e"},
  };
  for (const auto& e : kEmulators) {
    // The first emulator on PATH is final: if it fails to start, its error is returned and the
    // later ones are not tried.
    if (!on_path(e.program)) continue;
    return start_detached(Command(e.program, {e.run_flag, script.string()}));
  }
  return std::unexpected(
      std::string("没有找到终端程序（x-terminal-emulator、gnome-terminal、konsole、xfce4-terminal、xterm）"));
}

std::string file_uri(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The byte must be unsigned, or one above 127 could give a negative index into kHex. A space
  // (0x20) becomes %20. A comma becomes %2C, which matters to dbus-send, as it splits array items
  // at commas.
  for (unsigned char c : absolute.string()) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kavio
