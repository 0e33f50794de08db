/*
 * Checks which providers a user sees and in what order, and how deleting, restoring and reordering
 * change that. The list is built from built-in presets and the user's own entries, then filtered
 * and sorted by three id lists in a preferences file; presets named in active-drivers.json count
 * as in use. Tests set up these files under a temporary home, call a listing function or an
 * action, and compare ids or the saved lists. Files last for a whole test, so a table of cases
 * must reset what the row before left.
 */
#include "providers/provider_prefs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/config_write.hpp"
#include "providers/provider_actions.hpp"
#include "providers/user_providers.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HomeTest;
using testkit::slurp;
using Ids = std::vector<std::string>;

class ProviderList : public HomeTest {
 protected:
  fs::path prefs_file() const { return home.root() / ".kavio" / "provider-prefs.json"; }

  static Ids ids(const std::vector<ProviderPreset>& list) {
    Ids out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  }
  // ASSERT_TRUE leaves only this helper, so a failed save marks the test as failed but the caller
  // runs on. New entries go to the end of the stored list, which makes the order of calls matter.
  static void add_user(const std::string& id) {
    ProviderPreset p;
    p.id = id;
    p.name = id;
    p.openai_base = "https://u/v1";
    ASSERT_TRUE(save_provider(p));
  }
  static void set_prefs(ListPrefs prefs) { ASSERT_TRUE(save_provider_prefs(prefs)); }
};

// custom-b comes before custom-a because user entries keep the order they were added in, not the
// order of their names. The last check shows that listing does not create the preferences file.
TEST_F(ProviderList, DefaultListAndAddable) {
  add_user("custom-b");
  add_user("custom-a");
  EXPECT_EQ(ids(list_providers()), (Ids{"zeplon", "official", "custom-b", "custom-a"}));
  EXPECT_EQ(ids(addable_providers()), (Ids{"deepseek", "glm", "kimi", "ollama"}));
  EXPECT_TRUE(hidden_providers().empty());
  EXPECT_FALSE(fs::exists(prefs_file()));
}

// The table fixes which rule wins when several apply. In the repeated-id row custom-u takes the
// first place and zeplon the second, the second custom-u is ignored, "nobody" matches no provider,
// and official follows as the one left unordered. The number given for "pi" names no provider and
// does not disturb the entry beside it.
TEST_F(ProviderList, FilterRules) {
  add_user("custom-u");
  struct Case {
    const char* what;
    ListPrefs prefs;
    std::string active;  // active-drivers.json text, "" for none
    Ids listed;
  } cases[] = {
      {"shown kimi is listed", {{}, {"kimi"}, {}}, "", {"zeplon", "kimi", "official", "custom-u"}},
      {"hidden wins over shown", {{"kimi"}, {"kimi"}, {}}, "", {"zeplon", "official", "custom-u"}},
      {"a preset in use is listed", {}, R"({"codex":"deepseek","pi":7})", {"zeplon", "deepseek", "official", "custom-u"}},
      {"hidden wins over in use", {{"deepseek"}, {}, {}}, R"({"codex":"deepseek"})", {"zeplon", "official", "custom-u"}},
      {"hidden never hides a user provider", {{"custom-u", "zeplon"}, {}, {}}, "", {"official", "custom-u"}},
      {"ordered first, rest keep their order", {{}, {"glm"}, {"official", "custom-u"}}, "",
       {"official", "custom-u", "zeplon", "glm"}},
      {"first position of a repeated id wins", {{}, {}, {"custom-u", "zeplon", "custom-u", "nobody"}}, "",
       {"custom-u", "zeplon", "official"}},
      {"active file not an object", {}, "[]", {"zeplon", "official", "custom-u"}},
  };
  for (const auto& c : cases) {
    set_prefs(c.prefs);
    // Without this, the row that hides custom-u and zeplon would still find deepseek in use from
    // the row before and list it.
    fs::remove(active_drivers_path());
    if (!std::string(c.active).empty()) home.write_file(".kavio/active-drivers.json", c.active);
    EXPECT_EQ(ids(list_providers()), c.listed) << c.what;
  }
}

// The hidden ids come back as stored, repeats included, but without the user's own provider, which
// cannot be hidden. The addable list instead names each preset once, in preset order, even though
// official is stored twice and glm is both hidden and off the list by default.
TEST_F(ProviderList, HiddenAndAddableCommands) {
  add_user("custom-u");
  set_prefs({{"official", "custom-u", "glm", "official"}, {}, {}});
  EXPECT_EQ(hidden_providers(), (Ids{"official", "glm", "official"}));
  EXPECT_EQ(ids(addable_providers()), (Ids{"deepseek", "glm", "kimi", "ollama", "official"}));
}

// A missing member just means an empty list, but one member of the wrong type voids the whole
// file: `{"hidden":["a"],"order":"c"}` loads as three empty lists, not with "a" still hidden.
TEST_F(ProviderList, PrefsFileReading) {
  struct Case {
    const char* what;
    std::string text;
    ListPrefs expect;
  } cases[] = {
      {"full", R"({"hidden":["a"],"shown":["b"],"order":["c","a"],"other":1})", {{"a"}, {"b"}, {"c", "a"}}},
      {"missing members", R"({"order":["c"]})", {{}, {}, {"c"}}},
      {"member of wrong type", R"({"hidden":["a"],"order":"c"})", {}},
      {"non-text id", R"({"hidden":["a",1]})", {}},
      {"not an object", R"(["a"])", {}},
      {"broken", R"({"hidden":["a"],)", {}},
  };
  for (const auto& c : cases) {
    home.write_file(".kavio/provider-prefs.json", c.text);
    EXPECT_EQ(load_provider_prefs(), c.expect) << c.what;
  }
  // Saving writes all three members, empty ones too, in a fixed order and without a final newline.
  ASSERT_TRUE(save_provider_prefs({{"x"}, {}, {"y", "x"}}));
  EXPECT_EQ(slurp(prefs_file()),
            "{\n  \"hidden\": [\n    \"x\"\n  ],\n  \"shown\": [],\n  \"order\": [\n    \"y\",\n    \"x\"\n  ]\n}");
}

TEST_F(ProviderList, SetOrderKeepsOnlyKnownIdsAndRepeats) {
  set_prefs({{"glm"}, {"kimi"}, {"official"}});
  // The new order replaces the old one: "nobody" is dropped, the repeated zeplon is stored twice,
  // and `hidden` and `shown` stay as they were.
  ASSERT_TRUE(set_provider_order({"nobody", "zeplon", "zeplon"}));
  EXPECT_EQ(load_provider_prefs(), (ListPrefs{{"glm"}, {"kimi"}, {"zeplon", "zeplon"}}));

  add_user("custom-a");
  // custom-a is accepted only because it was added just before; ids unknown at the time of the
  // call are dropped.
  ASSERT_TRUE(set_provider_order({"custom-a", "official"}));
  add_user("custom-late");  // not in the order: after every ordered provider
  EXPECT_EQ(ids(list_providers()), (Ids{"custom-a", "official", "zeplon", "kimi", "custom-late"}));
}

TEST_F(ProviderList, SetOrderReportsASaveFailure) {
  // A folder where the file should be: the rename cannot replace it.
  fs::create_directories(prefs_file());
  auto r = set_provider_order({"zeplon"});
  ASSERT_FALSE(r);
  // Only the start is compared, since the rest of the message is not fixed by this test.
  EXPECT_TRUE(r.error().starts_with("替换 provider-prefs.json 失败: ")) << r.error();
}

TEST_F(ProviderList, DeleteAndRestorePresets) {
  set_prefs({{}, {"deepseek"}, {}});
  // The blanks are trimmed to find the preset, yet the reply repeats the id as it was given.
  // Deleting a preset moves it from `shown` to `hidden`, so it does not stay in both lists.
  auto removed = provider_delete_action({{"id", " deepseek "}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (nlohmann::json{{"removed", " deepseek "}}));
  EXPECT_EQ(load_provider_prefs(), (ListPrefs{{"deepseek"}, {}, {}}));
  EXPECT_EQ(ids(list_providers()), (Ids{"zeplon", "official"}));

  // Taking deepseek out of `hidden` alone would not bring it back, because it is off the list by
  // default; the restore must also add it to `shown`.
  auto restored = provider_restore_action({{"id", "deepseek"}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, (nlohmann::json{{"restored", "deepseek"}}));
  EXPECT_EQ(load_provider_prefs(), (ListPrefs{{}, {"deepseek"}, {}}));
  EXPECT_EQ(ids(list_providers()), (Ids{"zeplon", "deepseek", "official"}));

  // Hiding zeplon and bringing it back: it is not default-hidden, so shown stays empty.
  ASSERT_TRUE(provider_delete_action({{"id", "zeplon"}}));
  ASSERT_TRUE(provider_restore_action({{"id", "zeplon"}}));
  EXPECT_EQ(load_provider_prefs(), (ListPrefs{{}, {"deepseek"}, {}}));
}

// The restore succeeds, and the absent file shows that unchanged preferences are not saved.
TEST_F(ProviderList, RestoreOfAVisiblePresetWritesNothing) {
  ASSERT_TRUE(provider_restore_action({{"id", "zeplon"}}));
  EXPECT_FALSE(fs::exists(prefs_file()));
}

TEST_F(ProviderList, DeleteAndRestoreRefusals) {
  // official is already hidden here, and deleting it is refused all the same.
  set_prefs({{"official"}, {}, {}});
  // A missing id, a number and blanks all count as empty. Messages quote the trimmed id, and the
  // match is case-sensitive, so "Zeplon" is not the preset zeplon.
  struct Case {
    bool restore;
    nlohmann::json input;
    std::string error;
  } cases[] = {
      {false, {{"id", "official"}}, "「官方直连（还原）」不能移除 —— 它是还原成官方登录的出口，删了就没退路了"},
      {false, {{"id", "  "}}, "provider id 不能为空"},
      {false, {{"id", 5}}, "provider id 不能为空"},
      {false, nlohmann::json::object(), "provider id 不能为空"},
      {true, {{"id", " custom-x "}}, "「custom-x」不是内置驱动，自定义供应商删除后需要重新添加"},
      {true, {{"id", "Zeplon"}}, "「Zeplon」不是内置驱动，自定义供应商删除后需要重新添加"},
  };
  for (const auto& c : cases) {
    auto r = c.restore ? provider_restore_action(c.input) : provider_delete_action(c.input);
    ASSERT_FALSE(r) << c.input.dump();
    EXPECT_EQ(r.error(), c.error);
  }
}

// A user's provider is removed from providers.json rather than hidden, so the preferences file
// never appears. Deleting an unknown id succeeds too and leaves the stored text as it was.
TEST_F(ProviderList, DeleteOfUserProvidersAndUnknownIds) {
  add_user("custom-a");
  add_user("custom-b");
  ASSERT_TRUE(provider_delete_action({{"id", "custom-a"}}));
  EXPECT_EQ(ids(load_user_providers()), (Ids{"custom-b"}));
  auto before = slurp(home.root() / ".kavio" / "providers.json");
  auto r = provider_delete_action({{"id", "custom-none"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (nlohmann::json{{"removed", "custom-none"}}));
  EXPECT_EQ(slurp(home.root() / ".kavio" / "providers.json"), before);
  EXPECT_FALSE(fs::exists(prefs_file()));
}

TEST_F(ProviderList, SerialisedListKeepsDeclaredMemberOrder) {
  auto doc = serialize_provider_preset(list_providers());
  ASSERT_EQ(doc.size(), 2u);
  // In a document sorted by name `anthropic_base` would come before `id`, so this fails if the
  // declared order is lost.
  EXPECT_EQ(doc[0].begin().key(), "id");
  EXPECT_EQ(doc[0]["id"], "zeplon");
  EXPECT_EQ(doc[1]["anthropic_base"], nullptr);
  // A member added to or taken from the serialised preset changes this count.
  EXPECT_EQ(doc[1].size(), 15u);
}

}  // namespace
}  // namespace kavio
