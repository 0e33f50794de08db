/*
 * Checks how switching a provider edits the settings of Claude Code and Codex in a temporary home,
 * and how going back to official undoes it. A test usually writes the user's file, calls
 * write_claude_settings or write_codex_config with a preset, key and optional model, compares
 * bytes, modes and backups, and then restores. Codex output is also read by Python's TOML reader
 * and by Codex itself, so validity does not rest on this program's own parser. The fixture
 * replaces the wall clock for the length of each test, since backups are named by time. Refusals
 * are checked for their message and for leaving the disk untouched.
 */
#include "providers/writers/claude_codex.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "platform/process.hpp"
#include "providers/config_write.hpp"
#include "providers/text_escape.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using testkit::file_mode;
using testkit::slurp;

// Reads from the source tree, not the temporary home, so the fixtures are never the files being
// edited.
std::string codex_fixture(const std::string& name) {
  return slurp(fs::path(KAVIO_SOURCE_DIR) / "tests/providers/fixtures/codex_writer" / name);
}

// A provider on the "responses" wire, where the key goes inside config.toml. Its codex_model
// differs from its model, so a test can tell which was used: Codex files get the "-codex" name and
// Claude settings the plain one.
ProviderPreset cloud_preset() {
  ProviderPreset p;
  p.id = "zeplon";
  p.name = "zeplon云（Kavio 内置）";
  p.openai_base = "https://api.cloud.test/v1";
  p.anthropic_base = "https://api.cloud.test";
  p.model = "deepseek-v4-flash";
  p.small_model = "deepseek-v4-flash";
  p.codex_model = "deepseek-v4-flash-codex";
  p.codex_wire_api = "responses";
  return p;
}

// A provider on the "chat" wire, where config.toml names OPENAI_API_KEY and the key itself goes to
// auth.json. It has no codex_model, so Codex gets the plain model.
ProviderPreset chat_preset() {
  ProviderPreset p;
  p.id = "deepseek";
  p.name = "DeepSeek 官方";
  p.openai_base = "https://api.deepseek.test/v1";
  p.anthropic_base = "https://api.deepseek.test/anthropic";
  p.model = "deepseek-v4-flash";
  p.small_model = "deepseek-v4-flash";
  p.codex_wire_api = "chat";
  return p;
}

// The documents as Python's own TOML (or YAML) reader sees them, as JSON, or
// its complaint; one interpreter for all of them.
std::vector<std::expected<json, std::string>> read_documents(const std::vector<fs::path>& files,
                                                             bool yaml = false) {
  // With -c, sys.argv[0] is "-c" itself, so the format word is argv[1] and the files start at
  // argv[2]. Each file yields one line, {"ok": ...} or {"error": ...}, which keeps a failing file
  // from shifting the answers of the others. default=str lets dates, which JSON lacks, through as
  // text.
  Command c("python3", {"-c",
                        "import json,sys\n"
                        "for name in sys.argv[2:]:\n"
                        "  try:\n"
                        "    f=open(name,'rb')\n"
                        "    if sys.argv[1]=='yaml':\n"
                        "      import yaml; d=yaml.safe_load(f)\n"
                        "    else:\n"
                        "      # Codex allows a leading byte order mark; this reader does not.\n"
                        "      import tomllib; d=tomllib.loads(f.read().decode('utf-8-sig'))\n"
                        "    print(json.dumps({'ok': d}, default=str))\n"
                        "  except Exception as e:\n"
                        "    print(json.dumps({'error': repr(e)}))\n",
                        yaml ? "yaml" : "toml"});
  for (const auto& f : files) c.arg(f.string());
  std::vector<std::expected<json, std::string>> out;
  auto r = run_captured(c, std::chrono::seconds(60));
  std::vector<std::string> lines;
  if (r && r->exit_code == 0) {
    size_t start = 0;
    // A line counts once its line break is there; text after the last break is ignored.
    for (size_t nl; (nl = r->out.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(r->out.substr(start, nl - start));
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // If the run failed there are no lines at all, and each file gets the error output or the
    // reason the run could not be made. The result therefore has one entry per file, in order, as
    // callers that index it need.
    if (i >= lines.size()) {
      out.push_back(std::unexpected(r ? r->err : r.error()));
      continue;
    }
    auto line = parse_json_strict(lines[i]);
    // Looks for "error" in the wrapper and not in the document, so a user's key of that name is
    // not taken for a failure.
    if (!line) out.push_back(std::unexpected(line.error()));
    else if (line->contains("error")) out.push_back(std::unexpected((*line)["error"].get<std::string>()));
    else out.push_back((*line)["ok"]);
  }
  return out;
}

// Despite the name, reads YAML when asked to. Taking front() relies on read_documents giving an
// entry even when Python could not run.
std::expected<json, std::string> read_toml(const fs::path& file, bool yaml = false) {
  return read_documents({file}, yaml).front();
}

// The prefix is the first backup's name plus a dot, so the first backup itself is not counted.
// Directory order is unspecified, hence the sort.
std::vector<std::string> timestamped_backups(const fs::path& file) {
  std::vector<std::string> names;
  std::string prefix = first_backup_path(file).filename().string() + ".";
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    auto n = e.path().filename().string();
    if (n.starts_with(prefix)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the paths of the three files being edited and the stepping clock. The files do not exist
// until a test or a writer makes them.
class ClaudeCodexWriter : public testkit::HomeTest {
 protected:
  ClaudeCodexWriter() {
    // Each reading moves on by 1000, so two switches made within the same real second still get
    // different backup times and the counts of backups are exact.
    set_wall_clock([this] { return clock_++ * 1000; });
  }
  // The installed clock captures this object, so it has to be taken out before the object is gone;
  // a later reading would otherwise use a dead fixture.
  ~ClaudeCodexWriter() override { set_wall_clock({}); }

  fs::path settings() const { return home.root() / ".claude" / "settings.json"; }
  fs::path config() const { return home.root() / ".codex" / "config.toml"; }
  fs::path auth() const { return home.root() / ".codex" / "auth.json"; }

  std::int64_t clock_ = 1767225600;
};

// ---------------------------------------------------------------- Claude Code

TEST_F(ClaudeCodexWriter, ClaudeKeepsTheUsersSettingsAndOrder) {
  const std::string original =
      "{\n  \"permissions\": {\"allow\": [\"Bash(ls:*)\"]},\n"
      "  \"env\": {\"MY_VAR\": \"1\", \"ANTHROPIC_MODEL\": \"old\"},\n  \"theme\": \"dark\"\n}\n";
  home.write_file(".claude/settings.json", original);
  auto preset = cloud_preset();
  // The spaces and tab around the address must not reach the file: the expected text has the bare
  // address.
  preset.anthropic_base = "  https://api.cloud.test \t";
  ASSERT_TRUE(write_claude_settings(preset, "sk-cloud", "  ")) << "blank model: the preset's";

  // Edited in place: the user's lines keep their bytes, the variables join
  // the user's one-line env object in its own layout.
  const std::string written =
      "{\n  \"permissions\": {\"allow\": [\"Bash(ls:*)\"]},\n"
      "  \"env\": {\"MY_VAR\": \"1\", \"ANTHROPIC_MODEL\": \"deepseek-v4-flash\", "
      "\"ANTHROPIC_BASE_URL\": \"https://api.cloud.test\", \"ANTHROPIC_AUTH_TOKEN\": \"sk-cloud\", "
      "\"ANTHROPIC_SMALL_FAST_MODEL\": \"deepseek-v4-flash\", \"API_TIMEOUT_MS\": \"600000\"},\n"
      "  \"theme\": \"dark\"\n}\n";
  EXPECT_EQ(slurp(settings()), written);
  EXPECT_EQ(slurp(first_backup_path(settings())), original);
  EXPECT_TRUE(parse_json_strict(slurp(settings())));

  ASSERT_TRUE(write_claude_settings(chat_preset(), "sk-2", "deepseek-v4-pro"));
  // Each of the two switches made its own timestamped copy, while the first backup still holds the
  // user's text and not the output of the first switch.
  EXPECT_EQ(timestamped_backups(settings()).size(), 2u);
  EXPECT_EQ(slurp(first_backup_path(settings())), original);

  // The user's file, untouched since: byte for byte, the user's own model included.
  ASSERT_TRUE(restore_claude_official());
  EXPECT_EQ(slurp(settings()), original);
}

// Covers both ways the key can land in the file: one created by the writer and one the user
// already had with wider access.
TEST_F(ClaudeCodexWriter, ClaudeFileModes) {
  ASSERT_TRUE(write_claude_settings(cloud_preset(), "sk", std::nullopt));
  EXPECT_EQ(file_mode(settings()), 0600u) << "a new settings file holds the key";

  // An existing file that receives the key is narrowed to its owner, never widened.
  for (unsigned before : {0644u, 0640u, 0600u}) {
    home.write_file(".claude/settings.json", "{}");
    ::chmod(settings().c_str(), before);
    ASSERT_TRUE(write_claude_settings(cloud_preset(), "sk", std::nullopt));
    EXPECT_EQ(file_mode(settings()), 0600u) << std::oct << before;
  }
}

// Each row changes a fresh cloud preset, tries one write and compares the full message. An address
// shown in a message is trimmed and escaped: the ftp one loses its final line break, and its quote
// and backslash appear with a backslash in front, so the message stays on one line.
TEST_F(ClaudeCodexWriter, ClaudeRefusals) {
  struct Case {
    std::string what;
    std::optional<std::string> existing;
    // Edits the preset for one row; it does nothing where the fault lies in the key or in the
    // existing file.
    std::function<void(ProviderPreset&)> change;
    std::string key;
    std::string error;
    bool backed_up;
  } cases[] = {
      {"no Anthropic address", std::nullopt, [](ProviderPreset& p) {
         p.name = "本地大模型（Ollama）";
         p.anthropic_base.reset();
       },
       "sk", "本地大模型（Ollama） 不支持 Claude Code 接入", false},
      {"address not http", std::nullopt, [](ProviderPreset& p) { p.anthropic_base = "ftp://a\"b\\c\n"; },
       "sk", "zeplon云（Kavio 内置） 的接入地址非法（\"ftp://a\\\"b\\\\c\"）", false},
      {"blank key", std::nullopt, [](ProviderPreset&) {}, " \t", "API Key 不能为空", false},
      {"key with a line break", std::nullopt, [](ProviderPreset&) {}, "sk\nEVIL=1",
       "API Key含换行、控制字符或无效编码，已拒绝写入", false},
      {"address with a line break", std::nullopt,
       [](ProviderPreset& p) { p.anthropic_base = "https://a.test/\r\nx"; }, "sk",
       "接入地址含换行、控制字符或无效编码，已拒绝写入", false},
      {"env not an object", R"({"env": "x"})", [](ProviderPreset&) {}, "sk",
       "settings.json 的 env 不是对象", false},
      {"top level not an object", "[1, 2]", [](ProviderPreset&) {}, "sk",
       "settings.json 顶层不是对象", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The checks on whether the folder or a backup exists would otherwise see what an earlier row
    // left.
    fs::remove_all(home.root() / ".claude");
    if (c.existing) home.write_file(".claude/settings.json", *c.existing);
    auto preset = cloud_preset();
    c.change(preset);
    auto r = write_claude_settings(preset, c.key, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(fs::exists(first_backup_path(settings())), c.backed_up);
    // With a file present its bytes must be unchanged. Without one, even the .claude folder must
    // not appear, so the checks have to come before the folder is made.
    if (c.existing) EXPECT_EQ(slurp(settings()), *c.existing) << "nothing written";
    else EXPECT_FALSE(fs::exists(home.root() / ".claude")) << "nothing touched";
  }
}

TEST_F(ClaudeCodexWriter, ClaudeLeavesUnparseableSettingsAlone) {
  // A trailing comma: the user's permissions and hooks are still in there.
  const std::string users = "{\n  \"permissions\": {\"allow\": [\"Bash(ls)\"]},\n  \"hooks\": {},\n}\n";
  home.write_file(".claude/settings.json", users);
  auto r = write_claude_settings(cloud_preset(), "sk-new", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "settings.json 不是有效的 JSON，未改动它：请先修好 " + settings().string() +
                          " 再切换（第 3 行第 14 列：Claude Code 不接受末尾多余的逗号）");
  // The code is worked out from the message text, so rewording the message can change what the
  // caller is told.
  EXPECT_EQ(classify_action_error(r.error()).code, "damaged_config");
  EXPECT_EQ(slurp(settings()), users);
  EXPECT_FALSE(fs::exists(first_backup_path(settings()))) << "nothing backed up either";
}

// ---------------------------------------------------------------- Codex

TEST_F(ClaudeCodexWriter, CodexFreshFilesFollowTheTemplate) {
  // First half: the responses wire in an empty home. The model is the preset's codex_model because
  // none was passed, and the key sits in the provider's table.
  ASSERT_TRUE(write_codex_config(cloud_preset(), "sk-cloud", std::nullopt));
  EXPECT_EQ(slurp(config()),
            "model = \"deepseek-v4-flash-codex\"\n"
            "model_provider = \"zeplon\"\n"
            "disable_response_storage = true\n"
            "\n"
            "[model_providers.zeplon]\n"
            "name = \"zeplon云（Kavio 内置）\"\n"
            "base_url = \"https://api.cloud.test/v1\"\n"
            "experimental_bearer_token = \"sk-cloud\"\n"
            "wire_api = \"responses\"\n"
            "requires_openai_auth = false\n"
            "http_headers = { \"x-openai-actor-authorization\" = \"kavio\" }\n");
  EXPECT_EQ(file_mode(config()), 0600u) << "the key is inline";
  EXPECT_FALSE(fs::exists(auth())) << "the responses wire leaves auth.json alone";
  EXPECT_TRUE(read_toml(config()));

  // Both folders go, so that the chat half starts without anything the first switch left in either
  // of them.
  fs::remove_all(home.root() / ".codex");
  fs::remove_all(home.root() / ".kavio");
  home.write_file(".codex/auth.json", "{\"tokens\": {\"id\": 1}, \"OPENAI_API_KEY\": \"old\"}");
  ::chmod(auth().c_str(), 0644);
  // A blank model counts as none given; with no codex_model in this preset the plain model is
  // written.
  ASSERT_TRUE(write_codex_config(chat_preset(), "sk-chat", "  "));
  EXPECT_EQ(slurp(config()),
            "model = \"deepseek-v4-flash\"\n"
            "model_provider = \"deepseek\"\n"
            "\n"
            "[model_providers.deepseek]\n"
            "name = \"DeepSeek 官方\"\n"
            "base_url = \"https://api.deepseek.test/v1\"\n"
            "env_key = \"OPENAI_API_KEY\"\n"
            "wire_api = \"chat\"\n");
  // The one value is replaced inside the existing text. The tokens and the spacing around them
  // stay as they were.
  EXPECT_EQ(slurp(auth()), "{\"tokens\": {\"id\": 1}, \"OPENAI_API_KEY\": \"sk-chat\"}");
  EXPECT_EQ(file_mode(auth()), 0600u) << "an existing auth.json that receives the key is narrowed";

  // With auth.json gone the writer has to create it, and the new file must be private from the
  // start too.
  fs::remove(auth());
  ASSERT_TRUE(write_codex_config(chat_preset(), "sk-chat", std::nullopt));
  EXPECT_EQ(file_mode(auth()), 0600u);
}

TEST_F(ClaudeCodexWriter, CodexKeepsEverythingOfTheUsersOwn) {
  const std::string original = codex_fixture("user_config.toml");
  home.write_file(".codex/config.toml", original);
  ASSERT_TRUE(write_codex_config(cloud_preset(), "sk-cloud", std::nullopt));
  // Compares the whole text, so a lost comment or a moved line of the user's shows up here; the
  // parsed checks below then confirm that the expected text means what it should.
  EXPECT_EQ(slurp(config()), codex_fixture("expected_cloud.toml"));
  EXPECT_EQ(slurp(first_backup_path(config())), original);

  auto doc = read_toml(config());
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)["model"], "deepseek-v4-flash-codex");
  EXPECT_EQ((*doc)["model_provider"], "zeplon");
  EXPECT_EQ((*doc)["approval_policy"], "on-request");
  // The string contains what looks like a table header and a model line. An editor working line by
  // line without tracking strings would cut or change it.
  EXPECT_EQ((*doc)["notes"], "[profiles.not_a_table]\nmodel = \"inside a string\"\n");
  EXPECT_EQ((*doc)["model_providers"]["zeplon"]["experimental_bearer_token"], "sk-cloud");
  EXPECT_EQ((*doc)["model_providers"].size(), 1u) << "the user's old entry for the id is replaced";
  EXPECT_EQ((*doc)["mcp_servers"]["search"]["env"]["API_TOKEN"], "t-1");
  EXPECT_EQ((*doc)["projects"]["/home/me/work"]["trust_level"], "trusted");
  // Replacing the top-level model must not touch a key of the same name inside a table.
  EXPECT_EQ((*doc)["profiles"]["fast"]["model"], "o4-mini");

  // Switching to a chat provider and back: a timestamped backup every time,
  // the first backup still the user's file, and the same text as before.
  ASSERT_TRUE(write_codex_config(chat_preset(), "sk-chat", std::nullopt));
  auto chat_doc = read_toml(config());
  ASSERT_TRUE(chat_doc) << chat_doc.error();
  EXPECT_FALSE(chat_doc->contains("disable_response_storage")) << "set by the first switch, not by this one";
  EXPECT_EQ((*chat_doc)["model_providers"]["zeplon"]["name"], "my own zeplon entry")
      << "the user's own entry for the id is back once this system no longer needs the id";
  EXPECT_EQ((*chat_doc)["model_providers"]["deepseek"]["env_key"], "OPENAI_API_KEY");
  EXPECT_EQ((*chat_doc)["mcp_servers"]["fs"]["command"], "npx");

  ASSERT_TRUE(write_codex_config(cloud_preset(), "sk-cloud", std::nullopt));
  EXPECT_EQ(slurp(config()), codex_fixture("expected_cloud.toml"));
  // Cloud, chat and cloud again make three switches and three timestamped copies, and the text
  // after the third equals the text after the first.
  EXPECT_EQ(timestamped_backups(config()).size(), 3u);
  EXPECT_EQ(slurp(first_backup_path(config())), original);
}

// Two switches on different wires come before the restore, so going back has to undo both files
// past the intermediate state, including the key the chat wire put into auth.json.
TEST_F(ClaudeCodexWriter, CodexRestoreGivesBackTheOriginalBytes) {
  const std::string original = codex_fixture("user_config.toml");
  const std::string original_auth = codex_fixture("user_auth.json");
  home.write_file(".codex/config.toml", original);
  home.write_file(".codex/auth.json", original_auth);
  ASSERT_TRUE(write_codex_config(chat_preset(), "sk-chat", std::nullopt));
  ASSERT_TRUE(write_codex_config(cloud_preset(), "sk-cloud", std::nullopt));
  ASSERT_TRUE(restore_codex_official());
  EXPECT_EQ(slurp(config()), original);
  EXPECT_EQ(slurp(auth()), original_auth);
  EXPECT_TRUE(fs::exists(first_backup_path(config()))) << "the first backup stays";
}

TEST_F(ClaudeCodexWriter, CodexRestoreWithoutBackupKeepsWhatTheUserAddedSince) {
  // No config.toml before the first switch: the restore takes out this
  // system's lines and keeps what the user (or `codex mcp add`) put in since.
  ASSERT_TRUE(write_codex_config(cloud_preset(), "sk-cloud", std::nullopt));
  const std::string added = "[mcp_servers.docs]\ncommand = \"docs-mcp\"\n";
  {
    std::string text = slurp(config());
    // The sandbox_mode line goes in front because a TOML key belongs to the last header above it:
    // placed at the end, it would become part of the provider's table. The server table can safely
    // follow, as it brings its own header.
    home.write_file(".codex/config.toml", "sandbox_mode = \"read-only\"\n" + text + "\n" + added);
  }
  ASSERT_TRUE(write_codex_config(chat_preset(), "sk-chat", std::nullopt));
  EXPECT_FALSE(fs::exists(first_backup_path(config())))
      << "a file this system wrote never becomes the first backup";
  EXPECT_TRUE(fs::exists(no_original_marker_path(config()))) << "there was none of the user's";
  EXPECT_EQ(timestamped_backups(config()).size(), 1u) << "but it is backed up";
  ASSERT_TRUE(restore_codex_official());
  auto kept = read_toml(config());
  ASSERT_TRUE(kept) << kept.error() << "\n" << slurp(config());
  // Comparing the whole document means that any leftover of either switch, even an empty
  // model_providers table, fails the test.
  EXPECT_EQ(*kept, json::parse(R"({"sandbox_mode": "read-only", "mcp_servers": {"docs": {"command": "docs-mcp"}}})"))
      << slurp(config());
  EXPECT_FALSE(fs::exists(auth())) << "the auth.json the chat wire made is gone with its key";

  // Nothing of the user's left: the file goes.
  fs::remove_all(home.root() / ".codex");
  ASSERT_TRUE(write_codex_config(cloud_preset(), "sk-cloud", std::nullopt));
  // No user lines were added this time, so taking out this system's values leaves nothing and the
  // file itself is removed.
  ASSERT_TRUE(restore_codex_official());
  EXPECT_FALSE(fs::exists(config()));
}

// A config.toml (or, for the chat wire, an auth.json) that Codex itself would
// refuse to start with is left as it is: nothing written, nothing backed up.
TEST_F(ClaudeCodexWriter, CodexFilesItCannotReadAreRefused) {
  // One row for each way of being unreadable. The config and auth texts are put in place, a switch
  // is tried with the preset, and the message must begin with the name of the refused file and
  // contain the error text. Positions count from 1: in "this is not toml" the parser stops at
  // "is", column 6, and the repeated model key is on the fifth line.
  struct Case {
    std::string what;
    std::string config;  // empty: none
    std::string auth;    // empty: none
    const ProviderPreset preset;
    fs::path refused;
    std::string error;
  } cases[] = {
      {"not TOML", "# mine\nmodel = \"o3\"\nthis is not toml\n", "", cloud_preset(), config(),
       "不是有效的 TOML，未改动它：请先修好 " + config().string() + " 再切换（第 3 行第 6 列）"},
      {"a key given twice (here this system's head repeated by hand)",
       "# managed by Kavio —— old\nmodel = \"a\"\nmodel_provider = \"zeplon\"\n\nmodel = \"dup\"\n", "",
       cloud_preset(), config(), "（第 5 行"},
      {"an auth.json Codex cannot read", "model = \"o3\" # mine\n", "{\"OPENAI_API_KEY\": \"sk-old\",}",
       chat_preset(), auth(), "不是有效的 JSON，未改动它"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / ".codex");
    if (!c.config.empty()) home.write_file(".codex/config.toml", c.config);
    if (!c.auth.empty()) home.write_file(".codex/auth.json", c.auth);
    auto r = write_codex_config(c.preset, "sk-new", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.refused.filename().string() + " ")) << r.error();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(classify_action_error(r.error()).code, "damaged_config") << r.error();
    EXPECT_EQ(slurp(config()), c.config) << "config.toml is not written before auth.json is known to be readable";
    if (!c.auth.empty()) EXPECT_EQ(slurp(auth()), c.auth);
    // Backups are made beside the file, so counting the folder's entries is enough to notice one:
    // 1 with config.toml alone, 2 with auth.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.root() / ".codex"), fs::directory_iterator()),
              c.auth.empty() ? 1 : 2)
        << "no backup";
  }

  // A link to such a file, or to nothing: refused, nothing written anywhere.
  fs::remove_all(home.root() / ".codex");
  // The broken file is reached through a link, as with a dotfiles folder. The refusal must leave
  // the target's text alone.
  const fs::path target = home.write_file("dotfiles/codex.toml", "[broken\n");
  fs::create_directories(home.root() / ".codex");
  fs::create_symlink(target, config());
  EXPECT_EQ(classify_action_error(write_codex_config(cloud_preset(), "sk", std::nullopt).error()).code,
            "damaged_config");
  EXPECT_EQ(slurp(target), "[broken\n");
  // Now the link points to nothing. This must not be treated as a missing config.toml: writing
  // through it would create the target, and replacing it would lose the user's link, which the two
  // checks below rule out.
  fs::remove(target);
  EXPECT_EQ(classify_action_error(write_codex_config(cloud_preset(), "sk", std::nullopt).error()).code,
            "damaged_config");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(config()));

  // The restore of a file this system switched and the user broke since is
  // refused (which of its values are still this system's cannot be read);
  // once the user mended it, the restore takes this system's values out.
  fs::remove_all(home.root() / ".codex");
  ASSERT_TRUE(write_codex_config(cloud_preset(), "sk", std::nullopt));
  // One appended line makes the switched file invalid TOML while this system's values are still in
  // it.
  const std::string broken = slurp(config()) + "oops\n";
  home.write_file(".codex/config.toml", broken);
  auto restored = restore_codex_official();
  ASSERT_FALSE(restored);
  EXPECT_EQ(classify_action_error(restored.error()).code, "damaged_config") << restored.error();
  EXPECT_EQ(slurp(config()), broken);
  // The mended file keeps just the model value that the switch wrote. It still matches, so the
  // restore removes that line and leaves the user's own.
  home.write_file(".codex/config.toml", "mine = 1\nmodel = \"deepseek-v4-flash-codex\"\n");
  ASSERT_TRUE(restore_codex_official());
  EXPECT_EQ(slurp(config()), "mine = 1\n");
}

// Without a switch before it, a restore succeeds and changes nothing; an OPENAI_API_KEY member
// alone does not make auth.json this system's.
TEST_F(ClaudeCodexWriter, CodexRestoreLeavesTheUsersOwnFilesAlone) {
  home.write_file(".codex/config.toml", "model = \"o3\"\n");
  home.write_file(".codex/auth.json", "{\"OPENAI_API_KEY\":\"\"}");
  ASSERT_TRUE(restore_codex_official());
  EXPECT_EQ(slurp(config()), "model = \"o3\"\n");
  EXPECT_EQ(slurp(auth()), "{\"OPENAI_API_KEY\":\"\"}");
}

// The starting file has the header comment and provider table of the model routes. A switch must
// replace them entirely, including the token, instead of keeping them as if they were the user's.
TEST_F(ClaudeCodexWriter, CodexTakesOverTheRoutesFile) {
  home.write_file(".codex/config.toml",
                  "# managed by Kavio (Codex 模型路由 · 直连)\n"
                  "model = \"deepseek-v4-flash-codex\"\n"
                  "model_provider = \"kavio_deepseek\"\n"
                  "\n"
                  "[model_providers.kavio_deepseek]\n"
                  "name = \"Kavio · DeepSeek\"\n"
                  "base_url = \"https://api.cloud.test/v1\"\n"
                  "wire_api = \"responses\"\n"
                  "requires_openai_auth = false\n"
                  "experimental_bearer_token = \"sk-device\"\n");
  ASSERT_TRUE(write_codex_config(chat_preset(), "sk-chat", std::nullopt));
  std::string text = slurp(config());
  // Searches the text and not the parsed document, because a leftover comment would be invisible
  // to a TOML reader.
  EXPECT_EQ(text.find("kavio_deepseek"), std::string::npos);
  EXPECT_EQ(text.find("sk-device"), std::string::npos);
  EXPECT_EQ(text.find("模型路由"), std::string::npos);
  EXPECT_TRUE(read_toml(config()));
}

// Each row is valid TOML in a form that is easy to damage by editing. A table begun with dotted
// keys or written inline may not be opened again under a header, so an old zeplon entry in those
// forms has to go before the new table is added. The multi-line rows hold closing quotes run
// together and a [z] that is text.
TEST_F(ClaudeCodexWriter, CodexOutputStaysValidForUnusualFiles) {
  struct Case {
    std::string what, user;
    std::vector<std::string> kept;  // texts of the user's that must survive
  } cases[] = {
      {"provider entries given as dotted keys",
       "model_providers.zeplon.name = \"mine\"\nmodel_providers.other.name = \"o\"\n",
       {"model_providers.other.name = \"o\""}},
      {"provider entries given as inline tables",
       "[model_providers]\nzeplon = { name = \"x\" }\nthird = { name = \"t\" }\n",
       {"[model_providers]\n", "third = { name = \"t\" }\n"}},
      {"line ends with CR LF, no final line break, a BOM",
       "\xEF\xBB\xBF# mine\r\napproval_policy = \"never\"\r\n[mcp_servers.a]\r\ncommand = \"a\"",
       {"approval_policy = \"never\"\r\n", "[mcp_servers.a]\r\ncommand = \"a\""}},
      {"quotes at the end of multi-line strings, comments after headers, indented headers",
       "x = \"\"\"a\"\"\"\"\ny = '''\n[z]'''\n  [mcp_servers.b]   # mine\n  command = 'b'\n"
       "[[profiles_list]]\nn = 1\n",
       {"x = \"\"\"a\"\"\"\"", "  [mcp_servers.b]   # mine", "[[profiles_list]]"}},
      {"only comments", "# nothing here yet\n", {"# nothing here yet"}},
  };
  std::vector<fs::path> outputs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    fs::remove_all(home.root() / ".codex");
    home.write_file(".codex/config.toml", cases[i].user);
    ASSERT_TRUE(write_codex_config(cloud_preset(), "sk", std::nullopt)) << cases[i].what;
    std::string text = slurp(config());
    for (const auto& k : cases[i].kept) EXPECT_NE(text.find(k), std::string::npos) << cases[i].what << ": " << k;
    ASSERT_TRUE(write_codex_config(cloud_preset(), "sk", std::nullopt));
    // The writer has to recognise its own values in these layouts too; otherwise a repeated switch
    // would add them a second time.
    EXPECT_EQ(slurp(config()), text) << "a second switch changes nothing: " << cases[i].what;
    // Copies the result out of .codex, which the next pass deletes, so that one Python run can
    // read all the outputs after the loop.
    outputs.push_back(home.write_file(fmt::format("out{}.toml", i), text));
  }
  auto docs = read_documents(outputs);
  // Cases, outputs and documents share the same index, which holds because each pass adds exactly
  // one output or ends the test.
  for (size_t i = 0; i < outputs.size(); ++i) {
    auto& doc = docs[i];
    ASSERT_TRUE(doc) << cases[i].what << "\n" << doc.error() << slurp(outputs[i]);
    EXPECT_EQ((*doc)["model_provider"], "zeplon");
    EXPECT_EQ((*doc)["model_providers"]["zeplon"]["experimental_bearer_token"], "sk");
  }
}

// First half: awkward but allowed characters, which must come back from the reader unchanged. The
// id needs a quoted key because of its space, its bracket and its Chinese letters, and the # in
// the name must not start a comment. Second half: values with line breaks or control characters,
// which are refused instead of escaped.
TEST_F(ClaudeCodexWriter, CodexValuesCannotBreakOutOfTheirStrings) {
  auto preset = cloud_preset();
  preset.id = "custom-中文 x]";
  preset.name = "My \"fast\" \\ provider # not a comment";
  preset.openai_base = "https://h.test/v1?q=\"a\"";
  ASSERT_TRUE(write_codex_config(preset, "sk-\"\\'", "model\"x"));
  auto doc = read_toml(config());
  ASSERT_TRUE(doc) << doc.error() << slurp(config());
  EXPECT_EQ((*doc)["model"], "model\"x");
  EXPECT_EQ((*doc)["model_provider"], preset.id);
  const auto& entry = (*doc)["model_providers"][preset.id];
  EXPECT_EQ(entry["name"], preset.name);
  EXPECT_EQ(entry["base_url"], preset.openai_base);
  EXPECT_EQ(entry["experimental_bearer_token"], "sk-\"\\'");
  // The bracket in the id could have ended the header early and produced another table; a single
  // entry shows that it did not.
  EXPECT_EQ((*doc)["model_providers"].size(), 1u);

  // A second switch recognises the quoted id as its own.
  ASSERT_TRUE(write_codex_config(chat_preset(), "sk", std::nullopt));
  doc = read_toml(config());
  ASSERT_TRUE(doc) << doc.error();
  // The count is still 1, so the entry with the quoted id was removed when the deepseek one was
  // added.
  EXPECT_EQ((*doc)["model_providers"].size(), 1u);

  const std::string before = slurp(config());
  struct Case {
    std::function<void(ProviderPreset&)> change;
    std::string key;
    std::optional<std::string> model;
    std::string error;
  } cases[] = {
      {[](ProviderPreset& p) { p.name = "x\"\n[evil]\nk = 1"; }, "sk", std::nullopt,
       "服务商名称含换行、控制字符或无效编码，已拒绝写入"},
      {[](ProviderPreset& p) { p.openai_base = "https://a.test\n"; }, "sk", std::nullopt,
       "接入地址含换行、控制字符或无效编码，已拒绝写入"},
      {[](ProviderPreset&) {}, "sk\x01", std::nullopt, "API Key含换行、控制字符或无效编码，已拒绝写入"},
      {[](ProviderPreset&) {}, "sk", "m\r", "模型名含换行、控制字符或无效编码，已拒绝写入"},
      {[](ProviderPreset& p) { p.id = "a\nb"; }, "sk", std::nullopt,
       "服务商 id含换行、控制字符或无效编码，已拒绝写入"},
      {[](ProviderPreset&) {}, " ", std::nullopt, "API Key 不能为空"},
  };
  for (const auto& c : cases) {
    auto p = cloud_preset();
    c.change(p);
    auto r = write_codex_config(p, c.key, c.model);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(slurp(config()), before);
  }
}

// Codex itself reads what the writer wrote, and the user's file after
// `official`: the commented fixture, and a file using what Codex reads beyond
// TOML 1.0 (an \\e escape, an inline table over several lines, a trailing
// comma in it), with a byte order mark.
TEST_F(ClaudeCodexWriter, CodexItselfAcceptsTheWrittenFile) {
  const fs::path codex = fs::path(KAVIO_SOURCE_DIR) / "tests/node_modules/.bin/codex";
  ASSERT_TRUE(fs::exists(codex)) << "run scripts/setup.sh to install the test packages";
  // Asks Codex for its MCP servers, which makes it load the whole config.toml first. CODEX_HOME
  // points it at the test's folder, so it does not read the developer's own settings. Returns
  // sorted names, or an empty list after a failed check.
  auto servers = [&]() -> std::vector<std::string> {
    Command c(codex.string(), {"mcp", "list", "--json"});
    c.set_env("CODEX_HOME", (home.root() / ".codex").string());
    auto r = run_captured(c, std::chrono::seconds(60));
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    EXPECT_EQ(r->exit_code, 0) << r->err;
    auto listed = parse_json_strict(r->out);
    EXPECT_TRUE(listed) << r->out;
    std::vector<std::string> names;
    if (listed) {
      for (const auto& s : *listed) names.push_back(s["name"]);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case {
    std::string original;
    std::vector<std::string> servers;
  } cases[] = {
      {codex_fixture("user_config.toml"), {"fs", "search"}},
      {"\xEF\xBB\xBF# colours\nprompt = \"\\e[1m\"\n[mcp_servers.tty]\ncommand = \"tty-mcp\"\n"
       "env = {\n  TERM = \"xterm\", # mine\n}\n",
       {"tty"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.root() / ".codex");
    home.write_file(".codex/config.toml", c.original);
    ASSERT_TRUE(write_codex_config(cloud_preset(), "sk-cloud", std::nullopt));
    // Asked once after the switch and again after the restore: the user's servers must be visible
    // to Codex in both states, and the restored text must match the original down to its byte
    // order mark.
    EXPECT_EQ(servers(), c.servers) << slurp(config());
    ASSERT_TRUE(restore_codex_official());
    EXPECT_EQ(slurp(config()), c.original);
    EXPECT_EQ(servers(), c.servers);
  }
}

TEST_F(ClaudeCodexWriter, EscapedValuesReadBackUnchanged) {
  std::string nasty = "quote\" backslash\\ ''' \"\"\" 中文 ";
  // Adds the 32 control characters from 0x00 to 0x1f, and 0x7f follows. The zero byte is an
  // ordinary character in a std::string, so the text does not end there.
  for (int c = 0; c < 0x20; ++c) nasty += static_cast<char>(c);
  nasty += '\x7f';
  // Uses the escaping in three places: a value, a table header and a key. Unquoted, x.y] would
  // mean a table y inside x, with the bracket closing the header too soon.
  auto toml = home.write_file("v.toml", "a = " + toml_basic_string(nasty) + "\n[" +
                                            toml_key("x.y]") + "]\n" + toml_key("plain-key_1") +
                                            " = 1\n");
  auto doc = read_toml(toml);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)["a"], nasty);
  EXPECT_EQ((*doc)["x.y]"]["plain-key_1"], 1);
  // A key made of letters, digits, dashes and underscores stays bare, so ordinary files are not
  // filled with needless quotes.
  EXPECT_EQ(toml_key("plain-key_1"), "plain-key_1");

  auto yaml = home.write_file("v.yaml", "a: " + yaml_double_quoted(nasty) + "\n");
  doc = read_toml(yaml, true);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)["a"], nasty);

  EXPECT_EQ(quote_for_message("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
  // A tab, a line break, 0x7f and bytes that are not valid UTF-8 are refused, while spaces and
  // Chinese text pass. The two functions are checked on the same values so that they cannot drift
  // apart.
  struct Case {
    std::string value;
    bool refused;
  } cases[] = {{"sk-abc", false}, {"中文 名称", false}, {"tab\there", true},
               {"line\n", true},  {"\x7f", true},      {"\xff\xfe", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(has_control_chars(c.value), c.refused) << c.value;
    EXPECT_EQ(!refuse_control_chars("值", c.value), c.refused) << c.value;
  }
}

TEST_F(ClaudeCodexWriter, FoldersAndFilesThatCannotBeWritten) {
  // A plain file takes the folder's name, so the folder cannot be created. The message names the
  // folder, and the system's own reason follows the fixed start.
  home.write_file(".claude", "a file where the folder should be");
  auto r = write_claude_settings(cloud_preset(), "sk", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建 .claude 目录失败: ")) << r.error();

  home.write_file(".codex", "a file where the folder should be");
  r = write_codex_config(cloud_preset(), "sk", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建 .codex 目录失败: ")) << r.error();

  // A folder in a file's place stops the write before anything changes: the
  // folder keeps its mode, and the other file is not written either.
  fs::remove(home.root() / ".codex");
  fs::create_directories(config());
  // Sets the mode explicitly, so that the result does not depend on the umask and a narrowing to
  // 0600 before the failure would be noticed.
  fs::permissions(config(), fs::perms(0755), fs::perm_options::replace);
  r = write_codex_config(cloud_preset(), "sk", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写 config.toml 失败: " + config().string() + " 是一个文件夹，不是配置文件：Kavio 没有动它"))
      << r.error();
  EXPECT_EQ(testkit::file_mode(config()), 0755u);

  fs::remove(config());
  fs::create_directories(auth());
  fs::permissions(auth(), fs::perms(0755), fs::perm_options::replace);
  // The chat preset is needed here, as the responses wire does not write auth.json. The missing
  // config.toml at the end shows that auth.json is checked before config.toml is written.
  r = write_codex_config(chat_preset(), "sk", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写 auth.json 失败: ")) << r.error();
  EXPECT_EQ(testkit::file_mode(auth()), 0755u);
  EXPECT_FALSE(fs::exists(config())) << "nothing written";
}

// Works on plain text and needs no home folder. A section runs from its header to the next real
// header, and is kept when the name is mcp_servers or starts below it, double brackets included.
// The rows hold lines that merely look like headers: [profiles.z] inside a multi-line string, and
// ["x"], inside an array spread over several lines. Taking either for a header would cut a
// server's table short.
TEST(ExtractMcpServerSections, KeepsOnlyTheServerTables) {
  struct Case {
    std::string what, text, expected;
  } cases[] = {
      {"servers kept, other tables dropped",
       "model = \"x\"\n[mcp_servers.fs]\ncommand = \"npx\"\n\n[profiles.x]\nmodel = \"y\"\n"
       "[[mcp_servers.y.tools]]\nname = \"t\"\n[mcp_servers]\n",
       "[mcp_servers.fs]\ncommand = \"npx\"\n\n[[mcp_servers.y.tools]]\nname = \"t\"\n[mcp_servers]\n"},
      {"a header inside a multi-line string is text",
       "[profiles.x]\nnote = '''\n[mcp_servers.fake]\n'''\n[mcp_servers.real]\nk = \"\"\"\n[profiles.z]\n\"\"\"\n",
       "[mcp_servers.real]\nk = \"\"\"\n[profiles.z]\n\"\"\"\n"},
      {"nested arrays over several lines",
       "[mcp_servers.a]\nargs = [\n[\"x\"],\n[\"y\"],\n]\n[other]\n",
       "[mcp_servers.a]\nargs = [\n[\"x\"],\n[\"y\"],\n]\n"},
      {"line ends with CR stay as they were", "[mcp_servers.a]\r\nk = 1\r\n[b]\r\nc = 2\r\n",
       "[mcp_servers.a]\r\nk = 1\r\n"},
      {"nothing", "model = \"x\"\n", ""},
  };
  for (const auto& c : cases) {
    // The comparison is exact, so blank lines and CR LF endings inside a kept section must
    // survive, and text without servers gives an empty result.
    EXPECT_EQ(extract_mcp_server_sections(c.text), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kavio
