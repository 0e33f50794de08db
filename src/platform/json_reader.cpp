#include "platform/json_reader.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

// Thrown from the parser's callback to stop at once: a document past the depth
// bound is refused before more of it is built.
struct TooDeep {};

template <class J>
std::expected<J, std::string> parse_checked(std::string_view text, bool strict) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("invalid JSON: NUL byte at position " + std::to_string(nul + 1));
  }
  std::vector<std::set<std::string>> keys;  // member names of each open object
  std::string duplicate;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      if (depth + 1 > kMaxJsonDepth) throw TooDeep{};
      if (event == E::object_start && strict) keys.emplace_back();
    } else if (event == E::object_end) {
      if (strict) keys.pop_back();
    } else if (event == E::key && strict && !keys.empty()) {
      auto name = parsed.template get<std::string>();
      if (!keys.back().insert(name).second && duplicate.empty()) duplicate = name;
    }
    return true;
  };
  try {
    J value = J::parse(text.begin(), text.end(), callback, true);
    if (!duplicate.empty()) return std::unexpected("duplicate member \"" + duplicate + "\"");
    return std::expected<J, std::string>(std::move(value));
  } catch (const TooDeep&) {
    static_assert(kMaxJsonDepth == 512, "kJsonTooDeepError names the bound");
    return std::unexpected(std::string(kJsonTooDeepError));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_error_without_input(e.what()));
  }
}

template <class J>
std::expected<J, std::string> read_file_checked(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto value = parse_checked<J>(*text, true);
  if (!value) return std::unexpected(path.string() + ": " + value.error());
  return value;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
  return parse_checked<nlohmann::json>(text, true);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_strict(std::string_view text) {
  return parse_checked<nlohmann::ordered_json>(text, true);
}

std::expected<nlohmann::json, std::string> read_json_file_strict(const std::filesystem::path& path) {
  return read_file_checked<nlohmann::json>(path);
}

std::expected<nlohmann::ordered_json, std::string> read_ordered_json_file_strict(
    const std::filesystem::path& path) {
  return read_file_checked<nlohmann::ordered_json>(path);
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  return parse_checked<nlohmann::json>(text, false);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text) {
  return parse_checked<nlohmann::ordered_json>(text, false);
}

std::string json_error_without_input(std::string_view what) {
  // "…: syntax error while parsing value - invalid literal; last read: 'sk-…'"
  std::string_view kept = what.substr(0, what.find("; last read:"));
  // "number overflow parsing '1e999'" quotes the text too.
  if (auto overflow = kept.find("number overflow parsing"); overflow != std::string_view::npos) {
    kept = kept.substr(0, overflow + std::string_view("number overflow parsing").size());
  }
  while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  return std::string(kept);
}

}  // namespace kavio
