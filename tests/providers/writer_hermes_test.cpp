#include "providers/writers/hermes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "providers/config_write.hpp"
#include "python_reads.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HomeTest;
using testkit::slurp;

fs::path hermes_fixture(const std::string& name) {
  return fs::path(KAVIO_SOURCE_DIR) / "tests" / "providers" / "fixtures" / "hermes" / name;
}

ProviderPreset hermes_preset() {
  ProviderPreset p;
  p.id = "custom-example";
  p.name = "Example";
  p.openai_base = "https://api.example-llm.com/v1";
  p.model = "example-pro";
  return p;
}

// Files as Python reads them with `load` (a function of a binary file), as JSON.
std::vector<json> python_reads(const char* imports, const char* load, const std::vector<fs::path>& files) {
  return python_json_lines(std::string("import json,sys") + imports + "\n"
                                    "for f in sys.argv[1:]:\n"
                                    "    print(json.dumps(" + load + "(open(f, 'rb'))))",
                                    files);
}

// YAML files as PyYAML reads them; JSON files as Python's json module does.
std::vector<json> yaml_as_json(const std::vector<fs::path>& files) { return python_reads(",yaml", "yaml.safe_load", files); }
json yaml_as_json(const fs::path& file) { return yaml_as_json(std::vector<fs::path>{file})[0]; }
std::vector<json> python_json(const std::vector<fs::path>& files) { return python_reads("", "json.load", files); }

// Keeps a copy of a written file for a later batch check.
fs::path keep_copy(const fs::path& file, const fs::path& folder, std::size_t n) {
  fs::create_directories(folder);
  auto copy = folder / (std::to_string(n) + ".yaml");
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// A .env variable as `sh` sees it after sourcing the file.
std::string sourced(const fs::path& env_file, const std::string& name) {
  Command cmd("sh", {"-c", ". ./.env && printf %s \"$" + name + "\""});
  cmd.cwd(env_file.parent_path());
  auto out = run_captured(std::move(cmd));
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  return out ? out->out : "";
}

class HermesWriter : public HomeTest {
 protected:
  fs::path dir() const { return home.root() / ".hermes"; }
  void install_fixtures() const {
    fs::create_directories(dir());
    fs::copy_file(hermes_fixture("config.yaml"), dir() / "config.yaml");
    fs::copy_file(hermes_fixture("env"), dir() / ".env");
    fs::copy_file(hermes_fixture("auth.json"), dir() / "auth.json");
    for (const char* f : {"config.yaml", ".env", "auth.json"}) fs::permissions(dir() / f, fs::perms(0644));
  }
};

TEST_F(HermesWriter, EditsOnlyItsOwnEntriesOfTheUsersFiles) {
  install_fixtures();
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));

  EXPECT_EQ(slurp(dir() / "config.yaml"), slurp(hermes_fixture("config.expected.yaml")));
  EXPECT_EQ(slurp(dir() / ".env"), slurp(hermes_fixture("env.expected")));
  EXPECT_EQ(slurp(dir() / "auth.json"), slurp(hermes_fixture("auth.expected.json")));
  EXPECT_TRUE(parse_json_strict(slurp(dir() / "auth.json")));

  auto yaml = yaml_as_json(dir() / "config.yaml");
  EXPECT_EQ(yaml["model"]["default"], "example-pro");
  EXPECT_EQ(yaml["model"]["api_key"], "sk-test-123");
  EXPECT_EQ(yaml["model"]["options"]["provider"], "keep-me-nested");
  EXPECT_EQ(yaml["terminal"]["timeout"], 60);

  // The first backups hold the user's files byte for byte.
  EXPECT_EQ(slurp(dir() / "config.yaml.kavio-bak"), slurp(hermes_fixture("config.yaml")));
  EXPECT_EQ(slurp(dir() / ".env.cfg.kavio-bak"), slurp(hermes_fixture("env")));
  EXPECT_EQ(slurp(dir() / "auth.json.kavio-bak"), slurp(hermes_fixture("auth.json")));

  // Every file now holds the key: owner only, also where the user had 0644.
  for (const char* f : {"config.yaml", ".env", "auth.json"}) EXPECT_EQ(testkit::file_mode(dir() / f), 0600u) << f;
}

TEST_F(HermesWriter, ConfigYamlCases) {
  const std::string block =
      "model:\n  active_profile: Kavio zeplon云\n  provider: custom\n  base_url: https://api.example-llm.com/v1\n"
      "  default: m1\n  api_key: k1\n  auth_mode: api_key\n  auth_header: Authorization\n  auth_scheme: Bearer\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {"no file", std::nullopt, block},
      {"inline value between two keys", "a: 1\nmodel: gpt-4o\nb: 2\n", "a: 1\n" + block + "b: 2\n"},
      {"indented model line elsewhere", "outer:\n  model: x\n", "outer:\n  model: x\n" + block},
      // The writer's keys keep their place; new ones come right below "model:".
      {"owned keys replaced in place, user's key kept", "model:\n  default: old\n  api_key: old\n  mine: 7\n",
       "model:\n  active_profile: Kavio zeplon云\n  provider: custom\n  base_url: https://api.example-llm.com/v1\n"
       "  auth_mode: api_key\n  auth_header: Authorization\n  auth_scheme: Bearer\n  default: m1\n  api_key: k1\n"
       "  mine: 7\n"},
      {"nested value of an owned key becomes one line", "model:\n  provider:\n    name: x\n  keep: 1\nz: 0\n",
       "model:\n  active_profile: Kavio zeplon云\n  base_url: https://api.example-llm.com/v1\n  default: m1\n"
       "  api_key: k1\n  auth_mode: api_key\n  auth_header: Authorization\n  auth_scheme: Bearer\n"
       "  provider: custom\n  keep: 1\nz: 0\n"},
      {"comment in the first column inside the block", "model:\n  default: a\n# note\n  stray: 1\n",
       "model:\n  active_profile: Kavio zeplon云\n  provider: custom\n  base_url: https://api.example-llm.com/v1\n"
       "  api_key: k1\n  auth_mode: api_key\n  auth_header: Authorization\n  auth_scheme: Bearer\n  default: m1\n"
       "# note\n  stray: 1\n"},
      {"carriage returns and no final line feed", "a: 1\r\nmodel: x\r\nb: 2",
       "a: 1\r\nmodel:\r\n  active_profile: Kavio zeplon云\r\n  provider: custom\r\n"
       "  base_url: https://api.example-llm.com/v1\r\n  default: m1\r\n  api_key: k1\r\n  auth_mode: api_key\r\n"
       "  auth_header: Authorization\r\n  auth_scheme: Bearer\r\nb: 2"},
  };
  std::vector<fs::path> written;
  for (const auto& c : cases) {
    fs::remove_all(dir());
    fs::remove_all(home.root() / ".kavio");
    if (c.before) home.write_file(".hermes/config.yaml", *c.before);
    ASSERT_TRUE(write_hermes_config(hermes_preset(), "k1", "m1")) << c.name;
    EXPECT_EQ(slurp(dir() / "config.yaml"), c.after) << c.name;
    written.push_back(keep_copy(dir() / "config.yaml", home.root() / "out", written.size()));
  }
  for (const auto& doc : yaml_as_json(written)) {
    EXPECT_EQ(doc["model"]["default"], "m1") << doc.dump();
    EXPECT_EQ(doc["model"]["provider"], "custom") << doc.dump();
  }
}

TEST(HermesEnv, UpsertEnvLine) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"", "K=v\n"},
      {"A=1\n", "A=1\nK=v\n"},
      {"A=1\n  ##  K=old\nB=2", "A=1\n  ##  K=old\nK=v\nB=2\n"},
      {"# ## K=x\n", "# ## K=x\nK=v\n"},
      {"K=1\nK=2\n", "K=v\nK=2\n"},
      {"  K=1\n", "K=v\n"},
      {"KK=1\n#K=c\n", "KK=1\n#K=c\nK=v\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(upsert_env_line(c.before, "K", "v"), c.after) << c.before;
}

TEST_F(HermesWriter, RefusesBlankKeyAndMissingEndpointBeforeTouchingAnything) {
  auto p = hermes_preset();
  auto r = write_hermes_config(p, "  ", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API Key 不能为空");
  p.openai_base = " ";
  r = write_hermes_config(p, "k", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Example 不支持 Hermes（缺 OpenAI 兼容端点）");
  EXPECT_FALSE(fs::exists(dir()));
}

// No value can end its line and start a key of its own: line breaks are
// refused, everything else reads back as exactly the text given.
TEST_F(HermesWriter, ValuesCannotInjectLinesOrKeys) {
  for (std::string bad : {"k\nprovider: evil", "k\rx", "k\tx", "k\xE2\x80\xA8x", "k\xC2\x85x", "k\xEF\xBF\xBF", "k\x01", "\xFF"}) {
    fs::remove_all(dir());
    auto r = write_hermes_config(hermes_preset(), bad, "m");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("已拒绝写入"), std::string::npos);
    EXPECT_EQ(r.error().find(bad), std::string::npos) << "the key never appears in the message";
    EXPECT_FALSE(fs::exists(dir()));
  }
  auto p = hermes_preset();
  p.openai_base = "https://x/v1\nOPENAI_API_KEY=stolen";
  EXPECT_FALSE(write_hermes_config(p, "k", "m"));
  EXPECT_FALSE(write_hermes_config(hermes_preset(), "k", "m\n  api_key: other"));
  EXPECT_FALSE(fs::exists(dir()));

  std::vector<fs::path> written;
  std::vector<std::string> models, keys;
  for (std::string model : {"a: b", "x #c", "- item", "true", "123", "1.5", "'q'", "\"dq\"", "*alias", "{a: 1}",
                            "模型 名", "null", "a\\b", ""}) {
    fs::remove_all(dir());
    ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-1", model)) << model;
    models.push_back(model);
    written.push_back(keep_copy(dir() / "config.yaml", home.root() / "models", written.size()));
  }
  auto docs = yaml_as_json(written);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(docs[i]["model"]["default"], models[i]);
    EXPECT_EQ(docs[i]["model"].size(), 8u) << models[i];
  }
  written.clear();

  // .env: sourced by a shell the value comes back whole and nothing runs.
  for (std::string key : {"sk-plain", "sk with space", "sk;touch pwned", "sk$HOME", "sk#x", "sk`id`"}) {
    fs::remove_all(dir());
    ASSERT_TRUE(write_hermes_config(hermes_preset(), key, "m")) << key;
    EXPECT_EQ(sourced(dir() / ".env", "OPENAI_API_KEY"), key);
    EXPECT_FALSE(fs::exists(dir() / "pwned"));
    keys.push_back(key);
    written.push_back(keep_copy(dir() / "config.yaml", home.root() / "keys", written.size()));
    EXPECT_EQ(parse_json_strict(slurp(dir() / "auth.json"))->at("credential_pool").at("custom")[0]["access_token"],
              key);
  }
  docs = yaml_as_json(written);
  for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(docs[i]["model"]["api_key"], keys[i]);
  for (std::string key : {"sk'x", "sk\"x", "sk\\x"}) {
    fs::remove_all(dir());
    auto r = write_hermes_config(hermes_preset(), key, "m");
    ASSERT_FALSE(r) << key;
    EXPECT_FALSE(fs::exists(dir() / ".env"));
  }
}

TEST_F(HermesWriter, AuthJsonShapes) {
  // A credential pool that is a list stays as it is; the write succeeds.
  home.write_file(".hermes/auth.json", R"({"credential_pool": [1, 2]})");
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "k", "m"));
  EXPECT_EQ(*parse_json_strict(slurp(dir() / "auth.json")), json::parse(R"({"credential_pool": [1, 2]})"));

  // A file that does not parse is kept aside before the fresh document replaces it.
  const std::string broken = "{\"credential_pool\": {\"custom\": [ broken";
  home.write_file(".hermes/auth.json", broken);
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "k2", "m"));
  auto doc = parse_json_strict(slurp(dir() / "auth.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["version"], 1);
  EXPECT_EQ((*doc)["credential_pool"]["custom"][0]["access_token"], "k2");
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir())) {
    if (e.path().filename().string().starts_with("auth.json.kavio-unreadable.")) {
      ++kept;
      EXPECT_EQ(slurp(e.path()), broken);
      EXPECT_EQ(testkit::file_mode(e.path()), 0600u);
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(HermesWriter, HomeFolderChoice) {
  auto saved_test_home = env_raw("KAVIO_TEST_HOME");
  env_set("HERMES_HOME", "/somewhere/hermes");
  EXPECT_EQ(hermes_home_dir(), home.root() / ".hermes");  // the test home wins
  env_unset("KAVIO_TEST_HOME");
  EXPECT_EQ(hermes_home_dir(), fs::path("/somewhere/hermes"));
  env_set("HERMES_HOME", "   ");
  EXPECT_EQ(hermes_home_dir(), home.root() / ".hermes");  // HOME
  env_unset("HERMES_HOME");
  env_set("KAVIO_TEST_HOME", *saved_test_home);
}

// The official restore gives back the user's files byte for byte, also after
// several switches.
TEST_F(HermesWriter, RestoreGivesBackTheOriginalBytes) {
  install_fixtures();
  set_wall_clock([] { return std::int64_t{1767225600} * 1000; });
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
  set_wall_clock([] { return std::int64_t{1767225601} * 1000; });
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-other", "example-lite"));
  set_wall_clock({});
  ASSERT_TRUE(restore_hermes_official());
  EXPECT_EQ(slurp(dir() / "config.yaml"), slurp(hermes_fixture("config.yaml")));
  EXPECT_EQ(slurp(dir() / ".env"), slurp(hermes_fixture("env")));
  EXPECT_EQ(slurp(dir() / "auth.json"), slurp(hermes_fixture("auth.json")));
}

// A variable as dotenv readers take it: the last binding of the name.
std::optional<std::string> dotenv_value(std::string_view text, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& b : detail::read_dotenv(text)) {
    if (b.name == name) value = b.value;
  }
  return value;
}

// Files as a user may have them; nothing: no file.
struct HermesFilesCase {
  const char* name;
  std::optional<std::string> yaml, env, auth;
};

const std::vector<HermesFilesCase>& hermes_user_files() {
  static const std::vector<HermesFilesCase> cases = {
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"empty", "", "", ""},
      {"comments only", "# my settings\n", "# my environment\n", std::nullopt},
      {"inline model", "a: 1\nmodel: gpt-4o  # mine\nb: [x, y]\n", "A=1\n", R"({"version": 1})"},
      {"user block with the writer's keys and more",
       "# Hermes\nmodel:\n  default: anthropic/claude  # chosen\n  provider: openrouter\n  api_key: 'sk-or'\n"
       "  context_length: 128000\n  options:\n    provider: nested\n\nterminal:\n  backend: local\n",
       "OPENROUTER_API_KEY=sk-or\n# OPENAI_API_KEY=sk-commented\nOPENAI_BASE_URL=https://old.example/v1\n"
       "OPENAI_BASE_URL=https://second.example/v1\n",
       "{\n  \"version\": 1,\n  \"credential_pool\": {\n    \"custom\": [{\"id\": \"mine\", \"access_token\": \"sk-mine\"}],\n"
       "    \"openrouter\": []\n  }\n}\n"},
      {"nested value under a writer's key", "model:\n  provider:\n    name: openrouter\n    sort: price\n", std::nullopt,
       std::nullopt},
      {"CRLF, no final line break", "a: 1\r\nmodel:\r\n  default: x\r\n  mine: 1\r\nb: 2",
       "A=1\r\n#OPENAI_API_KEY=old\r\nB=2", std::nullopt},
      {"bare model line and a flow block", "model:\nother: {k: v}\n", "export OPENAI_API_KEY='sk old'\n",
       R"({"credential_pool": [1, 2]})"},
      {"model as a flow mapping", "model: {default: x, mine: [1, 2]}\n", std::nullopt, R"({"credential_pool": {}})"},
      {"model as a list", "model:\n- a\n- b\n", std::nullopt, R"({"credential_pool": {"custom": "odd"}})"},
  };
  return cases;
}

void put_user_files(const testkit::TempHome& home, const HermesFilesCase& c) {
  fs::remove_all(home.root() / ".hermes");
  fs::remove_all(home.root() / ".kavio");
  for (const auto& [name, text] : {std::pair{"config.yaml", &c.yaml}, {".env", &c.env}, {"auth.json", &c.auth}}) {
    if (*text) home.write_file(fs::path(".hermes") / name, **text);
  }
}

std::optional<std::string> read_if_there(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  return slurp(file);
}

// Every case switched and switched back: the user's files come back byte for
// byte, an absent one absent; each written file reads as Hermes reads it.
TEST_F(HermesWriter, OfficialGivesBackTheUntouchedFiles) {
  std::vector<fs::path> yamls, auths;
  for (const auto& c : hermes_user_files()) {
    put_user_files(home, c);
    ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro")) << c.name;
    // A second switch before the way back changes nothing about it.
    ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-second", "example-lite")) << c.name;
    yamls.push_back(keep_copy(dir() / "config.yaml", home.root() / "yaml", yamls.size()));
    auths.push_back(home.root() / "auth" / (std::to_string(auths.size()) + ".json"));
    fs::create_directories(auths.back().parent_path());
    fs::copy_file(dir() / "auth.json", auths.back());
    EXPECT_EQ(dotenv_value(slurp(dir() / ".env"), "OPENAI_API_KEY"), "sk-second") << c.name;
    // Files holding the key are the user's alone (auth.json holds none when
    // its credential pool is not one this system can write into).
    for (const char* f : {"config.yaml", ".env", "auth.json"}) {
      if (slurp(dir() / f).find("sk-second") != std::string::npos) {
        EXPECT_EQ(testkit::file_mode(dir() / f), 0600u) << f;
      }
    }

    ASSERT_TRUE(restore_hermes_official()) << c.name;
    EXPECT_EQ(read_if_there(dir() / "config.yaml"), c.yaml) << c.name;
    EXPECT_EQ(read_if_there(dir() / ".env"), c.env) << c.name;
    EXPECT_EQ(read_if_there(dir() / "auth.json"), c.auth) << c.name;
    // The way back is closed: "official" again changes nothing.
    ASSERT_TRUE(restore_hermes_official()) << c.name;
    EXPECT_EQ(read_if_there(dir() / "config.yaml"), c.yaml) << c.name;
  }
  auto docs = yaml_as_json(yamls);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const auto& model = docs[i]["model"];
    EXPECT_EQ(model["default"], "example-lite") << hermes_user_files()[i].name;
    EXPECT_EQ(model["api_key"], "sk-second") << hermes_user_files()[i].name;
    EXPECT_EQ(model["active_profile"], "Kavio zeplon云") << hermes_user_files()[i].name;
  }
  EXPECT_EQ(docs[0].size(), 1u);                                  // only the block
  EXPECT_EQ(docs[3]["b"], json::parse(R"(["x", "y"])"));           // the rest stays
  EXPECT_EQ(docs[4]["model"]["options"]["provider"], "nested");   // the user's other keys stay
  EXPECT_EQ(docs[4]["model"]["context_length"], 128000);
  EXPECT_EQ(docs[6]["model"]["mine"], 1);
  EXPECT_EQ(docs[7]["other"]["k"], "v");
  auto jsons = python_json(auths);
  for (std::size_t i = 0; i < jsons.size(); ++i) {
    const auto& pool = jsons[i]["credential_pool"];
    if (pool.is_object()) {
      EXPECT_EQ(pool["custom"][0]["access_token"], "sk-second") << hermes_user_files()[i].name;
      EXPECT_EQ(pool["custom"].size(), 1u);
    }
  }
  EXPECT_EQ(jsons[0], json::parse(R"({"version": 1, "providers": {}, "credential_pool": {"custom": [
      {"id": "kavio", "label": "KAVIO_KEY", "auth_type": "api_key", "priority": 0, "source": "kavio",
       "access_token": "sk-second", "base_url": "https://api.example-llm.com/v1", "request_count": 0}]}})"));
  EXPECT_EQ(jsons[4]["credential_pool"]["openrouter"], json::array());
  EXPECT_EQ(jsons[7]["credential_pool"], json::parse("[1, 2]"));  // a list is left as it is
}

// Files the user changed while switched keep the change, and each value the
// writer set holds the user's old one again (whatever its type).
TEST_F(HermesWriter, OfficialKeepsTheUsersLaterChanges) {
  std::vector<std::string> wanted, got;
  for (const auto& c : hermes_user_files()) {
    put_user_files(home, c);
    ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro")) << c.name;
    // The user's own edits: a key of theirs, a variable, a member (the way a
    // program that rewrites the whole file would).
    for (const char* f : {"config.yaml", ".env"}) {
      std::string text = slurp(dir() / f);
      if (!text.empty() && text.back() != '\n') text += '\n';
      text += std::string(f) == ".env" ? "USER_ADDED=1\n" : "added_by_user: 1\n";
      home.write_file(fs::path(".hermes") / f, text);
    }
    auto auth = parse_json_strict(slurp(dir() / "auth.json"));
    ASSERT_TRUE(auth) << c.name;
    (*auth)["user_added"] = true;
    home.write_file(".hermes/auth.json", auth->dump(4));

    ASSERT_TRUE(restore_hermes_official()) << c.name;
    wanted.push_back(c.yaml.value_or("") + (c.yaml && !c.yaml->empty() && c.yaml->back() != '\n' ? "\n" : "") +
                     "added_by_user: 1\n");
    got.push_back(slurp(dir() / "config.yaml"));

    std::string env_want = c.env.value_or("");
    if (!env_want.empty() && env_want.back() != '\n') env_want += '\n';
    env_want += "USER_ADDED=1\n";
    auto names = [](std::string_view text) {
      std::vector<std::pair<std::string, std::optional<std::string>>> out;
      for (const auto& b : detail::read_dotenv(text)) out.emplace_back(b.name, b.value);
      return out;
    };
    EXPECT_EQ(names(slurp(dir() / ".env")), names(env_want)) << c.name << "\n" << slurp(dir() / ".env");

    json auth_want = json::object();
    if (c.auth && !c.auth->empty()) auth_want = json::parse(*c.auth);
    auth_want["user_added"] = true;
    EXPECT_EQ(parse_json_strict(slurp(dir() / "auth.json")).value_or(json()), auth_want) << c.name;
  }
  // As Python's YAML loader reads them: the user's document with the key added.
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    files.push_back(home.write_file("cmp/want" + std::to_string(i) + ".yaml", wanted[i]));
    files.push_back(home.write_file("cmp/got" + std::to_string(i) + ".yaml", got[i]));
  }
  auto docs = yaml_as_json(files);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(docs[2 * i + 1], docs[2 * i]) << hermes_user_files()[i].name << "\n" << got[i];
  }
}

// A config.yaml Hermes cannot read is refused before anything is written.
TEST_F(HermesWriter, UnreadableYamlIsRefusedUntouched) {
  for (std::string bad : {"model: [\n", "a: 1\n---\nb: 2\n", "- just\n- a list\n"}) {
    fs::remove_all(dir());
    home.write_file(".hermes/config.yaml", bad);
    auto check = check_hermes_config(hermes_preset(), "k", "m");
    ASSERT_FALSE(check) << bad;
    auto r = write_hermes_config(hermes_preset(), "k", "m");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), check.error());
    EXPECT_NE(r.error().find("config.yaml 不是有效的 YAML"), std::string::npos) << r.error();
    EXPECT_EQ(slurp(dir() / "config.yaml"), bad);
    EXPECT_FALSE(fs::exists(dir() / ".env"));
    EXPECT_FALSE(fs::exists(dir() / "auth.json"));
  }
}

// Files an older version wrote, before records were kept: "official" takes
// its entries out by the older rules; a switch first starts from that, so the
// way back later gives the user's files, not the older version's entries.
TEST_F(HermesWriter, FilesWrittenBeforeRecordsWereKept) {
  const std::string users_yaml = "terminal:\n  backend: local\n";
  const std::string old_block =
      "model:\n  active_profile: Kavio zeplon云\n  provider: custom\n  base_url: https://old.example/v1\n"
      "  default: m0\n  api_key: sk-old\n  auth_mode: api_key\n  auth_header: Authorization\n  auth_scheme: Bearer\n";
  const std::string old_auth =
      R"({"credential_pool": {"custom": [{"id": "kavio", "access_token": "sk-old"}]}, "providers": {}, "version": 1})";
  auto older_version = [&] {
    fs::remove_all(dir());
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".hermes/config.yaml", users_yaml + old_block);
    home.write_file(".hermes/config.yaml.kavio-bak", users_yaml);  // the user's file, kept by the older version
    home.write_file(".hermes/.env", "OPENAI_API_KEY=sk-old\nOPENAI_BASE_URL=https://old.example/v1\n");
    home.write_file(".hermes/.env.cfg.kavio-absent", "");
    home.write_file(".hermes/auth.json", old_auth);
  };

  older_version();
  ASSERT_TRUE(restore_hermes_official());
  EXPECT_EQ(slurp(dir() / "config.yaml"), users_yaml);
  EXPECT_FALSE(fs::exists(dir() / ".env"));
  EXPECT_EQ(parse_json_strict(slurp(dir() / "auth.json")).value_or(json()),
            json::parse(R"({"credential_pool": {}, "providers": {}, "version": 1})"));

  older_version();
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-new", "m1"));
  EXPECT_EQ(slurp(dir() / "config.yaml").find("sk-old"), std::string::npos);
  ASSERT_TRUE(restore_hermes_official());
  EXPECT_EQ(slurp(dir() / "config.yaml"), users_yaml);
  EXPECT_FALSE(fs::exists(dir() / ".env"));
  EXPECT_EQ(slurp(dir() / "auth.json").find("sk-"), std::string::npos) << slurp(dir() / "auth.json");

  // The user's own block and lines, never written by this system, stay.
  fs::remove_all(dir());
  home.write_file(".hermes/config.yaml", "model:\n  default: mine\n");
  home.write_file(".hermes/.env", "OPENAI_API_KEY=users-own\n");
  home.write_file(".hermes/config.yaml.kavio-bak", "something: else\n");
  ASSERT_TRUE(restore_hermes_official());
  EXPECT_EQ(slurp(dir() / "config.yaml"), "model:\n  default: mine\n");
  EXPECT_EQ(slurp(dir() / ".env"), "OPENAI_API_KEY=users-own\n");
}

// An auth.json Hermes cannot read is kept aside and started afresh; its
// failures never fail the switch.
TEST_F(HermesWriter, RestoreReportsWhatItCouldNotPutBack) {
  install_fixtures();
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
  // The user broke config.yaml since: it cannot be given back, the others are.
  home.write_file(".hermes/config.yaml", "model: [\n");
  auto r = restore_hermes_official();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("还原 Hermes 配置失败: ")) << r.error();
  EXPECT_NE(r.error().find("config.yaml"), std::string::npos);
  EXPECT_EQ(r.error().find("sk-test-123"), std::string::npos);
  EXPECT_EQ(slurp(dir() / "config.yaml"), "model: [\n");
  EXPECT_EQ(slurp(dir() / ".env"), slurp(hermes_fixture("env")));
  EXPECT_EQ(slurp(dir() / "auth.json"), slurp(hermes_fixture("auth.json")));
}

TEST_F(HermesWriter, UnreadableConfigIsNotReplaced) {
  // A config.yaml that cannot be read as a file is not overwritten by one that
  // lost every line of the user's.
  fs::create_directories(dir() / "config.yaml");
  auto r = write_hermes_config(hermes_preset(), "k", "m");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写 hermes config.yaml 失败: ")) << r.error();
  EXPECT_TRUE(fs::is_directory(dir() / "config.yaml"));
}

std::vector<fs::path> copies_named(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An auth.json Hermes cannot read is set aside, never lost: the way back
// gives its bytes back, also after Hermes (or the user) changed the fresh
// file since, whose state is then kept aside beside it; the copy set aside
// goes once its bytes are back in place.
TEST_F(HermesWriter, AnAuthJsonHermesCannotReadIsNeverLost) {
  const std::string unreadable[] = {
      "{\n  \"version\": 1,\n  \"providers\": {},\n}\n",       // a trailing comma
      "// mine\n{\"version\": 1, \"active_provider\": \"nous\"}\n",  // a comment
      "{\"credential_pool\": {\"custom\": [ broken",            // no JSON at all
  };
  enum class Since { Untouched, Changed, Deleted };
  for (const auto& bad : unreadable) {
    for (const Since since : {Since::Untouched, Since::Changed, Since::Deleted}) {
      SCOPED_TRACE(bad + " " + std::to_string(static_cast<int>(since)));
      fs::remove_all(dir());
      fs::remove_all(home.root() / ".kavio");
      home.write_file(".hermes/auth.json", bad);
      ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
      auto aside = copies_named(dir(), "auth.json.kavio-unreadable.");
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(slurp(aside[0]), bad);
      EXPECT_EQ(testkit::file_mode(aside[0]), 0600u);
      auto fresh = parse_json_strict(slurp(dir() / "auth.json"));
      ASSERT_TRUE(fresh);
      EXPECT_EQ((*fresh)["credential_pool"]["custom"][0]["access_token"], "sk-test-123");
      // A second switch leaves the copy as it is.
      ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-second", "example-lite"));
      EXPECT_EQ(copies_named(dir(), "auth.json.kavio-unreadable."), aside);
      if (since == Since::Changed) {
        // Hermes rewrites its file as it runs: a login of its own.
        auto now = parse_json_strict(slurp(dir() / "auth.json"));
        (*now)["providers"]["nous"] = json{{"access_token", "nous-token"}};
        home.write_file(".hermes/auth.json", now->dump(2));
      }
      if (since == Since::Deleted) {
        // The copy too: the record still holds the bytes.
        fs::remove(dir() / "auth.json");
        fs::remove(aside[0]);
      }

      auto r = restore_hermes_official();
      ASSERT_TRUE(r) << r.error();
      auto kept = copies_named(dir(), "auth.json.kavio-switched.");
      if (since == Since::Untouched) {
        EXPECT_EQ(slurp(dir() / "auth.json"), bad);
        EXPECT_TRUE(copies_named(dir(), "auth.json.kavio-unreadable.").empty()) << "no clutter once it is back";
        EXPECT_TRUE(kept.empty());
        EXPECT_EQ(*r, "已移除 Hermes 的zeplon云配置");
      } else if (since == Since::Changed) {
        EXPECT_EQ(slurp(dir() / "auth.json"), bad);
        EXPECT_TRUE(copies_named(dir(), "auth.json.kavio-unreadable.").empty()) << "no clutter once it is back";
        ASSERT_EQ(kept.size(), 1u);
        auto later = parse_json_strict(slurp(kept[0]));
        ASSERT_TRUE(later) << slurp(kept[0]);
        EXPECT_EQ((*later)["providers"]["nous"]["access_token"], "nous-token") << "Hermes's own state stays";
        EXPECT_EQ(slurp(kept[0]).find("sk-second"), std::string::npos) << "without this system's credential";
        EXPECT_EQ(testkit::file_mode(kept[0]), 0600u);
        EXPECT_TRUE(r->starts_with("已移除 Hermes 的zeplon云配置 · ")) << *r;
        EXPECT_NE(r->find(kept[0].filename().string()), std::string::npos) << *r;
      } else {
        EXPECT_FALSE(fs::exists(dir() / "auth.json")) << "deleted by the user: it stays deleted";
        auto copy = copies_named(dir(), "auth.json.kavio-unreadable.");
        ASSERT_EQ(copy.size(), 1u);
        EXPECT_EQ(slurp(copy[0]), bad);
        EXPECT_EQ(testkit::file_mode(copy[0]), 0600u);
        EXPECT_NE(r->find(copy[0].filename().string()), std::string::npos) << *r;
      }
      // The way back is closed: again, nothing changes.
      ASSERT_TRUE(restore_hermes_official());
      EXPECT_EQ(read_if_there(dir() / "auth.json"),
                since == Since::Deleted ? std::nullopt : std::optional<std::string>(bad));
    }
  }

  // Read by an earlier switch, broken by the user since: the broken file,
  // what the user had last, is what comes back.
  fs::remove_all(dir());
  fs::remove_all(home.root() / ".kavio");
  install_fixtures();
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
  const std::string broken = slurp(dir() / "auth.json") + "}";
  home.write_file(".hermes/auth.json", broken);
  set_wall_clock([] { return std::int64_t{1767225600} * 1000; });
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-second", "example-lite"));
  // Set aside twice within one second: the second copy does not replace the first.
  home.write_file(".hermes/auth.json", "[");
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-third", "example-lite"));
  set_wall_clock({});
  auto copies = copies_named(dir(), "auth.json.kavio-unreadable.");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(slurp(copies[0]), broken);
  EXPECT_EQ(slurp(copies[1]), "[");
  auto r = restore_hermes_official();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(dir() / "auth.json"), "[");
  EXPECT_EQ(slurp(dir() / "config.yaml"), slurp(hermes_fixture("config.yaml")));
  EXPECT_EQ(copies_named(dir(), "auth.json.kavio-unreadable."), std::vector<fs::path>{copies[0]})
      << "a copy whose bytes are not in place stays";
}

// Values Python's json takes that no JSON library here holds as it does: an
// auth.json holding them is edited in place, never set aside, and the way
// back gives it back byte for byte.
TEST_F(HermesWriter, AnAuthJsonWithValuesOnlyPythonTakesIsEditedInPlace) {
  const std::string user =
      "{\n  \"version\": 1,\n  \"limits\": [1e400, -1e999, 123456789012345678901234567890],\n"
      "  \"providers\": {\"\\ud800\": {\"access_token\": \"\\udc00x\"}}\n}\n";
  home.write_file(".hermes/auth.json", user);
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
  EXPECT_TRUE(copies_named(dir(), "auth.json.kavio-unreadable.").empty());
  const std::string switched = slurp(dir() / "auth.json");
  EXPECT_NE(switched.find("[1e400, -1e999, 123456789012345678901234567890]"), std::string::npos) << switched;
  EXPECT_EQ(same_documents("python3", {{user, switched}}, "limits")[0], "same") << switched;
  EXPECT_EQ(same_documents("python3", {{user, switched}}, "providers")[0], "same") << switched;
  auto r = restore_hermes_official();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(dir() / "auth.json"), user);
}

// Without this system's record (~/.kavio removed, the record damaged), the
// way back still knows the writer's entries by their marks: a file that holds
// exactly what the writer made of its first backup gets that back byte for
// byte; one changed since keeps the change, loses the writer's entries, and
// the reply names what could not be given back.
TEST_F(HermesWriter, WithoutItsRecordOfficialGivesBackWhatItCan) {
  enum class Damage { Deleted, Truncated, Garbage, Folder };
  const std::pair<Damage, const char*> damages[] = {{Damage::Deleted, "record deleted"},
                                                    {Damage::Truncated, "record truncated"},
                                                    {Damage::Garbage, "record garbage"},
                                                    {Damage::Folder, "a folder in the record's place"}};
  auto damage = [&](Damage d) {
    const fs::path records = home.root() / ".kavio" / "config-records";
    if (d == Damage::Deleted) {
      fs::remove_all(home.root() / ".kavio");
      return;
    }
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(records)) {
      if (e.path().extension() == ".json") found.push_back(e.path());
    }
    ASSERT_EQ(found.size(), 3u);
    for (const auto& record : found) {
      const fs::path rel = record.lexically_relative(home.root());
      if (d == Damage::Truncated) home.write_file(rel, slurp(record).substr(0, slurp(record).size() / 2));
      if (d == Damage::Garbage) home.write_file(rel, "\x01 not a record {");
      if (d == Damage::Folder) {
        fs::remove(record);
        fs::create_directories(record / "x");
      }
    }
  };
  struct Files {
    const char* name;
    std::optional<std::string> yaml, env, auth;
  };
  const Files sets[] = {
      {"the user's files", slurp(hermes_fixture("config.yaml")), slurp(hermes_fixture("env")),
       slurp(hermes_fixture("auth.json"))},
      {"no files", std::nullopt, std::nullopt, std::nullopt},
      {"an auth.json Hermes cannot read", "terminal:\n  backend: local\n", std::nullopt, "{\"version\": 1,}\n"},
  };
  std::vector<fs::path> yamls, auths;
  for (const auto& [d, damage_name] : damages) {
    for (const auto& set : sets) {
      for (const bool changed : {false, true}) {
        SCOPED_TRACE(std::string(damage_name) + ", " + set.name + (changed ? ", changed since" : ""));
        fs::remove_all(dir());
        fs::remove_all(home.root() / ".kavio");
        for (const auto& [name, text] : {std::pair{"config.yaml", &set.yaml}, {".env", &set.env}, {"auth.json", &set.auth}}) {
          if (*text) home.write_file(fs::path(".hermes") / name, **text);
        }
        ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
        ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-second", "example-lite"));
        if (changed) {
          for (const char* f : {"config.yaml", ".env"}) {
            home.write_file(fs::path(".hermes") / f,
                            slurp(dir() / f) + (std::string(f) == ".env" ? "USER_ADDED=1\n" : "added_by_user: 1\n"));
          }
          std::string auth = slurp(dir() / "auth.json");
          auth.insert(auth.find('{') + 1, "\n  \"user_added\": true,");
          home.write_file(".hermes/auth.json", auth);
        }
        damage(d);

        auto r = restore_hermes_official();
        ASSERT_TRUE(r) << r.error();
        if (!changed) {
          EXPECT_EQ(read_if_there(dir() / "config.yaml"), set.yaml);
          EXPECT_EQ(read_if_there(dir() / ".env"), set.env);
          EXPECT_EQ(read_if_there(dir() / "auth.json"), set.auth);
          EXPECT_EQ(*r, "已移除 Hermes 的zeplon云配置");
          EXPECT_TRUE(copies_named(dir(), "auth.json.kavio-unreadable.").empty());
          continue;
        }
        // The user's change stays, the writer's entries go.
        const std::string yaml = slurp(dir() / "config.yaml"), env = slurp(dir() / ".env");
        EXPECT_NE(yaml.find("added_by_user: 1"), std::string::npos) << yaml;
        EXPECT_EQ(yaml.find("Kavio zeplon云"), std::string::npos) << yaml;
        EXPECT_EQ(yaml.find("sk-second"), std::string::npos) << yaml;
        EXPECT_NE(env.find("USER_ADDED=1"), std::string::npos) << env;
        EXPECT_EQ(env.find("sk-second"), std::string::npos) << env;
        EXPECT_EQ(env.find("api.example-llm.com"), std::string::npos) << env;
        EXPECT_TRUE(r->starts_with("已移除 Hermes 的zeplon云配置")) << *r;
        yamls.push_back(keep_copy(dir() / "config.yaml", home.root() / "kept-yaml", yamls.size()));
        const std::string auth = slurp(dir() / "auth.json");
        EXPECT_NE(auth.find("\"user_added\": true"), std::string::npos) << auth;
        EXPECT_EQ(auth.find("sk-second"), std::string::npos) << auth;
        auths.push_back(home.write_file("kept-auth/" + std::to_string(auths.size()) + ".json", auth));
        if (set.auth && set.auth->find(",}") != std::string::npos) {
          // Nothing ties the changed file to the one set aside (the user may
          // have mended it since): the copy stays, and is named.
          auto aside = copies_named(dir(), "auth.json.kavio-unreadable.");
          ASSERT_EQ(aside.size(), 1u);
          EXPECT_EQ(slurp(aside[0]), *set.auth);
          EXPECT_NE(r->find("auth.json 没能换回你原来那份 Hermes 读不了的文件：它另存在 " +
                            aside[0].filename().string()),
                    std::string::npos)
              << *r;
        } else if (set.yaml) {
          // What the user had under the writer's entries comes back from
          // their copies, as Codex's and OpenClaw's do: nothing is lost.
          EXPECT_EQ(*r, "已移除 Hermes 的zeplon云配置");
          EXPECT_NE(yaml.find("  default: anthropic/claude-sonnet-4\n  provider: openrouter\n  api_key: sk-or-old\n"),
                    std::string::npos)
              << yaml;
          EXPECT_EQ(yaml.find("base_url"), std::string::npos) << yaml;
          EXPECT_NE(env.find("\nOPENAI_BASE_URL=https://old.example/v1\nTERMINAL_ENV=local\n"), std::string::npos) << env;
          EXPECT_EQ(env.find("\nOPENAI_API_KEY="), std::string::npos) << env;
          EXPECT_NE(auth.find("\"mine\""), std::string::npos) << auth;
        } else {
          EXPECT_EQ(*r, "已移除 Hermes 的zeplon云配置") << "nothing was there to give back";
        }
      }
    }
  }
  // As Hermes reads them: the user's documents, without the writer's entries
  // (the user's own model and credentials back where they had them).
  for (const auto& doc : yaml_as_json(yamls)) {
    EXPECT_EQ(doc.value("added_by_user", json()), 1) << doc.dump();
    EXPECT_EQ(doc.dump().find("sk-second"), std::string::npos) << doc.dump();
    if (doc.contains("toolsets")) {
      EXPECT_EQ(doc["model"], json::parse(R"({"default": "anthropic/claude-sonnet-4", "provider": "openrouter",
          "api_key": "sk-or-old", "context_length": 128000, "options": {"provider": "keep-me-nested"}})"))
          << doc.dump();
    }
  }
  for (const auto& doc : python_json(auths)) {
    EXPECT_EQ(doc.value("user_added", json()), true) << doc.dump();
    EXPECT_EQ(doc.dump().find("sk-second"), std::string::npos) << doc.dump();
    if (doc.contains("active_provider")) {
      EXPECT_EQ(doc["credential_pool"]["custom"], json::parse(R"([{"id": "mine", "access_token": "sk-mine"}])"))
          << doc.dump();
    } else {
      EXPECT_FALSE(doc.contains("credential_pool")) << "no pool where the user had none: " << doc.dump();
    }
  }
}

// First backups that are not the user's files (garbage, or empty where the
// user's files were not), with the record gone and no timestamped copy of
// the user's files beside them: never given back as the user's. The
// writer's entries go, the rest of the user's model block and .env stays,
// and the reply names each value that could not come back.
TEST_F(HermesWriter, FirstBackupsThatAreNotTheUsersFilesAreNotGivenBack) {
  const std::string users_env = "OPENAI_API_KEY=sk-users-own\nTERMINAL_ENV=local\n";
  std::vector<fs::path> yamls;
  for (const char* backup : {"\x01 not a backup {", ""}) {
    SCOPED_TRACE(*backup ? "first backups of garbage" : "empty first backups");
    fs::remove_all(dir());
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".hermes/config.yaml", slurp(hermes_fixture("config.yaml")));
    home.write_file(".hermes/.env", users_env);
    home.write_file(".hermes/auth.json", slurp(hermes_fixture("auth.json")));
    ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
    fs::remove_all(home.root() / ".kavio");
    for (const char* f : {"config.yaml", ".env", "auth.json"}) {
      const fs::path first = first_backup_path(dir() / f);
      ASSERT_TRUE(fs::exists(first)) << first;
      home.write_file(first.lexically_relative(home.root()), backup);
      for (const auto& e : fs::directory_iterator(dir())) {
        if (e.path().filename().string().starts_with(first.filename().string() + ".")) fs::remove(e.path());
      }
    }

    auto r = restore_hermes_official();
    ASSERT_TRUE(r) << r.error();
    const std::string yaml = slurp(dir() / "config.yaml"), env = slurp(dir() / ".env");
    EXPECT_EQ(yaml.find("Kavio zeplon云"), std::string::npos) << yaml;
    EXPECT_EQ(yaml.find("sk-test-123"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("context_length: 128000"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("keep-me-nested"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("backend: local"), std::string::npos) << yaml;
    EXPECT_EQ(env.find("sk-test-123"), std::string::npos) << env;
    EXPECT_NE(env.find("TERMINAL_ENV=local"), std::string::npos) << env;
    EXPECT_EQ(slurp(dir() / "auth.json").find("sk-test-123"), std::string::npos);
    EXPECT_NE(r->find("config.yaml 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：model.active_profile、"
                      "model.provider、model.base_url、model.default、model.api_key"),
              std::string::npos)
        << *r;
    EXPECT_NE(r->find(".env 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：OPENAI_API_KEY、OPENAI_BASE_URL"),
              std::string::npos)
        << *r;
    yamls.push_back(keep_copy(dir() / "config.yaml", home.root() / "kept-yaml", yamls.size()));
  }
  // As Hermes reads it: the user's model block, with the writer's keys out.
  for (const auto& doc : yaml_as_json(yamls)) {
    EXPECT_EQ(doc["model"], json::parse(R"({"context_length": 128000, "options": {"provider": "keep-me-nested"}})"))
        << doc.dump();
    EXPECT_EQ(doc["toolsets"], json::parse(R"(["web", "terminal"])")) << doc.dump();
  }
}

}  // namespace
}  // namespace kavio
