/*
 * Runs the store of user-made providers against a real providers.json in a temporary home: what
 * loading accepts, what saving refuses or derives, and what ends up on disk. Tests put raw text in
 * place with write() or build records with relay(), call the load, save, delete or action
 * functions, then load again and compare ids in file order. Loading returns a plain list with no
 * error, so an unreadable file looks like an empty one to its caller; the tests around saving
 * check that the two are still told apart before the file is replaced.
 */
#include "providers/user_providers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/thread.hpp"
#include "providers/provider_actions.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HomeTest;
using testkit::slurp;

class UserProviders : public HomeTest {
 protected:
  fs::path file() const { return home.root() / ".kavio" / "providers.json"; }
  void write(const std::string& text) const { home.write_file(".kavio/providers.json", text); }

  // Reduces a list to its ids without sorting, so a comparison with it checks the order of the
  // records as well as which ones there are.
  static std::vector<std::string> ids(const std::vector<ProviderPreset>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  }
  // A record that passes the save checks as long as the name is not blank and the id is not a
  // built-in one: the OpenAI address alone satisfies the endpoint rule. An empty id asks
  // save_provider to derive one from the name.
  static ProviderPreset relay(std::string id, std::string name) {
    ProviderPreset p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.openai_base = "https://relay.example/v1";
    return p;
  }
  // Finds the copies by name prefix, since the rest of the name is not fixed here. The folder must
  // exist by then, or the directory iterator throws.
  std::vector<fs::path> broken_copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
      if (e.path().filename().string().starts_with("providers.json.broken-")) out.push_back(e.path());
    }
    return out;
  }
};

// Two kinds of fault are told apart. A wrong type, a missing name, a repeated member or trailing
// text loses the whole list, even when another element is good: {"id":"ok"} beside a name of 5
// gives no ids at all. A built-in or blank id drops just its own element, so the third record "c"
// survives.
TEST_F(UserProviders, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> ids;
  } cases[] = {
      {"valid, file order kept", R"([{"id":"b","name":"B"},{"id":"a","name":"A"}])", {"b", "a"}},
      {"only id and name needed", R"([{"id":"x","name":"X","extra":[1,2]}])", {"x"}},
      {"name a number", R"([{"id":"ok","name":"OK"},{"id":"x","name":5}])", {}},
      {"name missing", R"([{"id":"ok","name":"OK"},{"id":"x"}])", {}},
      {"flag a text", R"([{"id":"x","name":"X","recommended":"yes"}])", {}},
      {"text member null", R"([{"id":"x","name":"X","model":null}])", {}},
      {"element not an object", R"([{"id":"ok","name":"OK"},"x"])", {}},
      {"member given twice", R"([{"id":"x","name":"X","name":"Y"}])", {}},
      {"not an array", R"({"id":"x","name":"X"})", {}},
      {"trailing text", R"([{"id":"x","name":"X"}] junk)", {}},
      {"built-in ids dropped", R"([{"id":"deepseek","name":"D"},{"id":"official","name":"O"},{"id":"c","name":"C"}])",
       {"c"}},
      {"built-in ids compared exactly", R"([{"id":"DeepSeek","name":"D"},{"id":" zeplon","name":"Z"}])",
       {"DeepSeek", " zeplon"}},
      {"blank ids dropped", R"([{"id":"  ","name":"A"},{"id":"","name":"B"},{"id":"c","name":"C"}])", {"c"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(ids(load_user_providers()), c.ids) << c.what;
  }
  // A missing file gives the same empty list as an empty one.
  fs::remove(file());
  EXPECT_TRUE(load_user_providers().empty());
}

// A null is accepted for anthropic_base but not for model, which ReadingRules shows losing the
// list. The stored "builtin":true is ignored, while builtin_recharge is taken from the file as
// given.
TEST_F(UserProviders, MemberDefaultsAndBuiltinNeverRead) {
  write(R"([{"id":"custom-a","name":"A","builtin":true,"anthropic_base":null},
            {"id":"custom-b","name":"B","anthropic_base":"https://b/anthropic","codex_wire_api":"responses",
             "builtin_recharge":true,"api_key":"k"}])");
  auto list = load_user_providers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].builtin);
  EXPECT_EQ(list[0].codex_wire_api, "chat");
  EXPECT_FALSE(list[0].anthropic_base);
  EXPECT_EQ(list[0].summary, "");
  EXPECT_EQ(list[1].anthropic_base, "https://b/anthropic");
  EXPECT_EQ(list[1].codex_wire_api, "responses");
  EXPECT_TRUE(list[1].builtin_recharge);
  EXPECT_EQ(list[1].api_key, "k");
}

// The first record breaks three rules at once (built-in id, blank name, blank endpoint) and must
// report the built-in one, which pins the order of the checks. The other two records each break
// one rule.
TEST_F(UserProviders, SaveChecksInOrder) {
  struct Case {
    const char* what;
    ProviderPreset record;
    std::string error;
  };
  ProviderPreset builtin_blank = relay("official", "");
  builtin_blank.openai_base = "";
  ProviderPreset no_endpoint = relay("custom-x", "X");
  // Blank means whitespace too: both addresses are present as strings here and still count as not
  // filled in.
  no_endpoint.openai_base = "  ";
  no_endpoint.anthropic_base = " ";
  Case cases[] = {
      {"built-in before name and endpoint", builtin_blank, "「official」是内置驱动，不能修改或覆盖"},
      {"blank name", relay("custom-x", " \t"), "provider 名称不能为空"},
      {"no endpoint", no_endpoint, "至少要填一个端点（OpenAI 兼容地址 或 Anthropic 地址）"},
  };
  for (const auto& c : cases) {
    auto r = save_provider(c.record);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // A refused save must not even create the file.
  EXPECT_FALSE(fs::exists(file()));

  // One endpoint of either kind is enough. The caller's builtin flag is set to show that the saved
  // record comes back with it cleared.
  ProviderPreset anthropic_only = relay("custom-a", "A");
  anthropic_only.openai_base = "";
  anthropic_only.anthropic_base = "https://a/anthropic";
  anthropic_only.builtin = true;
  auto saved = save_provider(anthropic_only);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->builtin);
  EXPECT_EQ(saved->codex_wire_api, "chat");
}

// Derivation lower-cases ASCII letters, turns spaces into dashes and leaves out other scripts,
// then puts "custom-" in front: "My Relay 2" gives "custom-my-relay-2". Dashes left at the edge go
// ("  中转 API " gives "custom-api"), a run inside the name stays, and a name with nothing usable
// falls back to "provider".
TEST_F(UserProviders, DerivedIdsAndUpsertInPlace) {
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {
      {"My Relay 2", "custom-my-relay-2"},
      {"  中转 API ", "custom-api"},
      {"A--B", "custom-a--b"},
      {"中转", "custom-provider"},
  };
  for (const auto& c : cases) {
    auto r = save_provider(relay("", c.name));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, c.id) << c.name;
  }
  // An id given by the caller is kept as it is and replaces its record in place.
  auto updated = relay("custom-api", "Renamed");
  auto r = save_provider(updated);
  ASSERT_TRUE(r);
  auto list = load_user_providers();
  // The renamed record is still second, so an update keeps the user's order instead of moving the
  // record to the end.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"custom-my-relay-2", "custom-api", "custom-a--b", "custom-provider"}));
  EXPECT_EQ(list[1].name, "Renamed");
  // Given ids are not trimmed, matching the loader, which compares ids exactly.
  ASSERT_TRUE(save_provider(relay(" spaced id ", "S")));
  EXPECT_EQ(load_user_providers().back().id, " spaced id ");
}

// Two names without ASCII letters or digits derive the same id; the second add
// must not replace the first provider.
TEST_F(UserProviders, AddingNeverOverwritesAProviderWithTheSameDerivedId) {
  auto first = relay("", "中转");
  first.api_key = "key-one";
  auto second = relay("", "代理");
  second.api_key = "key-two";
  auto a = save_provider(first);
  auto b = save_provider(second);
  auto c = save_provider(relay("", "镜像"));
  // All three names derive "custom-provider"; the first free number is added from 2 upwards,
  // giving -2 and then -3.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id, "custom-provider");
  EXPECT_EQ(b->id, "custom-provider-2");
  EXPECT_EQ(c->id, "custom-provider-3");
  auto list = load_user_providers();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].api_key, "key-one");
  EXPECT_EQ(list[1].api_key, "key-two");
}

// One bad element (or a member given twice) makes the file unreadable; the next
// save must not wipe the providers the user had in it.
TEST_F(UserProviders, UnreadableFileIsKeptAsideNotOverwritten) {
  const std::string cases[] = {
      R"([{"id":"custom-mine","name":"Mine","api_key":"secret"},{"id":"custom-bad","name":7}])",
      R"([{"id":"custom-mine","name":"Mine","api_key":"secret","api_key":"other"}])",
  };
  for (const auto& original : cases) {
    // Clears the copy set aside by the previous case, which would otherwise make the count below
    // 2.
    fs::remove_all(file().parent_path());
    write(original);
    ASSERT_TRUE(load_user_providers().empty());

    auto saved = save_provider(relay("", "New"));
    ASSERT_TRUE(saved) << saved.error();
    // Nothing is salvaged from the broken text into the new file: the user's old records are found
    // in the copy alone.
    EXPECT_EQ(ids(load_user_providers()), (std::vector<std::string>{"custom-new"}));
    auto aside = broken_copies();
    ASSERT_EQ(aside.size(), 1u) << original;
    EXPECT_EQ(slurp(aside[0]), original);

    // The next save finds a good file and sets nothing more aside.
    ASSERT_TRUE(save_provider(relay("", "Other")));
    EXPECT_EQ(broken_copies().size(), 1u);
  }
}

// The file starts out readable by others, so the save has to narrow an existing file and not just
// create new ones with the right mode.
TEST_F(UserProviders, FileHoldsKeysSoItIsPrivate) {
  write("[]");
  ::chmod(file().c_str(), 0644);
  auto p = relay("", "Keyed");
  p.api_key = "sk-user";
  ASSERT_TRUE(save_provider(p));
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file is the pretty array of full records.
  auto doc = nlohmann::ordered_json::parse(slurp(file()));
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 1u);
  // The record is written in full, unset members included (anthropic_base as null). Parsing with
  // ordered_json keeps the order of the file; plain json would sort the keys and "id" would not
  // come first.
  EXPECT_EQ(doc[0].size(), 15u);
  EXPECT_EQ(doc[0].begin().key(), "id");
  EXPECT_EQ(doc[0]["builtin"], false);
  EXPECT_TRUE(doc[0]["anthropic_base"].is_null());
  EXPECT_NE(slurp(file()).find("\n  {\n    \"id\""), std::string::npos);
}

// Saves from several threads of one process (page, MCP, CLI) each keep their record.
TEST_F(UserProviders, ConcurrentSavesKeepEveryRecord) {
  // Six threads save five records each under distinct ids, so 30 must remain. A save that loaded
  // the list before another thread's write and stored it afterwards would lose that record and
  // lower the count.
  std::vector<JoinableThread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back("save-" + std::to_string(t), [t] {
      // A failed ASSERT returns from this lambda alone, which ends one thread's loop; the total
      // below then falls short as well.
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(save_provider(relay(fmt::format("custom-{}-{}", t, i), "R")));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_user_providers().size(), 30u);
}

// A built-in id and an unknown id are refused with different messages. Deleting takes out one
// record and leaves the other.
TEST_F(UserProviders, Delete) {
  ASSERT_TRUE(save_provider(relay("custom-a", "A")));
  ASSERT_TRUE(save_provider(relay("custom-b", "B")));
  EXPECT_EQ(delete_user_provider("glm").error(), "内置驱动不能删除");
  EXPECT_EQ(delete_user_provider("custom-zz").error(), "没找到自定义 provider「custom-zz」");
  ASSERT_TRUE(delete_user_provider("custom-a"));
  EXPECT_EQ(ids(load_user_providers()), (std::vector<std::string>{"custom-b"}));
}

// Faults in the shape of the input carry the "invalid_input:" prefix, while a refusal by
// save_provider reaches the caller with its own text unchanged, as the built-in id shows.
TEST_F(UserProviders, SaveAction) {
  auto bad = provider_save_action({{"provider", {{"id", ""}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid_input: provider 字段不是合法的 ProviderPreset: missing field `name`");
  auto wrong = provider_save_action({{"provider", {{"id", ""}, {"name", 3}}}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid_input: provider 字段不是合法的 ProviderPreset: invalid type"));
  EXPECT_FALSE(provider_save_action(nlohmann::json::object()));

  auto refused = provider_save_action({{"provider", {{"id", "zeplon"}, {"name", "Z"}, {"openai_base", "x"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "「zeplon」是内置驱动，不能修改或覆盖");

  auto ok = provider_save_action(
      {{"provider", {{"id", ""}, {"name", "My Relay"}, {"openai_base", "https://r/v1"}, {"builtin", true}}}});
  ASSERT_TRUE(ok) << ok.error();
  // The action answers with the record as saved, not as sent: the id is derived, builtin is back
  // to false, and the defaults are filled in to the same 15 members the file holds.
  const auto& saved = (*ok)["saved"];
  EXPECT_EQ(saved["id"], "custom-my-relay");
  EXPECT_EQ(saved["builtin"], false);
  EXPECT_EQ(saved["codex_wire_api"], "chat");
  EXPECT_EQ(saved.size(), 15u);
  EXPECT_EQ(ids(load_user_providers()), (std::vector<std::string>{"custom-my-relay"}));
}

}  // namespace
}  // namespace kavio
