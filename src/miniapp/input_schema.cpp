// The input check of mini-app actions: a fixed subset of JSON Schema keywords;
// every other keyword is ignored. Checking stops at the first problem.
#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

// The pointer leads into `schema` and is good only as long as that lives; nullptr means the
// keyword is absent.
const json* keyword(const json& schema, const char* name) {
  auto it = schema.find(name);
  return it == schema.end() ? nullptr : &*it;
}

// A length bound counts only as a non-negative integer.
std::optional<std::uint64_t> length_bound(const json* bound) {
  if (!bound) return std::nullopt;
  // Parsed non-negative integers are stored as unsigned, while ones built in code from an int are
  // signed, hence the second test. A bound of 2.0 is a float and sets no limit.
  if (bound->is_number_unsigned()) return bound->get<std::uint64_t>();
  if (bound->is_number_integer() && bound->get<std::int64_t>() >= 0) return bound->get<std::uint64_t>();
  return std::nullopt;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9
// does not, so the length is 1 and not 2.
std::size_t scalar_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::optional<std::string> problem(const json& schema, const json& value, const std::string& path);

// Returns the first problem found, or nothing when the value fits. `path` names the value in
// messages and grows with each level of recursion. A schema that is not an object sets no rule.
std::optional<std::string> problem(const json& schema, const json& value, const std::string& path) {
  if (!schema.is_object()) return std::nullopt;

  // Only a single type name is checked; a list of types is passed over.
  if (const json* type = keyword(schema, "type"); type && type->is_string()) {
    const auto& name = type->get_ref<const std::string&>();
    if (!json_type_matches(name, value)) return fmt::format("{} 类型应为 {}", path, name);
  }
  if (const json* options = keyword(schema, "enum"); options && options->is_array()) {
    bool found = false;
    for (const auto& option : *options) {
      // Numbers compare by value, so an option of 1 also admits 1.0.
      if (option == value) found = true;
    }
    if (!found) return fmt::format("{} 必须是 {}", path, json_compact(*options));
  }
  // From here on the value's own kind picks the keywords, so minLength says nothing about a number
  // unless "type" already refused it.
  if (value.is_string()) {
    const std::size_t length = scalar_count(value.get_ref<const std::string&>());
    if (auto min = length_bound(keyword(schema, "minLength")); min && length < *min) {
      return fmt::format("{} 至少 {} 字", path, *min);
    }
    if (auto max = length_bound(keyword(schema, "maxLength")); max && length > *max) {
      return fmt::format("{} 最多 {} 字", path, *max);
    }
  }
  if (value.is_number()) {
    const double v = value.get<double>();
    struct Bound {
      const char* name;
      bool (*passes)(double value, double bound);
    };
    static constexpr Bound kBounds[] = {
        {"minimum", [](double x, double b) { return x >= b; }},
        {"maximum", [](double x, double b) { return x <= b; }},
        {"exclusiveMinimum", [](double x, double b) { return x > b; }},
        {"exclusiveMaximum", [](double x, double b) { return x < b; }},
    };
    // With a bound of 0, the value 0 passes "minimum" but fails "exclusiveMinimum". The table's
    // order decides which keyword is named when several fail.
    for (const auto& bound : kBounds) {
      const json* b = keyword(schema, bound.name);
      if (b && b->is_number() && !bound.passes(v, b->get<double>())) {
        return fmt::format("{} 越界（{}）", path, bound.name);
      }
    }
  }
  if (value.is_object()) {
    if (const json* required = keyword(schema, "required"); required && required->is_array()) {
      for (const auto& name : *required) {
        // A member that is present but null counts as given; whether null is allowed is up to its
        // own schema.
        if (name.is_string() && !value.contains(name.get_ref<const std::string&>())) {
          return fmt::format("缺少必填字段 {}.{}", path, name.get_ref<const std::string&>());
        }
      }
    }
    const json* properties = keyword(schema, "properties");
    // Malformed properties count as none, so together with additionalProperties false every member
    // is refused.
    if (properties && !properties->is_object()) properties = nullptr;
    // Members come in ascending byte order of their names (json objects are sorted).
    if (const json* extra = keyword(schema, "additionalProperties"); extra && *extra == json(false)) {
      for (const auto& [name, member] : value.items()) {
        if (!properties || !properties->contains(name)) return fmt::format("不认识的字段 {}.{}", path, name);
      }
    }
    if (properties) {
      // Walks the members given, not those declared, so an absent optional field is never checked.
      for (const auto& [name, member] : value.items()) {
        auto sub = properties->find(name);
        if (sub == properties->end()) continue;
        if (auto found = problem(*sub, member, path + "." + name)) return found;
      }
    }
  }
  if (value.is_array()) {
    if (const json* items = keyword(schema, "items")) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        // One schema serves all elements, and the index joins the path: the third element of
        // "input.tags" is reported as "input.tags[2]". An empty array passes.
        if (auto found = problem(*items, value[i], fmt::format("{}[{}]", path, i))) return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// The error prefix is added here and not in problem(), which calls itself and would repeat it at
// each level.
std::optional<std::string> check_action_input(const json& schema, const json& value, const std::string& path) {
  auto found = problem(schema, value, path);
  if (!found) return std::nullopt;
  return "invalid_input: " + *found;
}

}  // namespace kavio
