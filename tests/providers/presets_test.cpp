/*
 * Checks the built-in provider table and how it combines with the providers saved in a temporary
 * home. The first test pins the order of the table and then reads entries by index, so the checks
 * after it depend on that order. The second turns one entry into JSON and pins the member order
 * and the handling of an absent address. The last writes a provider file first, then reads it back
 * through the combined list, the optional lookup and the lookup that returns an error text.
 */
#include "providers/presets.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/user_providers.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using testkit::HomeTest;

class Presets : public HomeTest {};

TEST_F(Presets, TableOrderAndSpotChecks) {
  auto presets = provider_presets();
  std::vector<std::string> ids;
  for (const auto& p : presets) {
    ids.push_back(p.id);
    EXPECT_TRUE(p.builtin) << p.id;
    EXPECT_TRUE(is_builtin_provider_id(p.id));
  }
  // The indexes 0 to 5 used below follow this order, so a preset added or moved here means those
  // have to be renumbered too.
  EXPECT_EQ(ids, (std::vector<std::string>{"zeplon", "deepseek", "glm", "kimi", "ollama", "official"}));

  const auto& z = presets[0];
  EXPECT_EQ(z.name, "zeplon云（Kavio 内置）");
  EXPECT_EQ(z.openai_base, std::string(maker_cloud_api()) + "/v1");
  EXPECT_EQ(z.anthropic_base, std::string(maker_cloud_api()));
  // Ties the domain and the API address together: changing one without the other fails here.
  EXPECT_NE(z.openai_base.find(maker_cloud_domain()), std::string::npos);
  EXPECT_EQ(z.key_url, std::string(maker_site()) + "/recharge");
  EXPECT_EQ(z.model, "deepseek-v4-flash");
  EXPECT_EQ(z.codex_model, "deepseek-v4-flash-codex");
  EXPECT_EQ(z.codex_wire_api, "responses");
  EXPECT_TRUE(z.builtin_recharge);
  EXPECT_TRUE(z.recommended);
  EXPECT_TRUE(z.key_hint.ends_with(" 开头，充值页可见"));
  EXPECT_TRUE(z.api_key.empty());

  // Starts at 1 because the entry at 0 is the one expected to carry both flags.
  for (std::size_t i = 1; i < presets.size(); ++i) {
    EXPECT_FALSE(presets[i].builtin_recharge) << presets[i].id;
    EXPECT_FALSE(presets[i].recommended) << presets[i].id;
  }

  const auto& glm = presets[2];
  // The expected ending is 12 characters long, hence the 12 taken off the size.
  EXPECT_EQ(glm.openai_base.substr(glm.openai_base.size() - 12), "/api/paas/v4");
  EXPECT_TRUE(glm.anthropic_base->ends_with("/api/anthropic"));
  EXPECT_EQ(glm.small_model, "glm-4.5-flash");
  EXPECT_TRUE(presets[3].key_url.ends_with("/console/api-keys"));
  EXPECT_TRUE(presets[1].key_url.ends_with("/api_keys"));

  const auto& ollama = presets[4];
  EXPECT_EQ(ollama.openai_base, "http://localhost:11434/v1");
  EXPECT_FALSE(ollama.anthropic_base);
  EXPECT_EQ(ollama.codex_wire_api, "");
  // Checked by length and character range, so the value itself is not spelled out here.
  ASSERT_EQ(ollama.api_key.size(), 6u);
  for (char c : ollama.api_key) EXPECT_TRUE(c >= 'a' && c <= 'z');

  const auto& official = presets[5];
  EXPECT_EQ(official.name, "官方直连（还原）");
  EXPECT_FALSE(official.anthropic_base);
  EXPECT_TRUE(official.openai_base.empty() && official.model.empty() && official.codex_wire_api.empty() &&
              official.key_hint.empty() && official.api_key.empty());
  EXPECT_FALSE(official.key_url.empty());

  // The hidden ids are the table without its first and last entries.
  EXPECT_EQ(default_hidden_presets(), (std::vector<std::string>{"deepseek", "glm", "kimi", "ollama"}));
  EXPECT_EQ(codex_trusted_provider_ids(), (std::vector<std::string>{"zeplon", "deepseek", "glm", "kimi"}));
  EXPECT_EQ(cloud_codex_model(), "deepseek-v4-flash-codex");
}

TEST_F(Presets, SerialisedInDeclaredOrderWithNullAnthropicBase) {
  // Entry 4 has no Anthropic address, which gives the null case below. The member order can hold
  // only in an ordered JSON type, as the library's default object sorts its keys.
  auto j = provider_json(provider_presets()[4]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "summary", "openai_base", "anthropic_base", "model",
                                            "small_model", "codex_model", "codex_wire_api", "key_url",
                                            "key_hint", "builtin_recharge", "recommended", "builtin",
                                            "api_key"}));
  // Reading a missing member of a mutable object adds it as null, so this check proves something
  // only because the key list was compared first.
  EXPECT_TRUE(j["anthropic_base"].is_null());
  EXPECT_EQ(j["builtin"], true);
}

TEST_F(Presets, LookupIsExactAndPresetsWinOverFileRecords) {
  // One record reuses a preset's id and the other is new, so six presets and two records give
  // seven providers, not eight.
  home.write_file(".kavio/providers.json",
                  R"([{"id":"deepseek","name":"mine","openai_base":"http://x"},
                      {"id":"custom-relay","name":"Relay","openai_base":"http://relay/v1"}])");
  auto all = all_providers();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.back().id, "custom-relay");
  EXPECT_FALSE(all.back().builtin);

  auto ds = find_provider("deepseek");
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->name, "DeepSeek 官方");
  EXPECT_TRUE(ds->builtin);

  // The ids differ in letter case alone, and the error below repeats the id as it was asked for.
  EXPECT_FALSE(find_provider("DeepSeek"));
  auto miss = require_provider("DeepSeek");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error(), "未知驱动 DeepSeek");
  ASSERT_TRUE(require_provider("custom-relay"));
  EXPECT_EQ(require_provider("custom-relay")->openai_base, "http://relay/v1");
}

}  // namespace
}  // namespace kavio
