// Reading one word of a shell line as bash makes it: what the program gets,
// where the word ends as written, and which written stretch holds a part of
// it. The masking of credentials stands on these answers.
#include "lib/shell_word.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavio {
namespace {

bool at_semicolon(std::string_view s, std::size_t k) { return s[k] == ';'; }

TEST(ShellWord, QuotingOfEveryKindIsRemovedAndPiecesJoined) {
  struct Case {
    std::string written;
    std::size_t at;
    ShellWordPlace place;
    std::string text;     // what the program receives
    std::string as_written;  // the word as written, from `at`
  } cases[] = {
      {"ab\"cd ef\"'g h' rest", 0, {}, "abcd efg h", "ab\"cd ef\"'g h'"},
      {R"($'a\'b\x41\101\u00e9\tc' x)", 0, {}, "a'bAA\xc3\xa9\tc", R"($'a\'b\x41\101\u00e9\tc')"},
      {R"($'\cA\e\q\x' x)", 0, {}, "\x01\x1b\\q\\x", R"($'\cA\e\q\x')"},
      {"$\"a b\"c d", 0, {}, "a bc", "$\"a b\"c"},
      {R"(ab\ cd next)", 0, {}, "ab cd", R"(ab\ cd)"},
      {R"("a\"b\$c\d" e)", 0, {}, R"(a"b$c\d)", R"("a\"b\$c\d")"},
      {"ab\\\ncd x", 0, {}, "abcd", "ab\\\ncd"},
      // A quote left open runs to its line's end; a substitution keeps its blanks.
      {"x 'open to the end\nnext", 2, {}, "open to the end", "'open to the end"},
      {"$(cat \"a b\") x", 0, {}, "$(cat a b)", "$(cat \"a b\")"},
      {"`id -u`x y", 0, {}, "`id -u`x", "`id -u`x"},
      // Inside "…" a \" is a quote of the inner line; the word ends with the text.
      {R"(bash -c "X=\"a b\"c y")", 9, {.limit = 21, .enclosing = '"'}, "X=a bc", R"(X=\"a b\"c)"},
      {R"(bash -c "X=ab")", 9, {.limit = 13, .enclosing = '"'}, "X=ab", "X=ab"},
      // The closing \" of a JSON text inside another ends the word; a caller's end too.
      {R"(abc\",\"n\":1)", 0, {}, "abc", "abc"},
      {R"(ab\"cd e)", 0, {}, "ab\"cd", R"(ab\"cd)"},
      {"a;b c", 0, {.ends = at_semicolon}, "a", "a"},
      {"a';'b c", 0, {.ends = at_semicolon}, "a;b", "a';'b"},
      {" x", 0, {}, "", ""},
  };
  for (const auto& c : cases) {
    const ShellWord word = read_shell_word(c.written, c.at, c.place);
    EXPECT_EQ(word.text, c.text) << c.written;
    EXPECT_EQ(word.begin, c.at) << c.written;
    EXPECT_EQ(c.written.substr(word.begin, word.end - word.begin), c.as_written) << c.written;
    ASSERT_EQ(word.from.size(), word.text.size()) << c.written;
  }
}

// The stretch to mask for a part of a word: one quoted piece keeps its
// quotes, a part that spans pieces goes whole with the quote it begins with.
TEST(ShellWord, APartOfTheWordMapsToTheStretchThatHoldsIt) {
  struct Case {
    std::string written;
    std::size_t from, to;  // bytes of the word's text
    std::string masked;
  } cases[] = {
      {"'x y'", 0, std::string::npos, "'***'"},
      {"$'x\\'y'", 0, std::string::npos, "$'***'"},
      {"\"ab\"'cd'", 0, std::string::npos, "***"},
      {"ab\"cd ef\"", 0, std::string::npos, "***"},
      {"\"bob:x\"", 4, std::string::npos, "\"bob:***\""},
      {"\"bob\":'x'", 4, std::string::npos, "\"bob\":'***'"},
      {"bob:$'x y'", 4, std::string::npos, "bob:$'***'"},
      {"bob:'x y'@h.example.com", 4, 7, "bob:***@h.example.com"},
      {"\"bob:x y@h.example.com\"", 4, 7, "\"bob:***@h.example.com\""},
      {"bob:'x y'\"@h\"", 4, 7, "bob:***\"@h\""},
      {"'open to the end", 0, std::string::npos, "***"},
      {"ab", 2, std::string::npos, "ab"},
  };
  for (const auto& c : cases) {
    const ShellWord word = read_shell_word(c.written, 0);
    const auto [begin, end] = shell_word_span(word, c.from, c.to);
    std::string masked = c.written;
    if (begin < end) masked.replace(begin, end - begin, "***");
    EXPECT_EQ(masked, c.masked) << c.written;
  }
}

TEST(ShellWord, TextBytesAreFoundByTheirWrittenPlace) {
  const std::string written = "'--password=x y'z";
  const ShellWord word = read_shell_word(written, 0);
  ASSERT_EQ(word.text, "--password=x yz");
  EXPECT_EQ(shell_word_text_at(word, written.find('x')), 11u);
  EXPECT_EQ(shell_word_text_at(word, 0), 0u);  // the opening quote: the first byte after it
  EXPECT_EQ(shell_word_text_at(word, written.size()), word.text.size());
}

// The next word after an option: past blanks and line continuations, which
// the shell removes before it splits words; a continuation with no blank
// beside it joins the lines' words into one.
TEST(ShellWord, TheNextWordBeginsPastBlanksAndLineContinuations) {
  struct Case {
    std::string written;
    std::size_t at;
    std::size_t next;
    bool blank;
  } cases[] = {
      {"-p \\\n  x", 2, 7, true},
      {"-p\\\n  x", 2, 6, true},
      {"-p \\\r\n x", 2, 7, true},
      {"-p \\\n \\\n\tx", 2, 9, true},
      {"-p\\\nx", 2, 4, false},  // one word: -px
      {"-p \\ x", 2, 3, true},      // an escaped blank begins the next word
      {"-p \\", 2, 3, true},        // a backslash at the text's end stays
      {"-p", 2, 2, false},
  };
  for (const auto& c : cases) {
    bool blank = !c.blank;
    EXPECT_EQ(shell_blanks_end(c.written, c.at, &blank), c.next) << c.written;
    EXPECT_EQ(blank, c.blank) << c.written;
  }
  EXPECT_EQ(read_shell_word("-p \\\n  x y", shell_blanks_end("-p \\\n  x y", 2)).text, "x");
}

}  // namespace
}  // namespace kavio
