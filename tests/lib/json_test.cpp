#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kavio {
namespace {

TEST(Json, KeyOrderAndLayout) {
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
  json v = {{"name", std::string("bad\xFF" "byte")}};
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
  auto v = parse_json_strict(R"({"i":3,"f":3.0,"big":18446744073709551615})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["i"].is_number_integer());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_unsigned());
  auto o = parse_ordered_json_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(o);
  EXPECT_EQ(json_compact(*o), R"({"z":1,"a":2})");
  EXPECT_FALSE(parse_ordered_json_strict(R"({"z":1,"z":2})"));
}

}  // namespace
}  // namespace kavio
