// The input check of declared mini-app actions.
#include <gtest/gtest.h>

#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

// Each refused input breaks one rule of the schema, so the message it gets can come from that rule
// alone.
TEST(ActionInput, TheResizeSchemaNamesTheFirstProblem) {
  // The bounds live in the fixture's first action, not here: the table relies on 800 and 600 being
  // in range, 0 lying below the minimum of max_w and 9000 above its maximum.
  const json schema = sample_parity()["actions"][0]["input_schema"];
  struct Case {
    json input;
    // Empty when the input is accepted; otherwise the whole message, compared word for word.
    std::optional<std::string> error;
  };
  // An integer is judged by how the number is stored, not by its value: 2.0 is held as floating
  // point and is refused just as 800.5 is.
  const Case cases[] = {
      {{{"image", "a.png"}, {"max_w", 800}, {"max_h", 600}}, std::nullopt},
      {{{"image", "a.png"}, {"max_w", 800}}, "invalid_input: 缺少必填字段 input.max_h"},
      {{{"image", "a.png"}, {"max_w", 800}, {"max_h", 600}, {"quality", 5}}, "invalid_input: 不认识的字段 input.quality"},
      {{{"image", "a.png"}, {"max_w", 0}, {"max_h", 600}}, "invalid_input: input.max_w 越界（minimum）"},
      {{{"image", "a.png"}, {"max_w", 9000}, {"max_h", 600}}, "invalid_input: input.max_w 越界（maximum）"},
      {{{"image", "a.png"}, {"max_w", 800.5}, {"max_h", 600}}, "invalid_input: input.max_w 类型应为 integer"},
      {{{"image", "a.png"}, {"max_w", 2.0}, {"max_h", 600}}, "invalid_input: input.max_w 类型应为 integer"},
      {{{"image", 5}, {"max_w", 800}, {"max_h", 600}}, "invalid_input: input.image 类型应为 string"},
      {json::array({1, 2}), "invalid_input: input 类型应为 object"},
  };
  for (const auto& c : cases) {
    // The last argument is the root of the path in the messages, which is why a bad max_w is
    // reported as input.max_w.
    EXPECT_EQ(check_action_input(schema, c.input, "input"), c.error) << c.input.dump();
  }
}

TEST(ActionInput, KeywordsOfTheSubsetAndTheOnesIgnored) {
  struct Case {
    json schema;
    json value;
    std::optional<std::string> error;
  };
  // Checks that the path carries an index: in the case below item 0, an empty array, passes, and
  // item 1, the number 3, is named as input.corners[1].
  const json corners = {{"type", "object"},
                        {"properties", {{"corners", {{"type", "array"}, {"items", {{"type", "array"}}}}}}}};
  // Lengths count characters, not UTF-8 bytes: 图片 takes six bytes yet fits a maxLength of 2.
  // Keywords outside the subset let the value through instead of failing it: minItems 4 accepts
  // three items, and a schema of false, a list of types, an unknown type name and a minimum given
  // as text refuse nothing.
  const Case cases[] = {
      {{{"type", "string"}, {"minLength", 1}}, "", "invalid_input: input 至少 1 字"},
      {{{"type", "string"}, {"maxLength", 2}}, "图片", std::nullopt},
      {{{"type", "string"}, {"maxLength", 2}}, "图片们", "invalid_input: input 最多 2 字"},
      {{{"exclusiveMinimum", 0}}, 0, "invalid_input: input 越界（exclusiveMinimum）"},
      {{{"exclusiveMinimum", 0}}, 0.001, std::nullopt},
      {{{"exclusiveMaximum", 1}}, 1, "invalid_input: input 越界（exclusiveMaximum）"},
      {corners, {{"corners", json::array({json::array(), 3})}}, "invalid_input: input.corners[1] 类型应为 array"},
      {{{"properties", {{"engine", {{"enum", {"auto", "ai", "local"}}}}}}},
       {{"engine", "AI"}},
       R"(invalid_input: input.engine 必须是 ["auto","ai","local"])"},
      {{{"type", "array"}, {"minItems", 4}}, json::array({1, 2, 3}), std::nullopt},
      {false, 42, std::nullopt},
      {{{"items", json::array({{{"type", "string"}}})}}, json::array({1}), std::nullopt},
      {{{"type", "integer"}}, 2, std::nullopt},
      {{{"type", "number"}}, 2.0, std::nullopt},
      {{{"type", {"string", "null"}}}, 3, std::nullopt},
      {{{"type", "whatever"}}, 3, std::nullopt},
      {{{"minimum", "1"}}, 0, std::nullopt},
      {{{"type", "object"}, {"additionalProperties", false}}, {{"a", 1}}, "invalid_input: 不认识的字段 input.a"},
      {{{"required", {"b", 7, "a"}}}, {{"a", 1}}, "invalid_input: 缺少必填字段 input.b"},
      {{{"properties", {{"a", {{"properties", {{"b", {{"type", "null"}}}}}}}}}},
       {{"a", {{"b", 1}}}},
       "invalid_input: input.a.b 类型应为 null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_action_input(c.schema, c.value, "input"), c.error) << c.schema.dump() << " " << c.value.dump();
  }
}

}  // namespace
}  // namespace kavio
