// The one way an action runs, whoever asks: look it up, gate it, check its
// input, check the caller's state version, run it, then record one log line and
// one journal call. A store the action set aside rides on its result as
// "warning".
#include <nlohmann/json.hpp>

#include <chrono>

#include "actions/actions.hpp"
#include "lib/set_aside.hpp"
#include "lib/topic_log.hpp"
#include "platform/hook_cell.hpp"

namespace kavio {
namespace {

// Process-wide settings read on each run. A cell with nothing in it yields a null pointer, which
// readers take as "gui" for the surface and as nothing to call for the sink and the hook.
OnceCell<std::string> g_surface;
OnceCell<std::function<void(const std::string&)>> g_log_sink;
OnceCell<JournalHook> g_journal_hook;

// Used for the log line, where "user" is written as "User". Only a first letter from a to z
// changes; empty text stays empty.
std::string capitalised_blame(const std::string& blame) {
  std::string out = blame;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}


// Returns the first problem found, or nothing if the input fits. Only the top level is checked:
// field names, plain type names and required fields, not nested members or value ranges. The
// "invalid_input:" prefix is what classify_action_error matches, so it must stay in each message.
// With port declared as a required integer, {"port":"80"} fails on its type and {} on the missing
// field.
std::optional<std::string> check_input(const json& schema, const json& input) {
  if (!input.is_object()) return "invalid_input: 入参必须是 JSON 对象";
  const json* properties = nullptr;
  if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) properties = &*it;
  std::vector<std::string> required;
  if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_string()) required.push_back(item.get<std::string>());
    }
  }
  auto is_required = [&](const std::string& name) {
    return std::find(required.begin(), required.end(), name) != required.end();
  };
  // Members come in ascending byte order of their names.
  for (const auto& [name, value] : input.items()) {
    const json* property = nullptr;
    if (properties) {
      if (auto it = properties->find(name); it != properties->end()) property = &*it;
    }
    if (!property) return fmt::format("invalid_input: 未知字段 `{}`（该动作不收这个参数）", name);
    // A null in an optional field counts as not given and passes whatever its type. This sits
    // after the unknown-field test, so the name must still be declared.
    if (value.is_null() && !is_required(name)) continue;
    if (!property->is_object()) continue;
    auto type = property->find("type");
    // A type given as a list, such as ["string","null"], or left out is not checked.
    if (type == property->end() || !type->is_string()) continue;
    const auto& type_name = type->get_ref<const std::string&>();
    if (!json_type_matches(type_name, value)) {
      return fmt::format("invalid_input: 字段 `{}` 应为 {}", name, type_name);
    }
  }
  for (const auto& name : required) {
    if (!input.contains(name)) return fmt::format("invalid_input: 缺少必填字段 `{}`", name);
  }
  return std::nullopt;
}

// Checking applies to schemas that state additionalProperties as literally false. Without that,
// the input reaches the action as the caller sent it, even if it isn't an object.
bool checks_input(const ActionEntry& entry) {
  if (!entry.spec.input_schema || !entry.spec.input_schema->is_object()) return false;
  auto it = entry.spec.input_schema->find("additionalProperties");
  return it != entry.spec.input_schema->end() && it->is_boolean() && !it->get<bool>();
}

// Only the boolean true confirms; "true" as text or the number 1 does not.
bool confirmed(const json& input) {
  if (!input.is_object()) return false;
  auto it = input.find("confirm");
  return it != input.end() && it->is_boolean() && it->get<bool>();
}

// Takes the gates in a fixed order and stops at the first refusal, so nothing runs unless all of
// them pass. The entry found points into the catalog, which is why the catalog is held in a local
// until the action returns.
ActionResult run_checked(const std::string& id, json input, const ProgressSink& progress) {
  const auto catalog = action_catalog();
  auto entry = std::find_if(catalog->begin(), catalog->end(),
                            [&](const ActionEntry& e) { return e.spec.id == id; });
  if (entry == catalog->end()) return std::unexpected(fmt::format("unknown_action: {}", id));

  // Asked before the input check, so an unconfirmed call with bad fields hears about the
  // confirmation first. confirm stays in the input afterwards, so a closed schema has to declare
  // it or check_input rejects it as unknown.
  if (entry->spec.confirmation == "required" && !confirmed(input)) {
    return std::unexpected(fmt::format(
        "confirmation_required: `{}` 会改这台机器，必须显式传 confirm=true（CLI 用 --yes）", id));
  }

  if (checks_input(*entry)) {
    if (auto error = check_input(*entry->spec.input_schema, input)) return std::unexpected(*error);
  }

  if (input.is_object()) {
    auto expected = input.find("expected_state_version");
    // The comparison is made only when the caller sends a string; a missing or null value means no
    // state check.
    if (expected != input.end() && expected->is_string()) {
      if (!entry->state_version) {
        return std::unexpected(fmt::format(
            "conflict: `{}` 不提供状态版本，别拿 expected_state_version 调它", id));
      }
      std::string current = entry->state_version();
      const auto& wanted = expected->get_ref<const std::string&>();
      if (current != wanted) {
        return std::unexpected(fmt::format(
            "conflict: 状态在你读到之后被改过（expected={} current={}）—— 重新读一次再决定，不覆盖",
            wanted, current));
      }
    }
  }

  // A contributed entry without a function cannot run; say so instead of crashing.
  if (!entry->run) {
    // The words 还没安装 in this text match the ERR_RULES row for not_installed; reworded without
    // them, the failure would lose that code.
    return std::unexpected(fmt::format("unavailable: `{}` 当前版本还没安装这个功能，暂时不能用", id));
  }
  return entry->run(id, std::move(input), progress);
}

}  // namespace

// Wider than the confirmation gate: an action that doesn't demand confirm but lists it among its
// properties also counts.
bool action_takes_confirm(const ActionSpec& spec) {
  if (spec.confirmation == "required") return true;
  if (!spec.input_schema || !spec.input_schema->is_object()) return false;
  auto properties = spec.input_schema->find("properties");
  return properties != spec.input_schema->end() && properties->is_object() && properties->contains("confirm");
}

// "number" takes integers as well, so 3 fits both numeric types while 3.5 fits only "number".
bool json_type_matches(std::string_view type, const json& value) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  // Integers only as written: 1.0 or 1e3 are numbers, not integers.
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "null") return value.is_null();
  return true;  // an unknown type name constrains nothing
}

// Other names are ignored without an error and leave the surface as it was.
void set_surface(const std::string& name) {
  if (name == "gui" || name == "cli" || name == "mcp") g_surface.set(name);
}

std::string current_surface() {
  const auto* surface = g_surface.get();
  return surface ? *surface : std::string("gui");
}

// An empty function is turned away here, so a run that finds a sink can call it without a further
// test.
void install_action_log_sink(std::function<void(const std::string& line)> sink) {
  if (sink) g_log_sink.set(std::move(sink));
}

void action_log_sink(const std::string& line) {
  // Written on every action run, so its file stays open between lines. Never
  // destroyed: actions may still run while the process exits.
  static auto* log = new KeptTopicLog("actions");
  log->write(line);
}

void install_journal_hook(JournalHook hook) {
  if (hook) g_journal_hook.set(std::move(hook));
}

// A 64-bit FNV-1a hash written as "v1-" and sixteen hex digits, padded with zeros. Equal text
// gives an equal version, which the state check relies on. Reading bytes as unsigned char matters:
// a signed byte above 0x7f would flip the high bits too and change the result for Chinese text.
std::string state_version_of(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;  // wraps modulo 2^64
  }
  return fmt::format("v1-{:016x}", hash);
}

// Wraps run_checked with timing, the log line and the journal call. Refusals come back as ordinary
// results, so an unknown id or a missing confirmation is recorded as well.
ActionResult run_action_with_progress(const std::string& id, json input, const ProgressSink& progress) {
  const auto started = std::chrono::steady_clock::now();

  // Only the names go to the log and the journal, never the values.
  std::vector<std::string> keys;
  // Has to happen before the input is moved into run_checked. Input that isn't an object leaves
  // the list empty.
  if (input.is_object()) {
    for (const auto& [name, value] : input.items()) keys.push_back(name);
  }

  static const ProgressSink discard = [](const std::string&) {};
  ActionResult result;
  {
    // A store the action found damaged and set aside is told with its result,
    // whichever surface asked (the command line and MCP have no page).
    SetAsideScope set_aside;
    // An empty progress function is swapped for one that does nothing, so actions can report
    // progress without testing it first.
    result = run_checked(id, std::move(input), progress ? progress : discard);
    auto notices = set_aside.notices();
    // The notice is added to successful object results only, and a warning the action wrote itself
    // is kept.
    if (!notices.empty() && result && result->is_object() && !result->contains("warning")) {
      (*result)["warning"] = set_aside_warning(notices);
    }
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole_seconds);
  // Whole seconds and the remainder are joined and fractions dropped: 2.3456 s gives 2 * 1000 +
  // 345 = 2345.
  const std::uint64_t elapsed_ms = static_cast<std::uint64_t>(whole_seconds.count()) * 1000 +
                                   static_cast<std::uint64_t>(nanos.count()) / 1000000;

  std::optional<ActionError> error;
  // The classification feeds the log and the journal; the caller still receives the error text
  // unchanged.
  if (!result) error = classify_action_error(result.error());

  const std::string surface = current_surface();
  if (const auto* sink = g_log_sink.get()) {
    std::string joined;
    for (const auto& key : keys) {
      if (!joined.empty()) joined += ',';
      joined += key;
    }
    // A refused call might be logged as "cli some.action ms=12 keys=[confirm,target] err
    // code=conflict blame=Bug retriable=true".
    std::string outcome = error ? fmt::format(" err code={} blame={} retriable={}", error->code,
                                              capitalised_blame(error->blame), error->retriable)
                                : std::string(" ok");
    (*sink)(fmt::format("{} {} ms={} keys=[{}]{}", surface, id, elapsed_ms, joined, outcome));
  }
  if (const auto* hook = g_journal_hook.get()) {
    (*hook)(surface, id, result.has_value(), elapsed_ms,
            error ? std::optional<std::string>(error->code) : std::nullopt, keys);
  }
  return result;
}

// For callers with no interest in progress; the run is checked and recorded just the same.
ActionResult run_action(const std::string& id, json input) {
  static const ProgressSink discard = [](const std::string&) {};
  return run_action_with_progress(id, std::move(input), discard);
}

}  // namespace kavio
