#pragma once
// Members of a mini-app call's argument value, read leniently: pages and
// modules send whatever they like, and a member of another type counts as absent.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

}  // namespace kavio::miniapp_args
