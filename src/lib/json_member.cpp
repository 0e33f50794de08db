/*
 * Reads one member of a JSON record after checking its stored type, so that get() runs only on a
 * value that fits. MemberType supplies the check and the type's name for each supported T, and
 * kind_of names what was found instead. A missing member is an empty optional, not an error.
 */
#include "lib/json_member.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace kavio {
namespace {

// A value's kind in the words of a damaged record's reason.
std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "真假值";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "整数";
    case json::value_t::number_float: return "小数";
    case json::value_t::string: return "文本";
    case json::value_t::array: return "列表";
    case json::value_t::object: return "对象";
    default: return "别的值";
  }
}

// Left undefined, so a T without a specialisation below fails to compile.
template <class T>
struct MemberType;
template <>
struct MemberType<bool> {
  static constexpr std::string_view kind = "真假值";
  static bool fits(const json& v) { return v.is_boolean(); }
};
template <>
struct MemberType<std::string> {
  static constexpr std::string_view kind = "文本";
  static bool fits(const json& v) { return v.is_string(); }
};
template <>
struct MemberType<std::uint64_t> {
  static constexpr std::string_view kind = "非负整数";
  // The parser stores 5 as unsigned, -5 as signed and 5.0 as a float, so only the first fits. A
  // value built in code from a signed int is refused too, even when positive.
  static bool fits(const json& v) { return v.is_number_unsigned(); }
};

}  // namespace

template <class T>
std::expected<std::optional<T>, std::string> typed_member(const json& record, std::string_view name) {
  if (!record.is_object()) return std::unexpected(fmt::format("应为对象，却是{}", kind_of(record)));
  auto it = record.find(name);
  if (it == record.end()) return std::optional<T>();
  if (!MemberType<T>::fits(*it)) {
    return std::unexpected(fmt::format("`{}` 应为{}，却是{}", name, MemberType<T>::kind, kind_of(*it)));
  }
  return std::optional<T>(it->template get<T>());
}

// The template's body is visible only here, so a new T needs a line here as well as its
// MemberType.
template std::expected<std::optional<bool>, std::string> typed_member<bool>(const json&, std::string_view);
template std::expected<std::optional<std::string>, std::string> typed_member<std::string>(const json&,
                                                                                          std::string_view);
template std::expected<std::optional<std::uint64_t>, std::string> typed_member<std::uint64_t>(const json&,
                                                                                              std::string_view);

}  // namespace kavio
