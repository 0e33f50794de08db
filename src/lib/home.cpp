#include "lib/home.hpp"

#include "lib/text.hpp"
#include "platform/environment.hpp"

namespace kavio {

std::optional<std::string> env_var(const std::string& name) {
  auto raw = env_raw(name);
  if (!raw || !is_valid_utf8(*raw)) return std::nullopt;
  return raw;
}

std::filesystem::path home_dir() {
  if (auto v = env_var("USERPROFILE")) return *v;
  if (auto v = env_var("HOME")) return *v;
  return ".";
}

std::filesystem::path effective_home_dir() {
  if (auto v = env_var("KAVIO_TEST_HOME"); v && !v->empty()) return *v;
  return home_dir();
}

std::filesystem::path kavio_home_dir() { return home_dir() / ".kavio"; }

std::filesystem::path logs_dir() { return kavio_home_dir() / "logs"; }

std::filesystem::path claude_settings_path() {
  return effective_home_dir() / ".claude" / "settings.json";
}

}  // namespace kavio
