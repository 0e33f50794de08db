#pragma once
// Small text operations. Lengths in "characters" count Unicode scalar values;
// no operation here ever splits a UTF-8 sequence.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utf8.hpp"

namespace kavio {


// Leading and trailing Unicode White_Space removed.
std::string_view trim_unicode(std::string_view text);
// Empty or only Unicode White_Space.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }
// The pieces between runs of Unicode White_Space, empty pieces dropped.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// A whole text read as a decimal number ("+" allowed in front, "-" for the
// signed one); nothing when anything else is there or it does not fit.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// The first n characters of a text.
std::string truncate_chars(std::string_view text, std::size_t n);
// The whole text when it is at most n bytes long, else its first n characters
// (which may be more than n bytes).
std::string truncate_text(std::string_view text, std::size_t n);
// The end of a text in at most max bytes, cut at a character boundary, trimmed,
// with "…" in front when something was cut.
std::string tail_with_ellipsis(std::string_view text, std::size_t max);

// The last n bytes of a file as text (invalid UTF-8 replaced), starting at a
// character: the pieces of one cut at the front are left out. Nothing when the
// file cannot be read or the tail is blank.
std::optional<std::string> read_file_tail(const std::filesystem::path& path, std::uint64_t n);

// The template with each placeholder (its first member, e.g. "{title}")
// replaced everywhere by its value, in one pass: a value is never searched for
// placeholders itself.
std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values);

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// The UTC calendar date of a count of seconds since 1970-01-01 00:00:00 UTC.
CivilDate civil_date_from_days(std::int64_t seconds);

// "YYYY-MM-DD HH:MM:SS" in UTC for seconds since the epoch.
std::string utc_stamp(std::int64_t seconds);

}  // namespace kavio
