/*
 * Checks the JSON helpers in both directions: how values are written, and what the strict, lenient
 * and ordered readers accept. The tests feed the same texts to several readers, because the limits
 * on depth and NUL bytes and the wording of errors must agree between them. The readers differ in
 * two ways: strict ones refuse a repeated member, and ordered ones keep the written order. The
 * last test takes the same limits through files, where the path is added to the error.
 */
#include "lib/json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

TEST(Json, KeyOrderAndLayout) {
  // json sorts its members by name, so "zeta" is written last although it was given first;
  // ordered_json further down keeps the order of insertion.
  json built = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}, {"list", json::array()}};
  EXPECT_EQ(json_compact(built), R"({"alpha":{"a":null,"b":true},"list":[],"zeta":1})");
  EXPECT_EQ(json_pretty(json{{"k", {1, 2}}, {"e", json::object()}}),
            "{\n  \"e\": {},\n  \"k\": [\n    1,\n    2\n  ]\n}");
  ordered_json record;
  record["zeta"] = 1;
  record["alpha"] = 2.5;
  EXPECT_EQ(json_compact(record), R"({"zeta":1,"alpha":2.5})");
}

TEST(Json, InvalidUtf8NeverAbortsAWrite) {
  // The literal is split because "b" is a hex digit and would be read as part of the \xFF escape.
  json v = {{"name", std::string("bad\xFF" "byte")}};
  // The bad byte becomes EF BF BD, the UTF-8 form of U+FFFD. The library's default is to throw
  // when it writes invalid UTF-8.
  EXPECT_EQ(json_compact(v), "{\"name\":\"bad\xEF\xBF\xBD" "byte\"}");
  EXPECT_NO_THROW(json_pretty(v));
}

TEST(Json, StrictReader) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":{"c":[1,2]}})", true},
      {R"({"a":1,"a":2})", false},                    // duplicate member
      {R"({"o":{"x":1,"x":1}})", false},              // duplicate deeper down
      {R"([{"x":1},{"x":2}])", true},                 // same name in sibling objects
      {R"({"a":1} trailing)", false},
      {R"({"a":1}{"b":2})", false},
      {"{\"a\":\"\xFF\"}", false},                    // invalid UTF-8
      {"", false},
      {" {\"a\": 1}\n", true},                         // white space around is fine
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.text;
  }
  // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
  // 3.0 must stay a float although its value is whole.
  auto v = parse_json_strict(R"({"i":3,"f":3.0,"big":18446744073709551615})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["i"].is_number_integer());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_unsigned());
  auto o = parse_ordered_json_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(o);
  EXPECT_EQ(json_compact(*o), R"({"z":1,"a":2})");
  EXPECT_FALSE(parse_ordered_json_strict(R"({"z":1,"z":2})"));
  // The lenient ordered reader keeps the written order and lets a repeated
  // member pass, as other programs' files may hold one.
  auto lenient = parse_ordered_json(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(lenient);
  // The repeated member keeps its first place but takes its last value: z stays ahead of a and
  // becomes 3.
  EXPECT_EQ(json_compact(*lenient), R"({"z":3,"a":2})");
  EXPECT_FALSE(parse_ordered_json(R"({"z":1} trailing)"));
}

// Puts depth containers around the number 1: nested(2, true) gives {"a":{"a":1}}. The number adds
// no level, so depth is exactly the nesting that the bound counts.
std::string nested(int depth, bool objects) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

// Every reader shares the bounds: a deep document is refused before it can
// overflow the stack, and a NUL byte never ends the text silently.
TEST(Json, HostileTextIsRefusedByEveryReader) {
  using namespace std::string_literals;
  // The bound is 512 levels of arrays and objects together: one array around 512 objects makes 513
  // and is refused. Positions count from 1, so the NUL after the seven bytes of {"a":1} is at 8.
  // The s suffix keeps the text beyond the NUL, which a plain literal would lose.
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // "" when the text is fine
  } cases[] = {
      {"arrays at the bound", nested(kMaxJsonDepth, false), ""},
      {"objects at the bound", nested(kMaxJsonDepth, true), ""},
      {"arrays past the bound", nested(kMaxJsonDepth + 1, false), "invalid JSON: nested deeper than 512 levels"},
      {"objects past the bound", nested(kMaxJsonDepth + 1, true), "invalid JSON: nested deeper than 512 levels"},
      {"mixed past the bound", "[" + nested(kMaxJsonDepth, true) + "]", "invalid JSON: nested deeper than 512 levels"},
      {"far past the bound", nested(200000, false), "invalid JSON: nested deeper than 512 levels"},
      {"NUL after the value", "{\"a\":1}\0{\"b\":"s, "invalid JSON: NUL byte at position 8"},
      {"NUL inside a string", "{\"a\":\"x\0y\"}"s, "invalid JSON: NUL byte at position 8"},
      {"NUL first", "\0"s, "invalid JSON: NUL byte at position 1"},
  };
  for (const auto& c : cases) {
    auto strict = parse_json_strict(c.text);
    auto ordered = parse_ordered_json_strict(c.text);
    auto lenient = parse_json(c.text);
    auto lenient_ordered = parse_ordered_json(c.text);
    // Accepted texts leave the loop here, because error() may not be called on a std::expected
    // that holds a value.
    if (c.error.empty()) {
      EXPECT_TRUE(strict && ordered && lenient && lenient_ordered) << c.name;
      continue;
    }
    for (const auto* error : {&strict.error(), &ordered.error(), &lenient.error(), &lenient_ordered.error()}) {
      EXPECT_EQ(*error, c.error) << c.name;
    }
    EXPECT_FALSE(strict || ordered || lenient || lenient_ordered) << c.name;
  }
}

TEST(Json, ParseErrorsNameThePositionNotTheText) {
  // The library's own message goes on to quote the text it last read, which could be a key. The
  // expected errors stop before that and keep the column: in the first case the bare word starts
  // at 13, after the 12 characters of {"api_key": and its space.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"api_key": sk-live-123456})",
       "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing value - "
       "invalid literal"},
      {R"({"api_key": "sk-live-123456)",
       "[json.exception.parse_error.101] parse error at line 1, column 28: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {R"({"sk-live-123456" 1})",
       "[json.exception.parse_error.101] parse error at line 1, column 19: syntax error while parsing object "
       "separator - unexpected number literal; expected ':'"},
      {"[1e99999123456]", "[json.exception.out_of_range.406] number overflow parsing"},
  };
  for (const auto& c : cases) {
    for (const auto& error : {parse_json_strict(c.text).error(), parse_json(c.text).error()}) {
      EXPECT_EQ(error, c.error) << c.text;
      // The digits 123456 occur in each of the texts, so finding them in an error would mean that
      // input had leaked into it.
      EXPECT_EQ(error.find("123456"), std::string::npos) << error;
    }
  }
}

class JsonFile : public testkit::HomeTest {};

TEST_F(JsonFile, HostileFilesAreUnreadableNotFatal) {
  using namespace std::string_literals;
  const auto root = home.root();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // reader that failed to refuse it would hang the test.
  ASSERT_EQ(::mkfifo((root / "fifo.json").c_str(), 0600), 0);
  // In nul.json the object and its line break take eight bytes, so the first NUL is at position 9.
  // Parse errors begin with the path, while the FIFO is refused as a file before any parsing.
  struct Case {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {home.write_file("deep.json", nested(100000, false)),
       (root / "deep.json").string() + ": invalid JSON: nested deeper than 512 levels"},
      {home.write_file("nul.json", "{\"a\":1}\n\0\0\0"s),
       (root / "nul.json").string() + ": invalid JSON: NUL byte at position 9"},
      {root / "fifo.json", "cannot read " + (root / "fifo.json").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    auto value = read_json_file_strict(c.path);
    ASSERT_FALSE(value) << c.path;
    EXPECT_EQ(value.error(), c.error);
    auto ordered = read_ordered_json_file_strict(c.path);
    ASSERT_FALSE(ordered) << c.path;
    EXPECT_EQ(ordered.error(), c.error);
  }
}

}  // namespace
}  // namespace kavio
