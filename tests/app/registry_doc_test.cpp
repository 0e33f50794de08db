// The registry document and the recipes, built in this process so that stand-in
// mini-app entries can join the catalog.
#include "actions/registry_doc.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "testkit/temp_home.hpp"
#include "lib/version.hpp"

namespace kavio {
namespace {

class RegistryDoc : public testkit::HomeTest {
 protected:
  // The extra source is shared by the whole process. Emptying it here also covers a test that a
  // failed ASSERT ends early.
  void TearDown() override { set_extra_actions_source({}); }

  // Searches the records in order and returns a copy of the first match. An unknown id adds a
  // failure that names it and gives null, so the cause shows up in the output ahead of whatever
  // the caller's checks then report.
  static json record_of(const json& doc, const std::string& id) {
    for (const auto& a : doc["actions"]) {
      if (a["id"] == id) return a;
    }
    ADD_FAILURE() << "no record for " << id;
    return json();
  }
};

TEST_F(RegistryDoc, BuiltInCatalogShape) {
  auto doc = export_action_registry();
  EXPECT_EQ(doc["spec_version"], "0.6.0");
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces. The version and the revision below both come from kAppVersion, so a new release needs
  // no change here.
  EXPECT_EQ(doc["application"], (json{{"id", "org.kavio.desktop"}, {"name", "Kavio"}, {"version", kAppVersion}}));
  EXPECT_EQ(doc["generated_from"], (json{{"generator", "Kavio Action Registry"}, {"revision", kAppVersion}}));
  EXPECT_EQ(doc["conformance_targets"], (json{"AP-1", "AP-2"}));
  EXPECT_EQ(doc["surfaces"], json::parse(R"([{"id":"desktop","kind":"gui","required_for_parity":true},
                                              {"id":"cli","kind":"cli","required_for_parity":true}])"));
  EXPECT_EQ(doc["actions"].size(), list_action_specs().size());
  // Stops the test on a wrong count, because the lines below index the first and the last entry, 0
  // and 27. Adding or removing a query means changing both the count and perhaps these ends.
  ASSERT_EQ(doc["state"]["queries"].size(), 28u);
  EXPECT_EQ(doc["state"]["queries"][0], "runtime.command_guard.inspect");
  EXPECT_EQ(doc["state"]["queries"][27], "runtime.journal.inspect");
  EXPECT_EQ(doc["state"]["events"], json::array());
  EXPECT_EQ(doc["recipes"], recipes_json());

  // A write action: `confirm` left out of the published schema, the rest kept.
  auto apply = record_of(doc, "runtime.driver.apply");
  // A reference into `apply`, so that record must stay alive while the schema is checked.
  const auto& schema = apply["input_schema"];
  EXPECT_FALSE(schema["properties"].contains("confirm"));
  EXPECT_TRUE(schema["properties"].contains("expected_state_version"));
  // Leaving `confirm` out of the properties is not enough: a schema that still required it could
  // not be met by a caller who follows the published form. The other required names keep their
  // order.
  EXPECT_EQ(std::count(schema["required"].begin(), schema["required"].end(), json("confirm")), 0);
  EXPECT_EQ(schema["required"], (json{"provider_id", "api_key", "targets"}));
  EXPECT_EQ(apply["effects"], json::parse(R"({"class":"write","risk":"medium","reversible":true,
                                              "confirmation":"always","audit_required":true})"));
  EXPECT_EQ(apply["execution"], json::parse(R"({"headless":true,"idempotent":true,"cancellable":false,
                                                "timeout_ms":120000,"progress_events":false})"));
  EXPECT_EQ(apply["bindings"], json::parse(R"([{"surface":"desktop","target":"kavio:command/action_run"},
        {"surface":"cli","target":"cli:action run runtime.driver.apply --json --no-input"}])"));

  // A destructive action differs from the write above in two published values: its risk is high
  // and it is not reversible. Confirmation and audit stay the same.
  auto removal = record_of(doc, "runtime.footprint.remove");
  EXPECT_EQ(removal["effects"], json::parse(R"({"class":"destructive","risk":"high","reversible":false,
                                                "confirmation":"always","audit_required":true})"));
  // A read is the one class here with low risk, no confirmation and no audit record.
  auto read = record_of(doc, "runtime.crash.inspect");
  EXPECT_EQ(read["effects"], json::parse(R"({"class":"read","risk":"low","reversible":true,
                                             "confirmation":"never","audit_required":false})"));
}

TEST_F(RegistryDoc, MiniAppEntriesAddSurfacesAndBindings) {
  set_extra_actions_source([] {
    // Just the specs are filled in, since the export describes actions and does not run them. The
    // last three fields are the optional input schema, output schema and bindings, and the three
    // entries differ mainly in which of these they bring.
    std::vector<ActionEntry> extra(3);
    extra[0].spec = {"app.demo.cli_only", "Only CLI", "d", "external", "never", false, 600000, false,
                     std::nullopt, std::nullopt, json::parse(R"([{"surface":"cli","target":"x"}])")};
    extra[1].spec = {"app.demo.plain", "Plain", "d", "external", "never", false, 600000, false,
                     std::nullopt, std::nullopt, std::nullopt};
    // `confirm` stands twice in `required` on purpose, to show that every occurrence is removed
    // and not just the first.
    extra[2].spec = {"app.demo.own_desktop", "Own", "d", "write", "required", false, 1000, true,
                     json::parse(R"({"type":"object","properties":{"confirm":{"type":"boolean"},"n":{}},
                                     "required":["confirm","n","confirm"]})"),
                     std::nullopt, json::parse(R"([{"surface":"desktop","target":"mine"}])")};
    return extra;
  });
  auto doc = export_action_registry();
  // The two built-in surfaces stay in front; "miniapp" and "mcp" are added after them once extra
  // entries exist, which makes four.
  ASSERT_EQ(doc["surfaces"].size(), 4u);
  EXPECT_EQ(doc["surfaces"][2]["id"], "miniapp");
  EXPECT_EQ(doc["surfaces"][2]["test_driver"], "kavio-miniapp-webview");
  EXPECT_EQ(doc["surfaces"][3]["id"], "mcp");
  EXPECT_EQ(doc["surfaces"][3]["description"], "Exposed through `Kavio.exe mcp serve`.");

  // An entry with a cli binding alone keeps it in first place and gains a desktop binding that
  // opens the mini-app, with the action id after the `#`.
  auto cli_only = record_of(doc, "app.demo.cli_only");
  EXPECT_EQ(cli_only["bindings"], json::parse(R"([{"surface":"cli","target":"x"},
        {"surface":"desktop","target":"kavio:miniapp/open#app.demo.cli_only"}])"));
  EXPECT_EQ(cli_only["effects"], json::parse(R"({"class":"external","risk":"medium","reversible":true,
                                                 "confirmation":"never","audit_required":true})"));
  // A missing input schema is published as an object that allows no properties, a missing output
  // schema as an object with no further limits.
  EXPECT_EQ(cli_only["input_schema"], json::parse(R"({"type":"object","additionalProperties":false})"));
  EXPECT_EQ(cli_only["output_schema"], json::parse(R"({"type":"object"})"));
  EXPECT_EQ(cli_only["execution"]["idempotent"], false);

  // With no bindings of its own, an entry gets the same desktop and cli targets as a built-in
  // action.
  auto plain = record_of(doc, "app.demo.plain");
  EXPECT_EQ(plain["bindings"][0]["target"], "kavio:command/action_run");
  EXPECT_EQ(plain["bindings"][1]["target"], "cli:action run app.demo.plain --json --no-input");

  // An entry that already names a desktop target is left as it is, and no cli binding is added.
  auto own = record_of(doc, "app.demo.own_desktop");
  EXPECT_EQ(own["bindings"], json::parse(R"([{"surface":"desktop","target":"mine"}])"));
  // From the properties `confirm` and `n` just `n` remains, and ["confirm","n","confirm"] becomes
  // ["n"]. Nothing else is added to a schema the entry brought itself.
  EXPECT_EQ(own["input_schema"], json::parse(R"({"type":"object","properties":{"n":{}},"required":["n"]})"));
}

TEST_F(RegistryDoc, RecipesInTableOrderWithTheirSteps) {
  auto recipes = recipes_json();
  // Guards the fixed indexes used below; the order of the ids is compared as a whole, so a recipe
  // put in the middle of the table fails here first.
  ASSERT_EQ(recipes.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& r : recipes) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"recipe.chat.diagnose_stall", "recipe.driver.switch_all",
                                           "recipe.token.turn_on_squeezer", "recipe.doc.edit_existing",
                                           "recipe.ai.selfdiscover"}));
  // A recipe without preconditions still publishes an empty array, so readers can loop over the
  // field without testing for it.
  EXPECT_EQ(recipes[1]["preconditions"], json::array());
  EXPECT_EQ(recipes[1]["title"], "把这台机器上所有 AI 工具统一切到zeplon云");
  ASSERT_EQ(recipes[3]["steps"].size(), 4u);
  EXPECT_EQ(recipes[3]["steps"][1]["action"], "doc.read");
  // Looks for one phrase of the note, so the rest of the wording can change without touching this
  // test.
  EXPECT_NE(recipes[3]["steps"][1]["note"].get<std::string>().find("**一字不差**"), std::string::npos);
  // A step whose action is not marked as known fails here, with the action's name in the message.
  for (const auto& r : recipes) {
    for (const auto& step : r["steps"]) EXPECT_EQ(step["known"], true) << step["action"];
  }
  // The table itself is what the conformance report walks.
  EXPECT_EQ(action_recipes().size(), 5u);
  // Recipe 4 is the last one, "recipe.ai.selfdiscover". Wrapping the field in std::string makes
  // this a comparison of text.
  EXPECT_EQ(std::string(action_recipes()[4].steps[1].action), "runtime.identity.link");
}

}  // namespace
}  // namespace kavio
