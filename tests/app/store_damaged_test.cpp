// Kavio's own stores found damaged (a hand edit gone wrong, a stray program):
// the next save keeps the old file beside it instead of replacing it, and a
// record that holds a key never has that key quoted back in an error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "device/device.hpp"
#include "journal/journal.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "miniapp/miniapp.hpp"
#include "providers/config_write.hpp"
#include "providers/provider_prefs.hpp"
#include "providers/user_providers.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class DamagedStore : public testkit::HomeTest {
 protected:
  std::vector<fs::path> set_aside(const std::string& store) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home.root() / ".kavio")) {
      if (e.path().filename().string().starts_with(store + ".broken-")) out.push_back(e.path());
    }
    return out;
  }
};

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(DamagedStore, AnUnreadableRecordIsKeptAsideByTheSaveThatReplacesIt) {
  using namespace std::string_literals;
  struct Case {
    std::string store;
    std::string content;
    bool kept_aside;
  } cases[] = {
      {"provider-prefs.json", R"({"hidden":["glm",],"order":[]})", true},
      {"provider-prefs.json", R"({"hidden":"glm"})", true},
      {"provider-prefs.json", R"({"order":)" + nested_arrays(100000) + "}", true},
      {"provider-prefs.json", "{\"order\":[]}\0{\"hidden\":1}"s, true},
      {"provider-prefs.json", "  \n", false},  // nothing in it worth keeping
      {"providers.json", R"([{"id":"custom-a","name":"A",}])", true},
      {"providers.json", nested_arrays(100000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store + ": " + c.content.substr(0, 40));
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".kavio/" + c.store, c.content);
    if (c.store == "provider-prefs.json") {
      EXPECT_EQ(load_provider_prefs(), ListPrefs{});
      ASSERT_TRUE(set_provider_order({"zeplon"}));
      EXPECT_EQ(load_provider_prefs().order, std::vector<std::string>{"zeplon"});
    } else {
      EXPECT_TRUE(load_user_providers().empty());
      ProviderPreset p;
      p.name = "Relay";
      p.openai_base = "https://relay.example/v1";
      ASSERT_TRUE(save_provider(p));
      EXPECT_EQ(load_user_providers().size(), 1u);
    }
    auto aside = set_aside(c.store);
    if (!c.kept_aside) {
      EXPECT_TRUE(aside.empty());
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testkit::slurp(aside[0]), c.content);
  }
}

// Files that are replaced whole when they do not read: the damaged one is kept
// as <name>.damaged first, and the store then holds what the writer meant.
TEST_F(DamagedStore, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
  testkit::ScopedEnv artifacts("KAVIO_ARTIFACTS_ROOT", std::nullopt);
  const fs::path kavio = home.root() / ".kavio";
  struct Case {
    fs::path store;
    std::string damaged;
    std::function<void()> write;
    std::string written;  // found in the new store
  } cases[] = {
      {kavio / "logs" / ".crash-history.json", R"({"events":"not a list"})",
       [] { append_crash_history(logs_dir(), "ui_error", "出错了", json::object()); }, "\"ui_error\""},
      {kavio / "journal" / "enabled.json", "{enabled: false",
       [] {
         ASSERT_TRUE(persist_journal_enabled(false));
         forget_journal_switch();
       },
       R"({"enabled":false})"},
      {kavio / "active-drivers.json", "[]", [] { record_tool_result("pi", "zeplon"); }, "\"pi\": \"zeplon\""},
      {kavio / "artifacts" / "index.json", R"({"version":1,"items":[{"id":"art_a"}]})",
       [] { ASSERT_TRUE(add_artifact("bytes", "text", "app", {}, {})); }, "\"source\": \"app\""},
      {kavio / "device.json", R"({"key":"typed by hand"})",
       [] { ASSERT_TRUE(device_key_from([] { return std::expected<std::string, std::string>("machine-1"); })); },
       "\"machine_guid\": \"machine-1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store.string());
    home.write_file(fs::relative(c.store, home.root()), c.damaged);
    c.write();
    fs::path aside = c.store;
    aside += ".damaged";
    EXPECT_EQ(testkit::slurp(aside), c.damaged);
    EXPECT_NE(testkit::slurp(c.store).find(c.written), std::string::npos) << testkit::slurp(c.store);
  }
  EXPECT_EQ(testkit::file_mode(kavio / "device.json.damaged"), 0600u) << "it may hold a key";
}

TEST_F(DamagedStore, ARecordOfTheWrongShapeIsNamedWithoutItsText) {
  auto record = provider_from_json(json{{"id", "custom-a"}, {"name", "A"}, {"api_key", 12}});
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "invalid type: integer `12`, expected a string (field `api_key`)");
  record = provider_from_json(json{{"id", "custom-a"}, {"name", "A"}, {"recommended", "sk-ant-secret"}});
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "invalid type: string, expected a boolean (field `recommended`)");
  record = provider_from_json(json("sk-ant-secret"));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "invalid type: string, expected struct ProviderPreset");
}

}  // namespace
}  // namespace kavio
