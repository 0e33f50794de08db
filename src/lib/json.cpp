#include "lib/json.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "lib/try.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

template <class J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J>
std::expected<J, std::string> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> keys;  // member names of each open object
  std::string duplicate;
  auto callback = [&](int, nlohmann::json::parse_event_t event, J& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      auto name = parsed.template get<std::string>();
      if (!keys.back().insert(name).second && duplicate.empty()) duplicate = name;
    }
    return true;
  };
  try {
    J value = J::parse(text.begin(), text.end(), callback, true);
    if (!duplicate.empty()) return std::unexpected("duplicate member \"" + duplicate + "\"");
    return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::string json_compact(const json& value) { return dump(value, -1); }
std::string json_compact(const ordered_json& value) { return dump(value, -1); }
std::string json_pretty(const json& value) { return dump(value, 2); }
std::string json_pretty(const ordered_json& value) { return dump(value, 2); }

std::expected<json, std::string> parse_json_strict(std::string_view text) {
  return parse_strict<json>(text);
}

std::expected<ordered_json, std::string> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<ordered_json>(text);
}

std::expected<json, std::string> read_json_file_strict(const std::filesystem::path& path) {
  std::string text = KAVIO_TRY(read_file(path));
  auto value = parse_json_strict(text);
  if (!value) return std::unexpected(path.string() + ": " + value.error());
  return value;
}

std::expected<json, std::string> parse_json(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace kavio
