/*
 * Serialises both JSON types through one helper, so that they share the same handling of text.
 */
#include "lib/json.hpp"

#include <nlohmann/json.hpp>

namespace kavio {
namespace {

template <class J>
std::string dump(const J& value, int indent) {
  // Indent -1 puts everything on one line; `false` leaves non-ASCII characters unescaped.
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string json_compact(const json& value) { return dump(value, -1); }
std::string json_compact(const ordered_json& value) { return dump(value, -1); }
std::string json_pretty(const json& value) { return dump(value, 2); }
std::string json_pretty(const ordered_json& value) { return dump(value, 2); }

}  // namespace kavio
