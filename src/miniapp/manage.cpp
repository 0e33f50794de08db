// Uninstalling and pinning installed mini-apps.
#include "lib/clock.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {

namespace fs = std::filesystem;

std::expected<void, std::string> uninstall_miniapp_folder(std::string_view id, bool purge_data) {
  auto dir = read_miniapp_manifest_file(id);
  if (!dir) return std::unexpected(fmt::format("没装这个小程序: {}", id));
  std::error_code ec;
  fs::create_directories(trash_dir(), ec);
  if (ec) return std::unexpected(ec.message());
  fs::rename(*dir, trash_dir() / fmt::format("{}-{}", id, wall_clock_ms()), ec);
  if (ec) return std::unexpected(fmt::format("卸载失败: {}", ec.message()));
  if (purge_data) fs::remove_all(app_data_dir(id), ec);
  update_miniapp_registry([&](Registry& registry) {
    std::erase_if(registry.apps, [&](const RegEntry& e) { return e.id == id; });
    return true;
  });
  return {};
}

std::expected<void, std::string> set_miniapp_pinned(std::string_view id, bool on) {
  bool found = false;
  update_miniapp_registry([&](Registry& registry) {
    for (auto& entry : registry.apps) {
      if (entry.id != id) continue;
      entry.pinned_home = on;
      found = true;
      return true;
    }
    return false;
  });
  if (!found) return std::unexpected(fmt::format("没装这个小程序: {}", id));
  return {};
}

}  // namespace kavio
