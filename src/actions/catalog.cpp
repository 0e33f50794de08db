// The action catalog: the built-in rows with the functions their subsystems
// bound, then whatever the mini-app host declares. Built once and shared until
// a bind, a new mini-app source or a change of the mini-apps on disk (the
// source's stamp) asks for another, so a mini-app installed a moment ago is
// listed at once while a call of an unchanged catalog copies nothing.
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

#include "actions/actions.hpp"
#include "actions/catalog_table.hpp"
#include "platform/hook_cell.hpp"

namespace kavio {
namespace {

// What a subsystem supplied for one id. Either function may be empty; entry_from_row decides what
// stands in for it.
struct Binding {
  ActionRunFn run;
  StateVersionFn state_version;
};

// The two functions travel as one value, so a reader gets a stamp together with the source it was
// set with.
struct ExtraSource {
  std::function<std::vector<ActionEntry>()> entries;
  std::function<std::optional<std::string>()> stamp;
};

// The state shared by binding and catalog building. The mutex covers the bindings and the three
// cached fields, while the source and the generation are accessed without it.
struct Registry {
  std::mutex mutex;  // the bindings and the cached catalog
  // The transparent comparison lets action_catalog look up a string_view without making a string.
  std::map<std::string, Binding, std::less<>> bindings;
  HookCell<ExtraSource> extra_source;
  // Changes with every bind and every new source: a catalog built before is stale.
  std::atomic<std::uint64_t> generation{0};
  // Null until a catalog with a stamp has been built. It is replaced as a whole and never changed
  // in place, so callers holding an older catalog can go on reading it.
  std::shared_ptr<const ActionCatalog> cached;
  // Together with cached_stamp, the key under which the cached catalog is valid; both must match
  // for it to be handed out again.
  std::uint64_t cached_generation = 0;
  std::string cached_stamp;
};

Registry& registry() {
  // Never destroyed: actions may still run while the process exits.
  static auto* r = new Registry;
  return *r;
}

// What an entry does until its subsystem binds it: the build simply lacks it.
ActionResult run_unbound(const std::string& id, json, const ProgressSink&) {
  return std::unexpected(fmt::format("unavailable: `{}` 当前版本还没安装这个功能，暂时不能用", id));
}

// Lists the keys as required without describing their types: the keys "a" and "b" give
// {"type":"object","required":["a","b"]}.
json object_output_schema(const std::vector<std::string>& output_keys) {
  json required = json::array();
  for (const auto& key : output_keys) required.push_back(key);
  return json{{"type", "object"}, {"required", std::move(required)}};
}

// Fills what all kinds of entry share. Effect, confirmation and input schema are left unset, so
// each constructor built on this must add them.
ActionEntry base_entry(std::string id, std::string title, std::string description,
                       std::uint64_t timeout_ms, const std::vector<std::string>& output_keys,
                       ActionRunFn run) {
  ActionEntry entry;
  entry.spec.id = std::move(id);
  entry.spec.title = std::move(title);
  entry.spec.description = std::move(description);
  entry.spec.idempotent = true;
  entry.spec.timeout_ms = timeout_ms;
  entry.spec.progress_events = false;
  entry.spec.output_schema = object_output_schema(output_keys);
  entry.run = std::move(run);
  return entry;
}

// Turns one table row into an entry. bound may be null, and its functions are copied, so the entry
// does not depend on the binding map afterwards.
ActionEntry entry_from_row(const detail::BuiltinActionRow& row, const Binding* bound) {
  // A missing binding and one with an empty function end the same way: the entry stays listed and
  // answers with the "unavailable:" error.
  ActionRunFn run = bound && bound->run ? bound->run : ActionRunFn(run_unbound);
  // The row decides whether a state version is offered; a function bound for a row without that
  // flag is dropped.
  StateVersionFn state_version = row.state_version && bound ? bound->state_version : StateVersionFn{};
  ActionEntry entry;
  switch (row.effect) {
    case detail::Effect::read:
      // Null properties mean no input at all, which differs from an empty property map. This is
      // tested first, so a required list on such a row has no effect.
      if (row.properties.is_null()) {
        entry = read_action(row.id, row.title, row.description, row.timeout_ms, row.output_keys,
                            std::move(run));
      } else if (row.required.empty()) {
        entry = read_action_with_input(row.id, row.title, row.description, row.timeout_ms,
                                       row.properties, row.output_keys, std::move(run));
      } else {
        // The one read with a required input (doc.read).
        entry = read_action(row.id, row.title, row.description, row.timeout_ms, row.output_keys,
                            std::move(run));
        json required = json::array();
        for (const auto& name : row.required) required.push_back(name);
        // Replaces the schema set by read_action, which would refuse every member, including the
        // required one.
        entry.spec.input_schema = json{{"type", "object"},
                                       {"additionalProperties", false},
                                       {"properties", row.properties},
                                       {"required", std::move(required)}};
      }
      break;
    case detail::Effect::write:
      entry = write_action(row.id, row.title, row.description, row.timeout_ms, row.properties,
                           row.required, row.output_keys, std::move(run), std::move(state_version));
      break;
    case detail::Effect::destructive:
      // Only the first required input and the first output key are used. at() throws if a row
      // lists none, so every destructive row needs both.
      entry = destructive_action(row.id, row.title, row.description, row.timeout_ms, row.properties,
                                 row.required.at(0), row.output_keys.at(0), std::move(run));
      break;
  }
  // Set after the switch because the constructors always start with false.
  entry.spec.progress_events = row.progress_events;
  return entry;
}

}  // namespace

json action_spec_json(const ActionSpec& spec) {
  json out{{"id", spec.id},
           {"title", spec.title},
           {"description", spec.description},
           {"effect", spec.effect},
           {"confirmation", spec.confirmation},
           {"idempotent", spec.idempotent},
           {"timeout_ms", spec.timeout_ms},
           {"progress_events", spec.progress_events}};
  if (spec.input_schema) out["input_schema"] = *spec.input_schema;
  if (spec.output_schema) out["output_schema"] = *spec.output_schema;
  if (spec.bindings) out["bindings"] = *spec.bindings;
  return out;
}

ActionEntry read_action(std::string id, std::string title, std::string description,
                        std::uint64_t timeout_ms, const std::vector<std::string>& output_keys,
                        ActionRunFn run) {
  ActionEntry entry = base_entry(std::move(id), std::move(title), std::move(description), timeout_ms,
                                 output_keys, std::move(run));
  entry.spec.effect = "read";
  entry.spec.confirmation = "never";
  // With no properties declared, refusing additional ones leaves the empty object as the only
  // valid input.
  entry.spec.input_schema = json{{"type", "object"}, {"additionalProperties", false}};
  return entry;
}

ActionEntry read_action_with_input(std::string id, std::string title, std::string description,
                                   std::uint64_t timeout_ms, json properties,
                                   const std::vector<std::string>& output_keys, ActionRunFn run) {
  ActionEntry entry = read_action(std::move(id), std::move(title), std::move(description), timeout_ms,
                                  output_keys, std::move(run));
  entry.spec.input_schema = json{
      {"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
  return entry;
}

ActionEntry write_action(std::string id, std::string title, std::string description,
                         std::uint64_t timeout_ms, json properties,
                         const std::vector<std::string>& required,
                         const std::vector<std::string>& output_keys, ActionRunFn run,
                         StateVersionFn state_version) {
  ActionEntry entry = base_entry(std::move(id), std::move(title), std::move(description), timeout_ms,
                                 output_keys, std::move(run));
  entry.spec.effect = "write";
  entry.spec.confirmation = "required";
  // Makes null or any other non-object an empty map, so that the two members below can be added by
  // name.
  if (!properties.is_object()) properties = json::object();
  // Assigned after the caller's properties, so a property of the same name is replaced; the same
  // holds for expected_state_version.
  properties["confirm"] = json{{"type", "boolean"},
                               {"description", "Must be true. Explicit intent to change this machine."}};
  properties["expected_state_version"] =
      json{{"type", "string"},
           {"description",
            "Optional. The state_version you read before deciding. Mismatch returns conflict instead "
            "of overwriting."}};
  json required_list = json::array();
  for (const auto& name : required) required_list.push_back(name);
  // expected_state_version is left out of this list, which keeps it optional. A required list of
  // "id" becomes ["id","confirm"].
  required_list.push_back("confirm");
  entry.spec.input_schema = json{{"type", "object"},
                                 {"additionalProperties", false},
                                 {"properties", std::move(properties)},
                                 {"required", std::move(required_list)}};
  entry.state_version = std::move(state_version);
  return entry;
}

ActionEntry destructive_action(std::string id, std::string title, std::string description,
                               std::uint64_t timeout_ms, json properties, std::string required,
                               std::string output_key, ActionRunFn run) {
  // Inherits the required confirmation and both added properties from write_action. No state
  // version is passed, so the entry has none.
  ActionEntry entry = write_action(std::move(id), std::move(title), std::move(description), timeout_ms,
                                   std::move(properties), {std::move(required)}, {std::move(output_key)},
                                   std::move(run));
  entry.spec.effect = "destructive";
  return entry;
}

void bind_action(const std::string& id, ActionRunFn run, StateVersionFn state_version) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Replaces both functions at once: binding again without a state version also removes the
  // earlier one. An id that matches no table row is stored but never looked up.
  r.bindings[id] = Binding{std::move(run), std::move(state_version)};
  r.generation.fetch_add(1);
}

void set_extra_actions_source(std::function<std::vector<ActionEntry>()> source,
                              std::function<std::optional<std::string>()> stamp) {
  auto& r = registry();
  // The source first, then the generation: a build that saw the new generation
  // also sees the new source.
  r.extra_source.set(ExtraSource{std::move(source), std::move(stamp)});
  r.generation.fetch_add(1);
}

// Returns the cached catalog if generation and stamp still match, and otherwise builds a new one
// outside the lock. Concurrent callers may each build their own; the last to finish is cached.
std::shared_ptr<const ActionCatalog> action_catalog() {
  auto& r = registry();
  // Read before the source and the bindings, so a change during the build can only make the result
  // look too old. If 4 is read and a bind then raises it to 5, the catalog is stored under 4 and
  // the next call rebuilds it.
  const std::uint64_t generation = r.generation.load();
  const ExtraSource extra = r.extra_source.get();
  // Stamped before the entries are read: a change in between gives the next
  // call another stamp, so the catalog built now is never kept past it.
  std::optional<std::string> stamp;
  // With no source there is nothing outside to watch, so a constant stamp makes the catalog
  // cacheable. A source without a stamp function leaves stamp unset, which rules out both reuse
  // and storing.
  if (!extra.entries) stamp.emplace();
  else if (extra.stamp) stamp = extra.stamp();

  std::map<std::string, Binding, std::less<>> bindings;
  {
    std::lock_guard lock(r.mutex);
    if (stamp && r.cached && r.cached_generation == generation && r.cached_stamp == *stamp) return r.cached;
    // Copied so that the entries can be built without holding the lock; the pointers given to
    // entry_from_row point into this copy.
    bindings = r.bindings;
  }
  const auto& rows = detail::builtin_action_rows();
  auto catalog = std::make_shared<ActionCatalog>();
  catalog->reserve(rows.size());
  for (const auto& row : rows) {
    auto it = bindings.find(std::string_view(row.id));
    catalog->push_back(entry_from_row(row, it == bindings.end() ? nullptr : &it->second));
  }
  // Asked outside the lock: the mini-app host reads manifests from disk. Its
  // entries come after the built-ins, so a duplicate id never shadows one.
  if (extra.entries) {
    // The entries are moved out of the list the source returned, which lives until the loop ends.
    for (auto& entry : extra.entries()) catalog->push_back(std::move(entry));
  }
  std::shared_ptr<const ActionCatalog> built = std::move(catalog);
  // Without a stamp the new catalog goes only to this caller, and the cached fields stay as they
  // were.
  if (stamp) {
    std::lock_guard lock(r.mutex);
    r.cached = built;
    r.cached_generation = generation;
    r.cached_stamp = std::move(*stamp);
  }
  return built;
}

// Copies every entry with its functions and schemas, so changes by the caller do not reach the
// shared catalog.
std::vector<ActionEntry> build_action_catalog() { return *action_catalog(); }

std::vector<ActionSpec> list_action_specs() {
  // Holding the pointer keeps the entries alive through the loop, even if another thread replaces
  // the cached catalog meanwhile.
  auto catalog = action_catalog();
  std::vector<ActionSpec> specs;
  specs.reserve(catalog->size());
  for (const auto& entry : *catalog) specs.push_back(entry.spec);
  return specs;
}

}  // namespace kavio
