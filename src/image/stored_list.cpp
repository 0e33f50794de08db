// The {version, items} files the draw and video histories keep: read
// strictly, replaced in one step, and kept aside rather than written over
// when they cannot be read.
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "platform/atomic_file.hpp"
#include "providers/presets.hpp"

namespace kavio {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Offers small helpers for requests and JSON fields, and reads and writes the {version, items}
// files. read_stored_list hands the items one by one to the caller's take function and returns the
// version with a damaged flag. That result goes back into write_stored_list, which uses the flag
// to move the old file aside first, so a caller has to read before it writes.
std::string cloud_api_url(std::string_view path) { return std::string(maker_cloud_api()) + std::string(path); }

std::string bearer_header(const std::string& key) { return "Authorization: Bearer " + key; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// A parsed JSON integer counts as unsigned only when it is not negative, so -1, 1.5 and "7" are
// all refused, and out then keeps its value.
bool read_member(const json& o, const char* name, std::uint64_t& out) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

bool read_member(const json& o, const char* name, std::string& out) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A missing or null member is a success that leaves out as it was, so pass in an empty optional;
// only a value of another type fails.
bool read_member(const json& o, const char* name, std::optional<std::string>& out) {
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

ordered_json text_or_null(const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(); }

StoredListRead read_stored_list(const fs::path& path, const std::function<bool(const json& item)>& take) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link goes on to the read below instead of
  // passing for an absent file.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  auto doc = read_json_file_strict(path);
  if (!doc || !doc->is_object()) return {1, true};
  auto version = doc->find("version");
  auto items = doc->find("items");
  // The range check protects the cast at the end: 4294967296 would otherwise turn into version 0.
  if (version == doc->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX ||
      items == doc->end() || !items->is_array()) {
    return {1, true};
  }
  for (const auto& item : *items) {
    // One refused item marks the whole file as damaged. Items before it have already reached take,
    // so the caller may hold part of the list.
    if (!item.is_object() || !take(item)) return {1, true};
  }
  return {version->get<std::uint32_t>(), false};
}

std::uint64_t fresh_id_among(const std::vector<std::uint64_t>& ids, const fs::path& folder,
                             std::string_view extension) {
  std::uint64_t newest = 0;
  for (auto id : ids) newest = std::max(newest, id);
  // The cap at INT64_MAX keeps the cast to a signed stamp from turning a huge stored id negative.
  return static_cast<std::uint64_t>(
      fresh_stamp_id(static_cast<std::int64_t>(std::min<std::uint64_t>(newest, INT64_MAX)), [&](std::int64_t stamp) {
        const auto candidate = static_cast<std::uint64_t>(stamp);
        // A stamp is taken when the list holds it or a file is named after it: 1700 with ".png"
        // looks for 1700.png.
        if (std::find(ids.begin(), ids.end(), candidate) != ids.end()) return true;
        std::error_code ec;
        return fs::exists(fs::symlink_status(folder / (std::to_string(candidate) + std::string(extension)), ec));
      }));
}

std::expected<void, std::string> write_stored_list(const fs::path& path, std::uint32_t version,
                                                   const ordered_json& items, const StoredListRead& read,
                                                   std::string_view topic) {
  // This has to come before the write, which replaces whatever stands at path.
  if (read.damaged) {
    if (auto aside = move_aside(path, ".damaged")) report_set_aside(topic, path, *aside, "之前的历史记录不再列出");
  }
  ordered_json doc;
  doc["version"] = version;
  doc["items"] = items;
  return write_file_atomic(path, json_pretty(doc));
}

}  // namespace kavio
