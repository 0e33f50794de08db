#include "lib/home.hpp"

#include <algorithm>

#include "lib/text.hpp"
#include "platform/environment.hpp"

namespace kavio {

std::optional<std::string> env_var(const std::string& name) {
  auto raw = env_raw(name);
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

bool is_in_kavio_home(const std::filesystem::path& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return false;
  const auto inside = [&](const std::filesystem::path& folder) {
    std::error_code folder_ec;
    const auto base = std::filesystem::absolute(folder, folder_ec).lexically_normal();
    if (folder_ec) return false;
    const auto rel = full.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
  };
  return inside(kavio_home_dir()) || inside(effective_home_dir() / ".kavio");
}

bool is_sandbox_home(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (home.empty()) return false;
  const fs::path resolved = fs::canonical(home, ec);
  if (ec) return false;
  const fs::path temp = fs::canonical(fs::temp_directory_path(ec), ec);
  if (ec) return false;
  auto below = [](const fs::path& inner, const fs::path& outer) {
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
