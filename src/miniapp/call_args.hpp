#pragma once
// Members of a mini-app call's argument value, read leniently: pages and
// modules send whatever they like, and a member of another type counts as absent.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"

namespace kavio::miniapp_args {

inline std::optional<std::string> text(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::string text_or(const nlohmann::json& args, const char* key, std::string fallback = {}) {
  return text(args, key).value_or(std::move(fallback));
}

inline nlohmann::json member_or(const nlohmann::json& args, const char* key, nlohmann::json fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  return it != args.end() ? *it : fallback;
}

// A call's text as a value, read with the depth bound: text that is not JSON
// counts as `fallback`, and text nested deeper than the reader takes is
// refused with an error the page or module can show.
inline std::expected<nlohmann::json, std::string> call_value(std::string_view text, nlohmann::json fallback) {
  auto parsed = parse_json(text);
  if (parsed) return std::move(*parsed);
  if (parsed.error() == kJsonTooDeepError) {
    return std::unexpected("invalid_input: 请求的 JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层，未处理");
  }
  return fallback;
}

}  // namespace kavio::miniapp_args
