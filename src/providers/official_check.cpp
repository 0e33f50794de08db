#include "providers/official_check.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kShortestKey = 8;

void add_key(std::vector<std::string>& keys, std::string key) {
  if (key.size() < kShortestKey) return;
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

HookCell<std::function<std::string()>> local_proxy_address;

}  // namespace

std::vector<std::string> addresses_written_by_kavio() {
  std::vector<std::string> out{std::string(maker_cloud_api())};
  if (auto proxy = local_proxy_address.get()) {
    if (std::string address = proxy(); !address.empty()) out.push_back(std::move(address));
  }
  return out;
}

void set_local_proxy_address(std::function<std::string()> address) { local_proxy_address.set(std::move(address)); }

bool is_kavio_address(std::string_view value) {
  for (const auto& address : addresses_written_by_kavio()) {
    if (value.find(address) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::string> keys_written_by_kavio() {
  std::vector<std::string> keys;
  if (auto device = device_key()) add_key(keys, *device);
  for (const auto& p : all_providers()) add_key(keys, p.api_key);
  // The Codex route of a provider of the user's keeps its key in its record.
  if (auto route = read_json_file_strict(kavio_home_dir() / "codex-route.json"); route && route->is_object()) {
    if (auto it = route->find("key"); it != route->end() && it->is_string()) add_key(keys, it->get<std::string>());
  }
  return keys;
}

std::vector<OfficialBaseline> official_baseline(const std::vector<fs::path>& files) {
  std::vector<OfficialBaseline> out;
  for (const auto& file : files) {
    OfficialBaseline b{file, config_record_original(file)};
    // Given back already: what the file holds now is the user's.
    if (!b.users && config_record_closed(file)) b.users = read_file(file).value_or(std::string());
    if (!b.users) {
      if (auto backup = first_backup_bytes(file)) b.users = std::move(*backup);
      else if (entry_exists(no_original_marker_path(file))) b.users = std::string();
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<std::string> official_leftovers(const std::vector<OfficialBaseline>& baseline,
                                            const std::vector<std::string>& keys) {
  std::vector<std::string> left;
  for (const auto& b : baseline) {
    if (!exists_quietly(b.file)) continue;
    const std::string name = b.file.filename().string();
    auto text = read_file(b.file);
    if (!text) {
      left.push_back(fmt::format("{} 读不出来，没法确认", name));
      continue;
    }
    auto users_own = [&](std::string_view needle) { return b.users && b.users->find(needle) != std::string::npos; };
    bool key_left = false;
    for (const auto& key : keys) {
      if (text->find(key) != std::string::npos && !users_own(key)) key_left = true;
    }
    if (key_left) left.push_back(fmt::format("{} 里 Kavio 写的 Key", name));
    for (std::string_view id : kKavioEntryIds) {
      if (text->find(id) != std::string::npos && !users_own(id)) left.push_back(fmt::format("{} 里的 {}", name, id));
    }
    for (const auto& address : addresses_written_by_kavio()) {
      if (text->find(address) != std::string::npos && !users_own(address)) {
        left.push_back(fmt::format("{} 里 Kavio 的地址 {}", name, address));
      }
    }
  }
  return left;
}

}  // namespace kavio
