#pragma once
// A stored record's members read by their type. A member of another type is
// damage, as a text that does not parse is, never an exception: json's
// value() and get() throw on it, and an exception nobody catches ends the
// process. A reader of its own store takes the error as "this is none of my
// records", sets the file aside and says so.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/json.hpp"
#include "lib/try.hpp"

namespace kavio {

// The member `name` of a stored record, read as T: bool, std::string or
// std::uint64_t (an integer that is not negative). Nothing
// when the record has no such member. The error, when it holds a value of
// another type (or `record` is no object), names the member and the kind of
// value found, never the value itself (a record may hold a key).
template <class T>
std::expected<std::optional<T>, std::string> typed_member(const json& record, std::string_view name);

// The same, with `missing` for a member that is not there.
template <class T>
std::expected<T, std::string> typed_member_or(const json& record, std::string_view name,
                                              std::type_identity_t<T> missing) {
  std::optional<T> member = KAVIO_TRY(typed_member<T>(record, name));
  if (!member) return missing;
  return std::move(*member);
}

// The same for a member the record cannot be without: its absence is damage too.
template <class T>
std::expected<T, std::string> required_member(const json& record, std::string_view name) {
  std::optional<T> member = KAVIO_TRY(typed_member<T>(record, name));
  if (!member) return std::unexpected("缺少 `" + std::string(name) + "`");
  return std::move(*member);
}

}  // namespace kavio
