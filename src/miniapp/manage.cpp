// Uninstalling and pinning installed mini-apps.
#include "lib/try.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {

namespace fs = std::filesystem;

std::expected<void, std::string> uninstall_miniapp_folder(std::string_view id, bool purge_data) {
  // Not while an install of any process swaps folders.
  auto held = begin_apps_change();
  KAVIO_TRY_CHECK(held);
  auto dir = read_miniapp_manifest_file(id);
  // Only the app's own folder moves: on a disk that ignores case another
  // spelling of the id finds another app's folder.
  if (dir) {
    auto loaded = load_miniapp_manifest(*dir);
    if (loaded && loaded->manifest.app.id != id) dir.reset();
  }
  if (!dir) return std::unexpected(fmt::format("没装这个小程序: {}", id));
  std::error_code ec;
  fs::create_directories(trash_dir(), ec);
  if (ec) return std::unexpected(ec.message());
  fs::rename(*dir, fresh_trash_path(id), ec);
  if (ec) return std::unexpected(fmt::format("卸载失败: {}", ec.message()));
  if (purge_data) fs::remove_all(app_data_dir(id), ec);
  (void)update_miniapp_registry([&](Registry& registry) {
    std::erase_if(registry.apps, [&](const RegEntry& e) { return e.id == id; });
    return true;
  });
  return {};
}

std::expected<void, std::string> set_miniapp_pinned(std::string_view id, bool on) {
  bool found = false;
  auto updated = update_miniapp_registry([&](Registry& registry) {
    for (auto& entry : registry.apps) {
      if (entry.id != id) continue;
      entry.pinned_home = on;
      found = true;
      return true;
    }
    return false;
  });
  KAVIO_TRY_CHECK(updated);
  if (!found) return std::unexpected(fmt::format("没装这个小程序: {}", id));
  return {};
}

}  // namespace kavio
