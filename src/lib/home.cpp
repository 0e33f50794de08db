/*
 * Works out folders from environment variables and judges whether a path lies inside or below one
 * of them. Two roots exist side by side: home_dir() ignores KAVIO_TEST_HOME, while
 * effective_home_dir() prefers it, and the Claude and Codex paths start from the second. Nothing
 * is cached, so a changed variable shows in the next call. usable_codex_home_dir() first picks the
 * folder by name and only then asks the file system about it.
 */
#include "lib/home.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "platform/environment.hpp"

namespace kavio {

std::optional<std::string> env_var(const std::string& name) {
  auto raw = env_raw(name);
  // Invalid UTF-8 reads as unset, but a set, empty variable comes back as an empty string, so
  // callers that mind test for it.
  if (!raw || !is_valid_utf8(*raw)) return std::nullopt;
  return raw;
}

std::optional<std::filesystem::path> find_home_dir() {
  if (auto v = env_var("USERPROFILE")) return std::filesystem::path(*v);
  if (auto v = env_var("HOME")) return std::filesystem::path(*v);
  return std::nullopt;
}

std::filesystem::path home_dir() { return find_home_dir().value_or("."); }

std::filesystem::path effective_home_dir() {
  if (auto v = env_var("KAVIO_TEST_HOME"); v && !v->empty()) return *v;
  return home_dir();
}

std::filesystem::path kavio_home_dir() { return home_dir() / ".kavio"; }

std::filesystem::path logs_dir() { return kavio_home_dir() / "logs"; }

std::filesystem::path claude_settings_path() {
  return effective_home_dir() / ".claude" / "settings.json";
}

std::filesystem::path normal_folder_path(std::string_view name) {
  const bool absolute = name.starts_with('/');
  std::string out = absolute ? "/" : "";
  std::size_t start = 0;
  // With "<=" a final empty part still gets its turn and is dropped like the others: "/x//ch/."
  // splits into "", "x", "", "ch" and "." and gives "/x/ch".
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) out = ".";
  return out;
}

namespace {

// CODEX_HOME when it is set and names something, as one spelling.
std::optional<std::filesystem::path> codex_home_variable() {
  auto dir = env_var("CODEX_HOME");
  if (!dir || dir->empty()) return std::nullopt;
  return normal_folder_path(*dir);
}

}  // namespace

std::filesystem::path codex_home_dir_in(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  if (auto dir = codex_home_variable()) {
    const fs::path chosen = std::move(*dir);
    auto test_home = env_var("KAVIO_TEST_HOME");
    if (!test_home || test_home->empty()) return chosen;
    std::error_code ec;
    const fs::path full = fs::absolute(chosen, ec).lexically_normal();
    const fs::path base = fs::absolute(fs::path(*test_home), ec).lexically_normal();
    const fs::path rel = full.lexically_relative(base);
    // With the test home /tmp/t, /tmp/t/ch gives "ch" and is followed; /home/u/ch gives
    // "../../home/u/ch" and falls through to the default folder.
    if (!ec && !rel.empty() && *rel.begin() != "..") return chosen;
  }
  return default_codex_home_in(home);
}

std::filesystem::path default_codex_home_in(const std::filesystem::path& home) { return home / ".codex"; }

std::filesystem::path codex_home_dir() { return codex_home_dir_in(effective_home_dir()); }

std::optional<std::string> codex_home_problem(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  // Missing (also a link to nowhere, which the writers' own checks report):
  // nothing stands in the way of making it.
  if (!ec && (fs::is_directory(st) || !fs::exists(st))) return std::nullopt;
  // A path that runs through a file gives not_a_directory and goes on to the refusal; another
  // error, such as denied permission, does not show that a file is in the way.
  if (ec && ec != std::errc::not_a_directory) return std::nullopt;
  // Both sides are compared in normal form, so the message blames CODEX_HOME only when `dir` is
  // the folder it names.
  const bool named = [&] {
    auto v = codex_home_variable();
    return v && *v == normal_folder_path(dir.string());
  }();
  if (named) {
    return fmt::format("CODEX_HOME 指向的 {} 不是文件夹，Codex 用不了它：请让 CODEX_HOME 指向一个文件夹（或去掉这个变量）再试",
                       dir.string());
  }
  // The writers' own text for a folder they cannot make, with why.
  return fmt::format("创建 .codex 目录失败: {} 不是文件夹（有个同名文件占着），Codex 用不了它：请把这个文件移开再试", dir.string());
}

std::expected<std::filesystem::path, std::string> usable_codex_home_dir() {
  auto dir = codex_home_dir();
  if (auto problem = codex_home_problem(dir)) return std::unexpected(std::move(*problem));
  return dir;
}

bool is_in_kavio_home(const std::filesystem::path& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return false;
  const auto inside = [&](const std::filesystem::path& folder) {
    std::error_code folder_ec;
    const auto base = std::filesystem::absolute(folder, folder_ec).lexically_normal();
    if (folder_ec) return false;
    const auto rel = full.lexically_relative(base);
    // The folder itself gives "." and counts as inside; a sibling such as ".kavio-x" gives
    // "../.kavio-x" and does not.
    return !rel.empty() && *rel.begin() != "..";
  };
  return inside(kavio_home_dir()) || inside(effective_home_dir() / ".kavio");
}

bool is_sandbox_home(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (home.empty()) return false;
  // canonical() fails on a path that does not exist, which is how a missing folder is turned down.
  const fs::path resolved = fs::canonical(home, ec);
  if (ec) return false;
  const fs::path temp = fs::canonical(fs::temp_directory_path(ec), ec);
  if (ec) return false;
  auto below = [](const fs::path& inner, const fs::path& outer) {
    // Compares whole path components, so /tmp/ab is not below /tmp/a; equal paths do count as
    // below, hence the separate equality test that follows.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
  };
  if (resolved == temp || !below(resolved, temp)) return false;
  if (auto account = account_home_dir()) {
    const fs::path real = fs::weakly_canonical(*account, ec);
    if (!ec && below(real, resolved)) return false;  // the real home itself, or a folder holding it
  }
  return true;
}

}  // namespace kavio
