/*
 * Pins down the action catalog: the fixed list of built-ins with their schemas, the entries an app
 * contributes, the caching of the built catalog and the way actions are run. The tests share
 * process-wide state, namely the handler bindings and the source of extra actions, so the fixture
 * resets both after each test and a test binds for itself what it needs. Most checks read the
 * specs; those about lookup and binding go through run_action with a handler that echoes its
 * arguments.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "actions/actions.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

// Fixture for the whole suite. A test may change bindings and the extra source freely, since the
// teardown puts both back to empty.
class Catalog : public testkit::HomeTest {
 protected:
  void TearDown() override {
    // Must come before the loop. The source of a test may capture that test's local variables,
    // which are gone by now, and listing the specs would call it. Clearing it also leaves just the
    // built-ins to walk through.
    set_extra_actions_source({});
    // Bindings are process-wide: leave every built-in unbound for the next test.
    for (const auto& spec : list_action_specs()) bind_action(spec.id, {});
  }
};

// Returns a reference into the vector passed in, so that vector has to outlive the result; calling
// it on a temporary would leave the reference dangling. An unknown id throws, which fails the test
// with the id in the message instead of reading past the end.
const ActionSpec& spec_of(const std::vector<ActionSpec>& specs, const std::string& id) {
  for (const auto& spec : specs) {
    if (spec.id == id) return spec;
  }
  throw std::runtime_error("no action " + id);
}

// Returns its own arguments, so a test can tell from the reply that this handler ran, and under
// which id.
ActionResult echo_entry_run(const std::string& id, json input, const ProgressSink&) {
  return json{{"id", id}, {"input", std::move(input)}};
}

// The order is part of what is checked, not just the set of ids. The progress test below refers to
// rows by position, so a new action inserted in the middle shifts those numbers as well.
TEST_F(Catalog, BuiltinsInOrder) {
  const std::vector<std::string> expected = {
      "runtime.command_guard.inspect", "runtime.network.inspect", "runtime.ai_process.inspect",
      "runtime.crash.inspect", "runtime.chat.inspect", "doc.inspect", "doc.read", "doc.edit",
      "runtime.stack.inspect", "runtime.hardware.inspect", "runtime.ollama.inspect",
      "runtime.codex.inspect", "runtime.driver.inspect", "runtime.footprint.inspect",
      "runtime.toolbox.inspect", "runtime.rtk.inspect", "runtime.rtk.demo",
      "runtime.hermes_browser.inspect", "runtime.clawx.inspect", "runtime.geo.inspect",
      "runtime.uu_remote.inspect", "runtime.dockapp.inspect", "runtime.automation.inspect",
      "runtime.optimizer.inspect", "runtime.journal.inspect", "runtime.usage_local.inspect",
      "runtime.usage_meter.inspect", "runtime.diagnostics.collect", "runtime.driver.apply",
      "runtime.context_menu.set", "runtime.rtk.set_enabled", "runtime.connector.add",
      "runtime.connector.remove", "runtime.driver.apply_everywhere", "runtime.provider.save",
      "runtime.provider.delete", "runtime.provider.restore", "runtime.rtk.uninstall",
      "runtime.uu_remote.install", "runtime.dockapp.install", "runtime.dockapp.launch",
      "runtime.identity.inspect", "runtime.identity.save", "runtime.identity.publish",
      "runtime.identity.link", "runtime.identity.secret_set", "runtime.automation.save",
      "runtime.automation.remove", "runtime.automation.set_enabled", "runtime.desktop.pin",
      "runtime.skillpack.install", "runtime.footprint.remove", "runtime.backup.create",
      "runtime.backup.restore", "runtime.clawx.apply_managed", "runtime.aitool.uninstall"};
  auto specs = list_action_specs();
  // Both sizes are asserted before the loop, which indexes the two lists with one counter; a
  // shorter list would be read out of bounds. Adding an action therefore means changing the
  // constant and this list together.
  ASSERT_EQ(specs.size(), kBuiltinActionCount);
  ASSERT_EQ(expected.size(), kBuiltinActionCount);
  std::set<std::string> unique;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].id, expected[i]) << "row " << i + 1;
    unique.insert(specs[i].id);
  }
  // A repeated id would shrink the set: 56 rows with one duplicate leave 55 unique ids.
  EXPECT_EQ(unique.size(), specs.size());
}

// Rules that hold for the whole table, whatever the action. A new built-in has to meet them
// without an entry of its own here, unless it is destructive or reports progress.
TEST_F(Catalog, FixedFieldsOfEveryBuiltin) {
  const std::set<std::string> destructive = {"runtime.provider.delete", "runtime.footprint.remove",
                                             "runtime.backup.restore", "runtime.aitool.uninstall"};
  // Row numbers counted from 1, in the order of the list above: 39 and 40 are the uu_remote and
  // dockapp installs, and 52 to 56 run from runtime.footprint.remove to runtime.aitool.uninstall.
  const std::set<std::size_t> with_progress = {39, 40, 52, 53, 54, 55, 56};
  auto specs = list_action_specs();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& s = specs[i];
    SCOPED_TRACE(s.id);
    EXPECT_TRUE(s.idempotent);
    EXPECT_FALSE(s.bindings.has_value());
    EXPECT_FALSE(s.title.empty());
    EXPECT_FALSE(s.description.empty());
    // Checked in both directions: a listed row must report progress, and a row missing from the
    // list must not. The + 1 turns the loop index into a row number.
    EXPECT_EQ(s.progress_events, with_progress.count(i + 1) == 1);
    // Checks one direction only, that the listed ids are destructive. The count after the loop
    // covers the other one.
    if (destructive.count(s.id)) {
      EXPECT_EQ(s.effect, "destructive");
    }
    // Confirmation follows from the effect alone: a read goes ahead without it, and anything else
    // has to ask.
    EXPECT_EQ(s.confirmation, s.effect == "read" ? "never" : "required");
    // An assertion rather than an expectation, because the lines below dereference both schemas.
    ASSERT_TRUE(s.input_schema && s.output_schema);
    EXPECT_EQ((*s.input_schema)["additionalProperties"], false);
    EXPECT_EQ((*s.output_schema)["type"], "object");
    if (s.effect != "read") {
      const auto& required = (*s.input_schema)["required"];
      // The place matters as well as the presence: an action's own required inputs come first and
      // confirm is appended after them.
      EXPECT_EQ(required.back(), "confirm");
      EXPECT_TRUE((*s.input_schema)["properties"].contains("confirm"));
      EXPECT_TRUE((*s.input_schema)["properties"].contains("expected_state_version"));
    }
  }
  std::size_t destructive_seen = 0;
  for (const auto& s : specs) destructive_seen += s.effect == "destructive";
  // With the listed ids already known to be destructive, an equal count proves that no other row
  // is.
  EXPECT_EQ(destructive_seen, destructive.size());
}

// Compares a few complete rows with literal values, which catches a title, timeout or output list
// that slipped to a neighbouring row. The timeouts are in milliseconds, so 900000 is 15 minutes.
TEST_F(Catalog, SpotChecksOfRows) {
  auto specs = list_action_specs();
  struct Row {
    std::string id, title, effect;
    std::uint64_t timeout_ms;
    // A braced list of strings becomes a JSON array, and arrays compare in order, so the names
    // must stand in the same sequence as in the schema.
    json output_required;
  } rows[] = {
      {"runtime.command_guard.inspect", "Inspect CLI command priority", "read", 10000,
       {"platform", "shims_dir", "conflicts", "commands"}},
      {"doc.read", "Read an existing document as Markdown", "read", 120000, {"ok"}},
      {"runtime.usage_meter.inspect",
       "Read the local token meter (usage over time, by project, cache and pace)", "read", 60000,
       {"days", "ready", "blockers", "window", "today", "daily", "by_model", "by_project", "cache",
        "pace", "sources", "source"}},
      {"runtime.provider.delete", "Remove a provider from the list", "destructive", 15000, {"removed"}},
      {"runtime.uu_remote.install", "Install UU Remote so the author can see this screen", "write",
       900000, {"message"}},
      {"runtime.aitool.uninstall",
       "Uninstall one AI tool and everything that makes it look installed", "destructive", 900000,
       {"message"}},
  };
  for (const auto& row : rows) {
    const auto& s = spec_of(specs, row.id);
    // Names the row in any failure below, since the same expectations run for each of them.
    SCOPED_TRACE(row.id);
    EXPECT_EQ(s.title, row.title);
    EXPECT_EQ(s.effect, row.effect);
    EXPECT_EQ(s.timeout_ms, row.timeout_ms);
    EXPECT_EQ((*s.output_schema)["required"], row.output_required);
  }
  EXPECT_EQ(spec_of(specs, "runtime.backup.restore").description,
            "Replace the current ClawX / OpenClaw data with a snapshot. The existing data is moved "
            "aside first, but this still overwrites what you are using right now.");
  EXPECT_EQ(spec_of(specs, "runtime.connector.add").description,
            "Run `<tool> mcp add` for one curated connector. tool defaults to claude.");
}

// Whole schemas are compared, so an extra or missing keyword fails too. The order of object
// members doesn't matter to json equality, but the order inside "required" does.
TEST_F(Catalog, SchemaShapes) {
  auto specs = list_action_specs();
  // A write with inputs: the caller's properties, then confirm and the state version.
  EXPECT_EQ(*spec_of(specs, "runtime.driver.apply").input_schema, json::parse(R"({
    "type": "object", "additionalProperties": false,
    "properties": {
      "provider_id": {"type": "string", "description": "Preset id, e.g. zeplon / deepseek / official."},
      "api_key": {"type": "string", "description": "Key for the provider. Never logged."},
      "model": {"type": "string", "description": "Optional model override."},
      "targets": {"type": "array", "description": "Any of claude / codex / clawx / hermes / qwen / crush / opencode / pi."},
      "confirm": {"type": "boolean", "description": "Must be true. Explicit intent to change this machine."},
      "expected_state_version": {"type": "string", "description": "Optional. The state_version you read before deciding. Mismatch returns conflict instead of overwriting."}
    },
    "required": ["provider_id", "api_key", "targets", "confirm"]})"));
  // A read without inputs accepts no member at all.
  EXPECT_EQ(*spec_of(specs, "runtime.stack.inspect").input_schema,
            json::parse(R"({"type": "object", "additionalProperties": false})"));
  // Optional inputs only: no required list.
  EXPECT_EQ(*spec_of(specs, "runtime.journal.inspect").input_schema, json::parse(R"({
    "type": "object", "additionalProperties": false,
    "properties": {"days": {"type": "integer", "minimum": 1, "maximum": 30,
                            "description": "Look-back window in days (default 1 = today)."}}})"));
  // The one read with a required input.
  EXPECT_EQ((*spec_of(specs, "doc.read").input_schema)["required"], json::array({"file"}));
  EXPECT_EQ((*spec_of(specs, "doc.edit").input_schema)["properties"]["replacements"],
            json::parse(R"({"type": "array", "items": {"type": "string"},
              "description": "List of `old=>new` pairs. Literal text only, no regex."})"));
  // The allowed values sit on the array's items, so each element is limited, not the array as a
  // whole. The plain apply above describes its targets in text and has no such enum.
  EXPECT_EQ((*spec_of(specs, "runtime.driver.apply_everywhere").input_schema)["properties"]["targets"]
                ["items"],
            json::parse(R"({"type": "string", "enum": ["claude", "codex", "clawx", "hermes"]})"));
  // For these four, confirm is the sole required member, so whatever other inputs they take are
  // optional.
  for (const char* id : {"runtime.driver.apply_everywhere", "runtime.identity.save",
                         "runtime.rtk.uninstall", "runtime.desktop.pin"}) {
    EXPECT_EQ((*spec_of(specs, id).input_schema)["required"], json::array({"confirm"})) << id;
  }
  // With several required inputs the action's own order is kept and confirm still comes last.
  EXPECT_EQ((*spec_of(specs, "runtime.automation.set_enabled").input_schema)["required"],
            json::array({"id", "enabled", "confirm"}));
  EXPECT_EQ((*spec_of(specs, "runtime.provider.delete").input_schema)["required"],
            json::array({"id", "confirm"}));
}

// A state version function is bound to every built-in, yet the catalog may expose it on the seven
// listed ids alone. Binding it everywhere is what gives the negative half meaning: on the other
// entries it has to be dropped, not merely absent because nobody supplied one.
TEST_F(Catalog, StateVersionOnlyWhereOffered) {
  const std::set<std::string> offered = {
      "runtime.driver.apply",          "runtime.driver.apply_everywhere", "runtime.identity.save",
      "runtime.automation.save",       "runtime.automation.remove",       "runtime.automation.set_enabled",
      "runtime.clawx.apply_managed"};
  auto sv = [] { return std::string("v1-0000000000000000"); };
  for (const auto& spec : list_action_specs()) bind_action(spec.id, echo_entry_run, sv);
  for (const auto& entry : build_action_catalog()) {
    // Compares two booleans, so an offered id without the function fails just like an unlisted id
    // with it.
    EXPECT_EQ(static_cast<bool>(entry.state_version), offered.count(entry.spec.id) == 1) << entry.spec.id;
  }
}

// The JSON form leaves unset optional parts out instead of writing them as null, and these checks
// tell a missing member from an empty one.
TEST_F(Catalog, SpecJson) {
  auto specs = list_action_specs();
  json j = action_spec_json(spec_of(specs, "runtime.rtk.uninstall"));
  EXPECT_FALSE(j.contains("bindings"));
  EXPECT_EQ(j["id"], "runtime.rtk.uninstall");
  EXPECT_EQ(j["effect"], "write");
  EXPECT_EQ(j["confirmation"], "required");
  EXPECT_EQ(j["idempotent"], true);
  EXPECT_EQ(j["timeout_ms"], 60000);
  EXPECT_EQ(j["progress_events"], false);

  // A spec with no schemas and no title: the schemas are left out, while the title, a plain
  // string, is still written as "".
  ActionSpec bare{.id = "app.x", .effect = "external", .confirmation = "never", .idempotent = false,
                  .timeout_ms = 600000};
  json b = action_spec_json(bare);
  EXPECT_FALSE(b.contains("input_schema"));
  EXPECT_FALSE(b.contains("output_schema"));
  EXPECT_FALSE(b.contains("bindings"));
  EXPECT_EQ(b["title"], "");
}

// Shows that contributed entries extend the catalog without being able to take over a built-in.
// Listing and lookup are checked apart, because a duplicate id shows up in the first and loses in
// the second.
TEST_F(Catalog, ContributedEntriesComeAfterTheBuiltins) {
  set_extra_actions_source([] {
    std::vector<ActionEntry> extra;
    ActionEntry mine;
    mine.spec = ActionSpec{.id = "app.demo.run", .effect = "external", .confirmation = "never",
                           .idempotent = false, .timeout_ms = 600000};
    mine.run = [](const std::string&, json, const ProgressSink&) -> ActionResult { return json{{"by", "app"}}; };
    extra.push_back(mine);
    // A contributed duplicate of a built-in id is listed but never wins the lookup.
    ActionEntry shadow = mine;
    // A copy of the app's entry under a built-in id. Its handler still answers with "by", so the
    // reply shows which of the two ran.
    shadow.spec.id = "runtime.driver.apply";
    extra.push_back(shadow);
    return extra;
  });
  auto specs = list_action_specs();
  ASSERT_EQ(specs.size(), kBuiltinActionCount + 2);
  EXPECT_EQ(specs[kBuiltinActionCount].id, "app.demo.run");
  EXPECT_EQ(specs[kBuiltinActionCount + 1].id, "runtime.driver.apply");

  EXPECT_EQ(run_action("app.demo.run", json::object()).value(), json({{"by", "app"}}));
  // The fixture starts from unbound built-ins, so this one needs a handler before it can be
  // compared with the app's copy.
  bind_action("runtime.driver.apply", echo_entry_run);
  // The input carries the four members this action's schema requires, so the run gets as far as
  // the handler.
  auto result = run_action("runtime.driver.apply",
                           json{{"confirm", true}, {"provider_id", "p"}, {"api_key", "k"},
                                {"targets", json::array()}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["id"], "runtime.driver.apply");  // the built-in ran, not the app's

  // The source is asked afresh on every build.
  set_extra_actions_source({});
  EXPECT_EQ(list_action_specs().size(), kBuiltinActionCount);
}

// The catalog is cached against a stamp. Each call of the source puts its running number in the id
// it returns, so the last entry of a catalog tells which call produced it.
TEST_F(Catalog, BuiltOnceUntilAnInputChanges) {
  int asked = 0;
  std::optional<std::string> stamp = "v1";
  auto source = [&] {
    ++asked;
    ActionEntry mine;
    mine.spec = ActionSpec{.id = "app.demo.v" + std::to_string(asked), .effect = "read", .confirmation = "never"};
    return std::vector<ActionEntry>{mine};
  };
  // The second function supplies the stamp. While it returns the same text the source isn't asked
  // again; an empty optional means nothing can be compared, so the source is asked on each fetch.
  set_extra_actions_source(source, [&] { return stamp; });
  auto first = action_catalog();
  EXPECT_EQ(first->back().spec.id, "app.demo.v1");
  // Compares the handles, not the contents, so an equal catalog built a second time would fail
  // here.
  EXPECT_EQ(action_catalog(), first) << "an unchanged catalog is shared, not built again";
  EXPECT_EQ(asked, 1);

  // The steps build on each other and can't be reordered: each starts from the stamp and catalog
  // the previous one left. With one call per rebuild, the counter goes from 1 through 2, 3, 4, 5
  // and 6 to 7, and the last step leaves it at 7.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool rebuilt;
  } steps[] = {
      {"same stamp", [] {}, false},
      {"another stamp", [&] { stamp = "v2"; }, true},
      {"a bind", [] { bind_action("runtime.ollama.inspect", echo_entry_run); }, true},
      {"the source replaced", [&] { set_extra_actions_source(source, [&] { return stamp; }); }, true},
      {"no stamp: asked every time", [&] { stamp.reset(); }, true},
      {"still no stamp", [] {}, true},
      {"a stamp again", [&] { stamp = "v3"; }, true},
      {"kept from then on", [] {}, false},
  };
  auto last = action_catalog();
  for (const auto& step : steps) {
    const int before = asked;
    step.change();
    // Fetched once per step. While there is no stamp, a second fetch would ask the source again
    // and move both the counter and the id being compared.
    auto now = action_catalog();
    EXPECT_EQ(asked > before, step.rebuilt) << step.what;
    EXPECT_EQ(now != last, step.rebuilt) << step.what;
    EXPECT_EQ(now->back().spec.id, "app.demo.v" + std::to_string(asked)) << step.what;
    // Keeps the previous catalog in hand, so the next step compares against the newest one and not
    // against the first.
    last = now;
  }
  // The catalog a caller holds stays whole while another is built.
  EXPECT_EQ(first->back().spec.id, "app.demo.v1");
  EXPECT_EQ(first->size(), kBuiltinActionCount + 1);
}

// The test takes the handler away itself, so it holds whether or not this build
// binds one; the fixture leaves every built-in unbound afterwards.
TEST_F(Catalog, UnboundEntryAnswersUnavailable) {
  const std::string id = "runtime.ollama.inspect";
  // Runs the action with a handler first, which shows that the failure further down comes from the
  // unbinding and not from the id or the empty input.
  bind_action(id, echo_entry_run);
  auto bound = run_action(id, json::object());
  ASSERT_TRUE(bound.has_value()) << bound.error();
  EXPECT_EQ((*bound)["id"], id);

  bind_action(id, {});  // an empty function unbinds
  auto result = run_action(id, json::object());
  ASSERT_FALSE(result.has_value());
  // The exact text matters because the string is passed on to classify_action_error, which has to
  // turn it into a code, a party to blame and a retry hint. Retrying is ruled out, since a missing
  // handler doesn't appear by waiting.
  EXPECT_EQ(result.error(), "unavailable: `runtime.ollama.inspect` 当前版本还没安装这个功能，暂时不能用");
  auto error = classify_action_error(result.error());
  EXPECT_EQ(error.code, "not_installed");
  EXPECT_EQ(error.blame, "user");
  EXPECT_FALSE(error.retriable);
}

// Covers the helpers that build entries, using ids outside the built-in table, so the rules they
// add can be seen without any row's own details.
TEST_F(Catalog, Constructors) {
  auto destructive = destructive_action("x.wipe", "Wipe", "Wipes.", 1000,
                                        json{{"ids", {{"type", "array"}}}}, "ids", "done", echo_entry_run);
  EXPECT_EQ(destructive.spec.effect, "destructive");
  EXPECT_EQ(destructive.spec.confirmation, "required");
  EXPECT_FALSE(destructive.state_version);
  // The caller names just "ids"; the helper appends confirm by itself.
  EXPECT_EQ((*destructive.spec.input_schema)["required"], json::array({"ids", "confirm"}));
  EXPECT_EQ(*destructive.spec.output_schema, json::parse(R"({"type":"object","required":["done"]})"));

  // A property map that is not an object counts as empty.
  auto write = write_action("x.w", "W", "W.", 1000, json("nonsense"), {}, {"ok"}, echo_entry_run);
  // The two properties left are the ones the helper adds, confirm and expected_state_version, as
  // the write rows of the table have them.
  EXPECT_EQ((*write.spec.input_schema)["properties"].size(), 2u);
  EXPECT_EQ((*write.spec.input_schema)["required"], json::array({"confirm"}));

  auto read = read_action_with_input("x.r", "R", "R.", 1000, json{{"n", {{"type", "integer"}}}}, {"a", "b"},
                                     echo_entry_run);
  // The inputs of this helper are optional, so the "required" member is left out rather than
  // written as an empty array. The output list, in contrast, is required and keeps its order.
  EXPECT_FALSE(read.spec.input_schema->contains("required"));
  EXPECT_EQ((*read.spec.output_schema)["required"], json::array({"a", "b"}));
}

}  // namespace
}  // namespace kavio
