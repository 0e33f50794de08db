/*
 * Trims, splits, cuts and fills UTF-8 text, reads numbers and file tails, and turns epoch seconds
 * into UTC dates. The white space functions decode whole sequences, while the cutting ones only
 * step over continuation bytes, which is enough to stay on character boundaries. Trimming and
 * splitting return views into the caller's text, so that text must outlive them; the cutting and
 * filling functions return strings of their own.
 */
#include "lib/text.hpp"

#include <fcntl.h>

#include <charconv>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/utf8.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Byte offset after the first n characters of valid UTF-8 text.
size_t char_prefix_bytes(std::string_view text, size_t n) {
  size_t i = 0;
  while (n > 0 && i < text.size()) {
    ++i;
    while (i < text.size() && is_cont(static_cast<unsigned char>(text[i]))) ++i;
    --n;
  }
  return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  // Forward scan for the first non-space; remember the end of the last non-space.
  size_t first = text.size(), last_end = 0, maximal;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0xFFFD;
    size_t len = utf8_sequence_length(text, i, &cp, &maximal);
    // Invalid bytes are stepped over as one unit and count as U+FFFD, which is not white space, so
    // they are kept by the trim.
    if (len == 0) len = maximal, cp = 0xFFFD;
    if (!is_white_space(cp)) {
      if (first == text.size()) first = i;
      last_end = i + len;
    }
    i += len;
  }
  if (first == text.size()) return {};
  return text.substr(first, last_end - first);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos, maximal;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0xFFFD;
    size_t len = utf8_sequence_length(text, i, &cp, &maximal);
    if (len == 0) len = maximal, cp = 0xFFFD;
    if (is_white_space(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

namespace {
template <class T>
std::optional<T> parse_whole_number(std::string_view text) {
  // std::from_chars accepts no leading plus sign, so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters, as in "12x"; a number too large for T comes back as
  // an error in ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) { return parse_whole_number<std::int64_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_whole_number<std::uint64_t>(text); }

std::string truncate_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, char_prefix_bytes(text, n)));
}

std::string truncate_text(std::string_view text, std::size_t n) {
  // A text of at most n bytes cannot have more than n characters, so this shortcut gives the same
  // result without counting.
  if (text.size() <= n) return std::string(text);
  return truncate_chars(text, n);
}

std::string tail_with_ellipsis(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(trim_unicode(text));
  // The cut moves forward to a character's start, so the kept part can only get shorter than max.
  // The ellipsis adds three bytes on top of it.
  size_t start = text.size() - max;
  while (start < text.size() && is_cont(static_cast<unsigned char>(text[start]))) ++start;
  return "\xE2\x80\xA6" + std::string(trim_unicode(text.substr(start)));
}

std::optional<std::string> read_file_tail(const std::filesystem::path& path, std::uint64_t n) {
  // Only a regular file: a pipe or a device at that name would never end.
  auto file = open_regular_file(path.string());
  if (!file) return std::nullopt;
  const int fd = file->fd.get();
  const std::uint64_t size = file->size;
  off_t offset = size > n ? static_cast<off_t>(size - n) : 0;
  std::string bytes;
  char buf[65536];
  bool ok = ::lseek(fd, offset, SEEK_SET) >= 0;
  // Reads to the end of the file, not to the size taken at opening: a file cut short in between
  // just yields fewer bytes.
  while (ok) {
    auto got = read_some(fd, buf, sizeof buf);
    ok = got.has_value();
    if (!ok || *got == 0) break;
    bytes.append(buf, *got);
  }
  if (!ok) return std::nullopt;
  // A tail cut inside a character starts at the next one: the reader is shown
  // text, not a replacement mark for the bytes that fell off the front.
  std::size_t start = 0;
  // A UTF-8 character has at most three continuation bytes, so no more than three are dropped; a
  // longer run is invalid text and is left to utf8_lossy. A file read from its beginning loses
  // nothing.
  if (offset > 0) {
    while (start < bytes.size() && start < 3 && is_cont(static_cast<unsigned char>(bytes[start]))) ++start;
  }
  std::string text = utf8_lossy(std::string_view(bytes).substr(start));
  if (trim_unicode(text).empty()) return std::nullopt;
  return text;
}

std::string fill_template(std::string_view text,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [key, value] : values) {
      // An empty key would match everywhere without moving i, and the loop would never end. Where
      // several keys match at one place, the first in the list wins.
      if (!key.empty() && text.compare(i, key.size(), key) == 0) {
        out.append(value);
        i += key.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

CivilDate civil_date_from_days(std::int64_t seconds) {
  // Rounds down, also below zero: second -1 belongs to day -1, 1969-12-31, where plain division
  // would give day 0.
  auto floor_div = [](std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
  };
  // Days are counted from 0000-03-01, so that a leap day falls at the end of its year, and grouped
  // into eras of 400 years, 146097 days each. Second 0 gives day 719468, which is era 4 and day
  // 135080 within it.
  std::int64_t days = floor_div(seconds, 86400) + 719468;
  std::int64_t era = floor_div(days, 146097);
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For second 0, yoe is 369 and doy 306, so mp is 1532 / 153 = 10,
  // the day 1 and the month 10 - 9 = 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the 1 added: 369 + 1600 + 1
  // = 1970.
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string utc_stamp(std::int64_t seconds) {
  // Times before the epoch are shown as the epoch itself, which also keeps the remainder below
  // from being negative.
  if (seconds < 0) seconds = 0;
  CivilDate d = civil_date_from_days(seconds);
  std::int64_t sod = seconds % 86400;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", d.year, d.month, d.day, sod / 3600,
                     (sod / 60) % 60, sod % 60);
}

}  // namespace kavio
