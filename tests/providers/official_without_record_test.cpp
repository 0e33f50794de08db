// "Official" when this system's record of its writes is gone or damaged
// (~/.kavio removed, a record cut short, garbage, a folder in its place), for
// every tool: the first backup comes back byte for byte when the file holds
// nothing but this system's edits over it; without backups either, this
// system's entries still go and the reply says what could not be given back.
// Official is success only when a read-back finds none of this system's
// entries and no key it wrote; otherwise the switch fails naming what is left
// and active-drivers.json does not say "official".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_switch.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

struct ToolFiles {
  std::string target;
  std::vector<std::pair<std::string, std::optional<std::string>>> files;  // below the home; nothing: no file
  std::string done;  // the reply when everything came back
};

std::vector<ToolFiles> tools() {
  return {
      {"claude",
       {{".claude/settings.json", "{\n  \"theme\": \"dark\",\n  \"permissions\": {\"allow\": []}\n}\n"}},
       "已还原官方配置"},
      {"codex",
       {{".codex/config.toml",
         "model = \"o3\"\napproval_policy = \"never\"\n\n[projects.\"/work\"]\ntrust_level = \"trusted\"\n"}},
       "已还原官方配置"},
      {"qwen", {{".qwen/settings.json", "{\n  // mine\n  \"theme\": \"Dracula\"\n}\n"}}, "已移除 Qwen Code 的zeplon云配置"},
      {"pi",
       {{".pi/agent/settings.json", "{\n  \"theme\": \"light\"\n}\n"}, {".pi/agent/models.json", std::nullopt}},
       "已移除 pi 的zeplon云配置"},
      {"crush", {{".config/crush/crush.json", "{\"options\": {\"debug\": true}}"}}, "已移除 Crush 的zeplon云配置"},
      {"opencode", {{".config/opencode/opencode.json", "{\n  \"theme\": \"tokyonight\",\n}\n"}}, "已移除 OpenCode 的zeplon云配置"},
  };
}

// The ways a record goes missing or bad.
struct Damage {
  const char* what;
  std::function<void(const fs::path& home)> apply;
};
std::vector<Damage> damages() {
  auto each_record = [](const fs::path& home, const std::function<void(const fs::path&)>& f) {
    const fs::path dir = home / ".kavio" / "config-records";
    std::vector<fs::path> records;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".json") records.push_back(e.path());
    }
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) f(r);
  };
  return {
      {"~/.kavio removed", [](const fs::path& home) { fs::remove_all(home / ".kavio"); }},
      {"records cut short",
       [=](const fs::path& home) {
         each_record(home, [](const fs::path& r) {
           const std::string text = slurp(r);
           write_text(r, text.substr(0, text.size() / 2));
         });
       }},
      {"records of garbage",
       [=](const fs::path& home) { each_record(home, [](const fs::path& r) { write_text(r, "\x01garbage"); }); }},
      {"folders in their place",
       [=](const fs::path& home) {
         each_record(home, [](const fs::path& r) {
           fs::remove(r);
           fs::create_directories(r);
         });
       }},
  };
}

class OfficialWithoutRecord : public testkit::HomeTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"qwen", "pi", "crush", "opencode"}) home.write_program(tool, "echo 1.0.0");
    auto key = device_key();
    ASSERT_TRUE(key) << key.error();
    device = *key;
  }

  void put(const ToolFiles& t) const {
    for (const auto& [rel, text] : t.files) {
      fs::remove(home.root() / rel);
      if (text) home.write_file(rel, *text);
    }
  }
  std::optional<std::string> now(const std::string& rel) const {
    const fs::path p = home.root() / rel;
    if (!fs::exists(p)) return std::nullopt;
    return slurp(p);
  }
  // Every copy this system keeps beside the tool's files goes (its first and
  // timestamped backups, its notes of files that were not there).
  void remove_backups(const ToolFiles& t) const {
    for (const auto& [rel, text] : t.files) {
      const fs::path file = home.root() / rel;
      for (const auto& e : fs::directory_iterator(file.parent_path())) {
        if (e.path().filename().string().starts_with(file.filename().string() + ".kavio-")) fs::remove(e.path());
      }
    }
  }
  std::string active(const std::string& target) const {
    auto doc = load_active_drivers();
    return doc.is_object() && doc.contains(target) && doc[target].is_string() ? doc[target].get<std::string>() : "";
  }
  void expect_no_markers(const ToolFiles& t) const {
    for (const auto& [rel, text] : t.files) {
      EXPECT_FALSE(fs::exists(no_original_marker_path(home.root() / rel))) << rel;
    }
  }

  std::string device;
};

TEST_F(OfficialWithoutRecord, TheFirstBackupComesBackByteForByte) {
  for (const auto& t : tools()) {
    for (const auto& damage : damages()) {
      SCOPED_TRACE(t.target + ": " + damage.what);
      fs::remove_all(home.root() / ".kavio");
      put(t);
      ASSERT_TRUE(apply_provider_to_tools("zeplon", device, std::nullopt, {t.target}));
      damage.apply(home.root());
      auto r = apply_provider_to_tools("official", "-", std::nullopt, {t.target});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(apply_result_json(*r)[t.target], t.done);
      for (const auto& [rel, text] : t.files) EXPECT_EQ(now(rel), text) << rel;
      EXPECT_EQ(active(t.target), "official");
      expect_no_markers(t);
      if (HasFailure()) return;
    }
  }
}

TEST_F(OfficialWithoutRecord, WithoutBackupsTheEntriesStillGoAndTheReplySaysWhatCouldNotComeBack) {
  for (const auto& t : tools()) {
    SCOPED_TRACE(t.target);
    fs::remove_all(home.root() / ".kavio");
    put(t);
    ASSERT_TRUE(apply_provider_to_tools("zeplon", device, std::nullopt, {t.target}));
    fs::remove_all(home.root() / ".kavio");
    remove_backups(t);
    auto r = apply_provider_to_tools("official", "-", std::nullopt, {t.target});
    ASSERT_TRUE(r) << r.error();
    const std::string reply = apply_result_json(*r)[t.target];
    EXPECT_TRUE(reply.starts_with(t.done + " · ")) << reply;
    EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
    EXPECT_EQ(reply.find(device), std::string::npos);
    // Apart for the page: done, and what could not come back as a warning.
    const ToolAnswer& answer = r->answers.at(t.target);
    EXPECT_TRUE(answer.done);
    EXPECT_EQ(answer.text, t.done);
    ASSERT_FALSE(answer.notes.empty());
    for (const auto& note : answer.notes) {
      EXPECT_EQ(note.kind, "not_restored") << note.text;
      EXPECT_TRUE(note.warning);
    }
    EXPECT_EQ(answer.joined(), reply);
    for (const auto& [rel, text] : t.files) {
      const auto after = now(rel);
      if (!after) continue;
      EXPECT_EQ(after->find(device), std::string::npos) << rel << "\n" << *after;
      EXPECT_EQ(after->find("kavio"), std::string::npos) << rel << "\n" << *after;
      // The user's own settings stay.
      if (text) {
        for (const char* mine : {"dark", "never", "Dracula", "light", "debug", "tokyonight"}) {
          if (text->find(mine) != std::string::npos) EXPECT_NE(after->find(mine), std::string::npos) << *after;
        }
      }
    }
    EXPECT_EQ(active(t.target), "official");
    if (HasFailure()) return;
  }
}

// A first backup that is not the user's file (garbage, or empty where the
// user's file was not) is never given back: with no timestamped copy of the
// user's file either (one there comes back instead), this system's entries
// go, the user's settings stay, and the reply says what could not come back.
TEST_F(OfficialWithoutRecord, AFirstBackupThatIsNotTheUsersFileIsNotGivenBack) {
  for (const char* backup : {"\x01garbage{", ""}) {
    for (const auto& t : tools()) {
      SCOPED_TRACE(t.target + (*backup ? ": a first backup of garbage" : ": an empty first backup"));
      fs::remove_all(home.root() / ".kavio");
      put(t);
      remove_backups(t);
      ASSERT_TRUE(apply_provider_to_tools("zeplon", device, std::nullopt, {t.target}));
      fs::remove_all(home.root() / ".kavio");
      for (const auto& [rel, text] : t.files) {
        const fs::path first = first_backup_path(home.root() / rel);
        if (fs::exists(first)) write_text(first, backup);
        for (const auto& e : fs::directory_iterator(first.parent_path())) {
          if (e.path().filename().string().starts_with(first.filename().string() + ".")) fs::remove(e.path());
        }
      }
      auto r = apply_provider_to_tools("official", "-", std::nullopt, {t.target});
      ASSERT_TRUE(r) << r.error();
      const std::string reply = apply_result_json(*r)[t.target];
      EXPECT_TRUE(reply.starts_with(t.done + " · ")) << reply;
      EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
      for (const auto& [rel, text] : t.files) {
        const auto after = now(rel);
        if (!after) continue;
        EXPECT_NE(*after, backup) << rel;
        EXPECT_EQ(after->find(device), std::string::npos) << rel << "\n" << *after;
        EXPECT_EQ(after->find("kavio"), std::string::npos) << rel << "\n" << *after;
        EXPECT_EQ(after->find("zeplon"), std::string::npos) << rel << "\n" << *after;
        // Qwen's selection went with the entries it selected.
        EXPECT_EQ(after->find("selectedType"), std::string::npos) << rel << "\n" << *after;
        if (text) {
          for (const char* mine : {"dark", "never", "Dracula", "light", "debug", "tokyonight", "trusted"}) {
            if (text->find(mine) != std::string::npos) EXPECT_NE(after->find(mine), std::string::npos) << *after;
          }
        }
      }
      EXPECT_EQ(active(t.target), "official");
      if (HasFailure()) return;
    }
  }
}

// Codex's own lines without a record or a copy of the user's file: the
// response-storage flag the switch writes with a table of the responses wire
// goes with it, and the reply names it (the user may have set it too); the
// route writes none, so beside the route's table the flag is the user's and
// stays.
TEST_F(OfficialWithoutRecord, CodexsStorageFlagGoesWithTheTableItCameWith) {
  struct Case {
    const char* what;
    std::string users;     // the file before the switch ("" for a hand-made switched file)
    std::string switched;  // the switched file, when made by hand
    bool flag_left;
    std::string named;
  };
  const std::string route =
      "disable_response_storage = true\nmodel = \"deepseek-v4-flash-codex\"\nmodel_provider = \"kavio_deepseek\"\n\n"
      "[model_providers.kavio_deepseek]\nname = \"Kavio · DeepSeek\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"
      "wire_api = \"responses\"\nrequires_openai_auth = false\nexperimental_bearer_token = \"sk-route-key-1234\"\n";
  const Case cases[] = {
      {"the cloud's table", "approval_policy = \"never\"\n", "", false, "model_provider、model、disable_response_storage"},
      {"the cloud's table over the user's own flag", "disable_response_storage = true\napproval_policy = \"never\"\n", "",
       false, "model_provider、model、disable_response_storage"},
      {"the route's table beside the user's own flag", "", route, true, "model_provider、model"},
  };
  const fs::path config = home.root() / ".codex" / "config.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / ".kavio");
    fs::remove_all(home.root() / ".codex");
    if (c.switched.empty()) {
      home.write_file(".codex/config.toml", c.users);
      ASSERT_TRUE(apply_provider_to_tools("zeplon", device, std::nullopt, {"codex"}));
      fs::remove_all(home.root() / ".kavio");
      remove_backups({"codex", {{".codex/config.toml", c.users}}, ""});
    } else {
      home.write_file(".codex/config.toml", c.switched);
    }
    auto r = apply_provider_to_tools("official", "-", std::nullopt, {"codex"});
    ASSERT_TRUE(r) << r.error();
    const std::string reply = apply_result_json(*r)["codex"];
    EXPECT_NE(reply.find("没法还原：" + c.named + "（"), std::string::npos) << reply;
    const std::string now = slurp(config);
    EXPECT_EQ(now.find("disable_response_storage = true") != std::string::npos, c.flag_left) << now;
    EXPECT_EQ(now.find("model_providers"), std::string::npos) << now;
    if (!c.users.empty()) EXPECT_NE(now.find("approval_policy = \"never\""), std::string::npos) << now;
    EXPECT_EQ(active("codex"), "official");
    if (HasFailure()) return;
  }
}

// Claude Code pointed at this system's own address with a key it no longer
// knows (its record, first backup and the provider gone): the address and
// the token under it go, and the reply says the user's own could not come
// back; the read-back finds the address wherever it is left.
TEST_F(OfficialWithoutRecord, ClaudeCodeOnThisSystemsAddressWithAnUnknownKey) {
  const std::string settings =
      "{\n  \"theme\": \"dark\",\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://api.zeplon.cn\",\n"
      "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-a-key-nobody-knows-any-more\",\n    \"ANTHROPIC_MODEL\": \"deepseek-v4-flash\"\n  }\n}\n";
  home.write_file(".claude/settings.json", settings);
  auto r = apply_provider_to_tools("official", "-", std::nullopt, {"claude"});
  ASSERT_TRUE(r) << r.error();
  const std::string reply = apply_result_json(*r)["claude"];
  EXPECT_TRUE(reply.starts_with("已还原官方配置 · ")) << reply;
  EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("sk-a-key"), std::string::npos);
  const auto doc = nlohmann::json::parse(slurp(home.root() / ".claude/settings.json"));
  EXPECT_EQ(doc, nlohmann::json::parse("{\"theme\": \"dark\", \"env\": {}}")) << doc.dump();
  EXPECT_EQ(active("claude"), "official");

  // The address left where the restore does not look (a note of the user's
  // copied while switched): no "restored", the address named.
  home.write_file(".claude/settings.json",
                  "{\"env\": {\"ANTHROPIC_BASE_URL\": \"https://api.zeplon.cn\"}, \"note\": \"https://api.zeplon.cn\"}");
  r = apply_provider_to_tools("official", "-", std::nullopt, {"claude"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Claude Code 还留着 settings.json 里 Kavio 的地址 https://api.zeplon.cn"), std::string::npos)
      << r.error();
}

// A file there is nothing to go by in (one its program cannot read, or a
// folder in its place) is no sign of this system's: "official" without a
// record, for a tool this system never wrote, leaves it as it is, byte for
// byte, with no copy of it marked as this system's beside it. A folder is
// refused, as a switch refuses it: it is not reported as given back.
TEST_F(OfficialWithoutRecord, NothingToGoByIsNeverADeletion) {
  struct Case {
    const char* what;
    std::string target;
    std::string rel;
    std::optional<std::string> text;  // nothing: a folder, holding `inside` when given
    std::string inside;
  };
  const Case cases[] = {
      {"Codex's auth.json damaged", "codex", ".codex/auth.json", "{\"OPENAI_API_KEY\": \"sk-users-own-", ""},
      {"Codex's auth.json no object", "codex", ".codex/auth.json", "[\"sk-users-own-key-1234\"]\n", ""},
      {"Codex's auth.json empty", "codex", ".codex/auth.json", "", ""},
      {"a folder for config.toml", "codex", ".codex/config.toml", std::nullopt, "notes.txt"},
      {"an empty folder for config.toml", "codex", ".codex/config.toml", std::nullopt, ""},
      {"a folder for Claude Code's settings", "claude", ".claude/settings.json", std::nullopt, "notes.txt"},
      {"an empty folder for Qwen Code's settings", "qwen", ".qwen/settings.json", std::nullopt, ""},
      {"Hermes's auth.json damaged", "hermes", ".hermes/auth.json", "{\"credential_pool\": ", ""},
      {"a folder for Hermes's .env", "hermes", ".hermes/.env", std::nullopt, ""},
      {"Hermes's config.yaml damaged", "hermes", ".hermes/config.yaml", "model: [unclosed\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* d : {".kavio", ".codex", ".claude", ".qwen", ".hermes"}) fs::remove_all(home.root() / d);
    const fs::path file = home.root() / c.rel;
    if (c.text) {
      home.write_file(c.rel, *c.text);
    } else {
      fs::create_directories(file);
      if (!c.inside.empty()) write_text(file / c.inside, "mine\n");
    }
    auto r = apply_provider_to_tools("official", "-", std::nullopt, {c.target});
    if (c.text) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // A folder is not given back, and the reply says so.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(file.string() + " 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再还原"),
                std::string::npos)
          << r.error();
    }
    if (c.text) {
      ASSERT_TRUE(fs::is_regular_file(file));
      EXPECT_EQ(slurp(file), *c.text);
    } else {
      ASSERT_TRUE(fs::is_directory(file)) << "the folder stays";
      if (!c.inside.empty()) EXPECT_EQ(slurp(file / c.inside), "mine\n");
    }
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(file.filename().string() + ".kavio-")) << e.path();
    }
    if (HasFailure()) return;
  }
}

// The restore went as far as it could, but the file still holds a key this
// system writes (here the user copied it into a comment while switched): no
// "restored", the reply names the file, and the tool is not recorded as
// official.
TEST_F(OfficialWithoutRecord, AKeyLeftInAFileFailsOfficialNamingWhatIsLeft) {
  home.write_file(".codex/config.toml", "model = \"o3\"\n");
  ASSERT_TRUE(apply_provider_to_tools("zeplon", device, std::nullopt, {"codex"}));
  const fs::path config = home.root() / ".codex" / "config.toml";
  write_text(config, slurp(config) + "# my note: " + device + "\n");
  auto r = apply_provider_to_tools("official", "-", std::nullopt, {"codex"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Codex 还留着 config.toml 里 Kavio 写的 Key"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find(device), std::string::npos) << "a key is never in a message";
  EXPECT_NE(active("codex"), "official");
  // What the restore could take out is out.
  EXPECT_EQ(slurp(config).find("model_providers"), std::string::npos) << slurp(config);
}

}  // namespace
}  // namespace kavio
