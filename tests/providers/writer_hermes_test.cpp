#include "providers/writers/hermes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "providers/config_write.hpp"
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

// YAML files as PyYAML reads them, turned into JSON; one run of Python for
// all of them, since starting it is the slow part.
std::vector<json> yaml_as_json(const std::vector<fs::path>& files) {
  Command cmd("python3", {"-c",
                          "import json,sys,yaml\n"
                          "for f in sys.argv[1:]:\n"
                          "    print(json.dumps(yaml.safe_load(open(f, encoding='utf-8'))))"});
  for (const auto& f : files) cmd.arg(f.string());
  auto out = run_captured(std::move(cmd));
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  std::vector<json> docs;
  if (!out || out->exit_code != 0) return std::vector<json>(files.size());
  std::size_t start = 0;
  while (start < out->out.size()) {
    auto nl = out->out.find('\n', start);
    auto parsed = parse_json_strict(out->out.substr(start, nl - start));
    EXPECT_TRUE(parsed);
    docs.push_back(parsed ? *parsed : json());
    start = nl + 1;
  }
  docs.resize(files.size());
  return docs;
}

json yaml_as_json(const fs::path& file) { return yaml_as_json(std::vector<fs::path>{file})[0]; }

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
      {"owned keys dropped, user's key kept", "model:\n  default: old\n  api_key: old\n  mine: 7\n", block + "  mine: 7\n"},
      {"nested value of a dropped key goes with it", "model:\n  provider:\n    name: x\n  keep: 1\nz: 0\n",
       block + "  keep: 1\nz: 0\n"},
      {"comment in first column ends the block", "model:\n  default: a\n# note\n  stray: 1\n",
       block + "# note\n  stray: 1\n"},
      {"carriage returns and no final line feed", "a: 1\r\nmodel: x\r\nb: 2", "a: 1\n" + block + "b: 2\n"},
  };
  std::vector<fs::path> written;
  for (const auto& c : cases) {
    fs::remove_all(dir());
    if (c.before) home.write_file(".hermes/config.yaml", *c.before);
    ASSERT_TRUE(write_hermes_config(hermes_preset(), "k1", "m1")) << c.name;
    EXPECT_EQ(slurp(dir() / "config.yaml"), c.after) << c.name;
    if (c.after.find("stray") == std::string::npos)
      written.push_back(keep_copy(dir() / "config.yaml", home.root() / "out", written.size()));
  }
  for (const auto& doc : yaml_as_json(written)) EXPECT_EQ(doc["model"]["default"], "m1") << doc.dump();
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

// Files the writer created hold only its own entries: the restore takes them
// out, even when a later switch backed up the writer's own file as the "first"
// backup.
TEST_F(HermesWriter, RestoreRemovesWhatTheWriterCreated) {
  home.write_file(".hermes/config.yaml", "terminal:\n  backend: local\n");
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-one", "m1"));
  // config.yaml had a backup; .env and auth.json were created by the writer.
  set_wall_clock([] { return std::int64_t{1767225700} * 1000; });
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-two", "m2"));
  set_wall_clock({});
  EXPECT_FALSE(fs::exists(dir() / ".env.cfg.kavio-bak")) << "the writer's own file is never the first backup";
  // A first backup left empty by an older version's interrupted copy is no original either.
  home.write_file(".hermes/auth.json.kavio-bak", "");

  ASSERT_TRUE(restore_hermes_official());
  EXPECT_EQ(slurp(dir() / "config.yaml"), "terminal:\n  backend: local\n");
  EXPECT_FALSE(fs::exists(dir() / ".env"));
  auto auth = parse_json_strict(slurp(dir() / "auth.json"));
  ASSERT_TRUE(auth);
  EXPECT_EQ(*auth, json::parse(R"({"credential_pool": {}, "providers": {}, "version": 1})"));
}

TEST_F(HermesWriter, RestoreKeepsTheUsersOwnValues) {
  // Only the writer's model block goes; a model block of the user's own and
  // .env lines that are not the writer's stay.
  home.write_file(".hermes/config.yaml", "model:\n  default: mine\n");
  home.write_file(".hermes/.env", "OPENAI_API_KEY=users-own\nOPENAI_BASE_URL=https://api.example-llm.com/v1\n");
  ASSERT_TRUE(restore_hermes_official());
  EXPECT_EQ(slurp(dir() / "config.yaml"), "model:\n  default: mine\n");
  EXPECT_EQ(slurp(dir() / ".env"), "OPENAI_API_KEY=users-own\nOPENAI_BASE_URL=https://api.example-llm.com/v1\n");

  // Writer's block with a user's extra key: the key and "model:" stay.
  fs::remove_all(dir());
  home.write_file(".hermes/config.yaml", "model:\n  mine: 1\n");
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-x", "m"));
  fs::remove(dir() / "config.yaml.kavio-bak");
  ASSERT_TRUE(restore_hermes_official());
  EXPECT_EQ(slurp(dir() / "config.yaml"), "model:\n  mine: 1\n");
}

TEST_F(HermesWriter, RestoreReportsWhatItCouldNotPutBack) {
  install_fixtures();
  ASSERT_TRUE(write_hermes_config(hermes_preset(), "sk-test-123", "example-pro"));
  // Something in the way of the copy: a folder where config.yaml was.
  fs::remove(dir() / "config.yaml");
  fs::create_directories(dir() / "config.yaml" / "x");
  auto r = restore_hermes_official();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("config.yaml"), std::string::npos);
  EXPECT_EQ(r.error().find("sk-test-123"), std::string::npos);
  // The other files were still put back.
  EXPECT_EQ(slurp(dir() / ".env"), slurp(hermes_fixture("env")));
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

}  // namespace
}  // namespace kavio
