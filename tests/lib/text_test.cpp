#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

TEST(Text, TruncateCharsAndText) {
  struct Case {
    std::string text;
    size_t n;
    std::string chars, text_cut;
  } cases[] = {
      {"abcdef", 3, "abc", "abc"},
      {"中文字", 5, "中文字", "中文字"},  // nine bytes > 5, but only three characters
      {"中文字", 2, "中文", "中文"},
      {"abc", 0, "", ""},
      {"abc", 3, "abc", "abc"},
      {"héllo", 4, "héll", "héll"},  // six bytes, cut to four characters
      {"", 5, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.n), c.chars) << c.text << " " << c.n;
    EXPECT_EQ(truncate_text(c.text, c.n), c.text_cut) << c.text << " " << c.n;
  }
  // truncate_text keeps the whole text when its bytes fit, even with more characters.
  EXPECT_EQ(truncate_text("ab", 2), "ab");
}

TEST(Text, TailWithEllipsis) {
  EXPECT_EQ(tail_with_ellipsis("  short diagnosis \n", 300), "short diagnosis");
  std::string exact(300, 'x');
  EXPECT_EQ(tail_with_ellipsis(exact, 300), exact);
  std::string long_text = std::string(700, 'a') + std::string(300, 'b');
  EXPECT_EQ(tail_with_ellipsis(long_text, 300), "…" + std::string(300, 'b'));
  // A cut inside "中" (three bytes) moves forward to the next character.
  std::string cjk = "中" + std::string(4, 'z');  // 7 bytes; tail of 5 starts mid-character
  EXPECT_EQ(tail_with_ellipsis(cjk, 5), "…zzzz");
}

TEST(Text, Utf8LossyAndTrim) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // truncated sequence: one U+FFFD
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));            // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));        // surrogate
  EXPECT_TRUE(is_valid_utf8("中文 ok"));
  EXPECT_EQ(trim_unicode("\u3000 x y\u00A0\n"), "x y");
  EXPECT_EQ(trim_unicode(" \t\n"), "");
}

TEST(Text, CivilDates) {
  struct Case {
    int64_t seconds;
    CivilDate date;
  } cases[] = {
      {0, {1970, 1, 1}},
      {86399, {1970, 1, 1}},
      {86400, {1970, 1, 2}},
      {-1, {1969, 12, 31}},
      {951782400, {2000, 2, 29}},   // leap day of a 400-year leap year
      {1709251199, {2024, 2, 29}},  // last second of a leap day
      {4107542400, {2100, 3, 1}},   // 2100 is not a leap year
      {-62135596800, {1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(civil_date_from_days(c.seconds), c.date) << c.seconds;
  EXPECT_EQ(utc_stamp(0), "1970-01-01 00:00:00");
  EXPECT_EQ(utc_stamp(-5), "1970-01-01 00:00:00");
  EXPECT_EQ(utc_stamp(1709251199), "2024-02-29 23:59:59");
}

TEST(Text, WholeDecimalNumbers) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> signed_value;
    std::optional<std::uint64_t> unsigned_value;
  } cases[] = {
      {"7", 7, 7},
      {"+7", 7, 7},
      {"-3", -3, std::nullopt},
      {"007", 7, 7},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"7 ", std::nullopt, std::nullopt},
      {"seven", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"9223372036854775808", std::nullopt, 9223372036854775808ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_i64(c.text), c.signed_value) << c.text;
    EXPECT_EQ(parse_u64(c.text), c.unsigned_value) << c.text;
  }
}

TEST(Text, SplitAtUnicodeWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_white_space("  a\tbc\u3000错 \n"), (Words{"a", "bc", "错"}));
  EXPECT_EQ(split_unicode_white_space("x\u00a0y"), (Words{"x", "y"}));
  EXPECT_EQ(split_unicode_white_space(" \t"), Words{});
  EXPECT_EQ(split_unicode_white_space("\xff z"), (Words{"\xff", "z"}));
}

class FileTail : public testkit::HomeTest {};

TEST_F(FileTail, ReadsTheEndAsText) {
  auto p = home.write_file("f.txt", "hello 中文");
  EXPECT_EQ(read_file_tail(p, 1000), "hello 中文");
  EXPECT_EQ(read_file_tail(p, 3), "文");
  // A cut inside a character starts at the next one, whichever byte it falls on.
  EXPECT_EQ(read_file_tail(p, 4), "文");
  EXPECT_EQ(read_file_tail(p, 5), "文");
  EXPECT_EQ(read_file_tail(p, 6), "中文");
  auto emoji = home.write_file("emoji.txt", "ab\xF0\x9F\x98\x80" "c");  // a four-byte character
  EXPECT_EQ(read_file_tail(emoji, 4), "c");
  EXPECT_EQ(read_file_tail(emoji, 2), "c");
  // Bytes that are broken where the file itself starts are shown as broken.
  EXPECT_EQ(read_file_tail(home.write_file("broken.txt", "\x80x"), 100), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(read_file_tail(home.write_file("blank", " \n\n \t"), 100), std::nullopt);
  EXPECT_EQ(read_file_tail(home.root() / "missing", 10), std::nullopt);
}

}  // namespace
}  // namespace kavio
