#pragma once
// The action runtime's interface: the catalog of named actions, the runner that
// every surface (page, command line, MCP, mini-apps, automations) goes through,
// and the classification of error texts.
//
// The catalog's descriptions (ActionSpec) live here; the functions that perform
// the actions belong to their own subsystems, which bind them by id at start-up
// (bind_action). An entry whose function is not bound answers with an
// "unavailable:" error.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

using json = nlohmann::json;

using ProgressSink = std::function<void(const std::string& line)>;
using ActionResult = std::expected<json, std::string>;
// (action id as called, input, progress) -> result or error text.
using ActionRunFn = std::function<ActionResult(const std::string& id, json input, const ProgressSink&)>;
// The current state_version of the state an action changes.
using StateVersionFn = std::function<std::string()>;

struct ActionSpec {
  std::string id;
  std::string title;
  std::string description;
  std::string effect;        // "read", "write", "destructive"; mini-apps may say "external"
  std::string confirmation;  // "never" or "required"
  bool idempotent = true;
  std::uint64_t timeout_ms = 0;
  bool progress_events = false;
  std::optional<json> input_schema;
  std::optional<json> output_schema;
  std::optional<json> bindings;
};

// The spec as a JSON object (keys in ascending byte order; absent schemas and
// bindings left out).
json action_spec_json(const ActionSpec& spec);

struct ActionEntry {
  ActionSpec spec;
  ActionRunFn run;
  StateVersionFn state_version;  // empty when the entry offers none
};

// The built-in entries come first in the catalog, always this many.
inline constexpr std::size_t kBuiltinActionCount = 56;

// Constructors of catalog entries. All make idempotent entries without progress
// events or bindings; the output schema is {"type":"object","required":keys}.
//
// A read that takes no input: its input schema refuses every member.
ActionEntry read_action(std::string id, std::string title, std::string description,
                        std::uint64_t timeout_ms, const std::vector<std::string>& output_keys,
                        ActionRunFn run);
// A read whose inputs (the property map) are all optional.
ActionEntry read_action_with_input(std::string id, std::string title, std::string description,
                                   std::uint64_t timeout_ms, json properties,
                                   const std::vector<std::string>& output_keys, ActionRunFn run);
// A write: confirmation required; the properties `confirm` and
// `expected_state_version` are added and "confirm" ends the required list.
ActionEntry write_action(std::string id, std::string title, std::string description,
                         std::uint64_t timeout_ms, json properties,
                         const std::vector<std::string>& required,
                         const std::vector<std::string>& output_keys, ActionRunFn run,
                         StateVersionFn state_version = {});
// A write with effect "destructive": one required input, one output key, no
// state version.
ActionEntry destructive_action(std::string id, std::string title, std::string description,
                               std::uint64_t timeout_ms, json properties, std::string required,
                               std::string output_key, ActionRunFn run);

// Subsystems bind the functions of their catalog entries once at start-up; a
// later bind of the same id replaces the earlier one (an empty function unbinds
// it). Only built-in ids are looked up, and a state-version function is kept
// only for the entries that offer one (the driver, identity and automation
// writes). An entry nobody bound fails with
// "unavailable: `{id}` 当前版本还没安装这个功能，暂时不能用" (classified as
// not_installed).
void bind_action(const std::string& id, ActionRunFn run, StateVersionFn state_version = {});
// Where the mini-app host contributes its entries (appended after the built-ins).
// `stamp` tells cheaply whether what `source` would give has changed: a text
// that changes with every input the entries are read from, or nothing when it
// cannot tell (then the source is asked on every catalog build, as it is when
// no stamp is given). A later call replaces both; an empty source removes it.
void set_extra_actions_source(std::function<std::vector<ActionEntry>()> source,
                              std::function<std::optional<std::string>()> stamp = {});

// The built-ins in catalog order, then the extra entries. The catalog is built
// once and shared read-only by every caller until its inputs change (a bind, a
// new source, another stamp of the source), so a mini-app installed a moment
// ago, by this process or another, is in the next catalog.
using ActionCatalog = std::vector<ActionEntry>;
std::shared_ptr<const ActionCatalog> action_catalog();
// Copies of the same, for callers that keep or change what they get.
std::vector<ActionEntry> build_action_catalog();
std::vector<ActionSpec> list_action_specs();

ActionResult run_action_with_progress(const std::string& id, json input, const ProgressSink& progress);
ActionResult run_action(const std::string& id, json input);

// Process-wide settings, each set once (the first set wins; an empty function
// or a surface other than "gui", "cli", "mcp" sets nothing).
void set_surface(const std::string& name);
std::string current_surface();  // "gui" when never set
void install_action_log_sink(std::function<void(const std::string& line)> sink);
// The sink every mode installs: one line to the "actions" topic log.
void action_log_sink(const std::string& line);
using JournalHook = std::function<void(const std::string& surface, const std::string& id, bool ok,
                                       std::uint64_t elapsed_ms, const std::optional<std::string>& code,
                                       const std::vector<std::string>& keys)>;
void install_journal_hook(JournalHook hook);

// Whether a value is of a JSON Schema type ("object", "integer", …); an
// unknown type name constrains nothing.
bool json_type_matches(std::string_view type, const json& value);

// "v1-" and the 16 hex digits of the FNV-1a 64 hash of the text.
std::string state_version_of(std::string_view text);

struct ActionError {
  std::string code;
  std::string blame;  // "user", "network", "upstream", "bug"
  bool retriable = false;
  std::string message;
  std::string hint;
};
ActionError classify_action_error(const std::string& text);
// {"blame","code","hint","message","retriable"}
json action_error_json(const ActionError& error);

}  // namespace kavio
