// "official" gives back the untouched file. For each tool, a table of the
// user's own files (none, empty, comments only, odd types, the user's own
// values under the members a switch sets, inline tables): switched to a
// provider (twice, with another model the second time) and back.
//  - Untouched since the switch: the user's bytes come back exactly, and no
//    file where there was none.
//  - Changed while switched: the change stays, and every value the switch set
//    holds what it held before.
// Every text a switch writes is read with an independent reader (Python's
// json and tomllib; comments and trailing commas taken out first where the
// tool accepts them) and must hold the switch's values.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/process.hpp"
#include "providers/driver_switch.hpp"
#include "providers/python_reads.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

// Documents as an independent reader sees them, as JSON, or its complaint;
// one run of Python for all of them, since starting it is the slow part.
std::vector<std::expected<json, std::string>> read_with_python(const std::vector<fs::path>& files,
                                                                const std::vector<Reader>& readers) {
  static const std::string script = std::string(kPythonStripJsonc) +
      "import json, sys\n"
      "args = sys.argv[1:]\n"
      "for kind, name in zip(args[0::2], args[1::2]):\n"
      "    try:\n"
      "        t = open(name, 'rb').read().decode('utf-8-sig')\n"
      "        if kind == 'toml':\n"
      "            import tomllib; d = tomllib.loads(t)\n"
      "        else:\n"
      "            d = json.loads(strip(t) if kind == 'jsonc' else t)\n"
      "        print(json.dumps({'ok': d}, default=str))\n"
      "    except Exception as e:\n"
      "        print(json.dumps({'error': repr(e)}))\n";
  Command c("python3", {"-c", script});
  for (std::size_t i = 0; i < files.size(); ++i) {
    c.arg(readers[i] == Reader::Toml ? "toml" : readers[i] == Reader::Jsonc ? "jsonc" : "json");
    c.arg(files[i].string());
  }
  std::vector<std::expected<json, std::string>> out;
  auto r = run_captured(c, std::chrono::seconds(120));
  std::vector<std::string> lines;
  if (r && r->exit_code == 0) {
    for (std::size_t start = 0, nl; (nl = r->out.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(r->out.substr(start, nl - start));
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i >= lines.size()) {
      out.push_back(std::unexpected(r ? "python: " + r->err : r.error()));
      continue;
    }
    auto line = json::parse(lines[i], nullptr, false);
    if (line.is_discarded() || line.contains("error")) out.push_back(std::unexpected(lines[i]));
    else out.push_back(line["ok"]);
  }
  return out;
}

struct UserFile {
  std::string rel;                  // below the home folder
  std::optional<std::string> text;  // nothing: no file
  Reader reader;
};

struct Case {
  std::string what;
  std::string target;
  std::vector<UserFile> files;
  // The user's edit while switched: `from` replaced by `to` in the first file
  // (which holds `from` as the user wrote it, since a switch keeps the user's
  // lines). Empty: the case has no edit.
  std::string from, to;
};

const std::string kClaude = ".claude/settings.json";
const std::string kCodex = ".codex/config.toml";
const std::string kQwen = ".qwen/settings.json";
const std::string kOpenCode = ".config/opencode/opencode.json";
const std::string kCrush = ".config/crush/crush.json";
const std::string kPiSettings = ".pi/agent/settings.json";
const std::string kPiModels = ".pi/agent/models.json";

std::vector<Case> cases() {
  const std::optional<std::string> none;
  return {
      // Claude Code
      {"claude: no file", "claude", {{kClaude, none, Reader::Json}}},
      {"claude: empty file", "claude", {{kClaude, "", Reader::Json}}},
      {"claude: blank file", "claude", {{kClaude, "  \n", Reader::Json}}},
      {"claude: the user's own relay and model",
       "claude",
       {{kClaude,
         R"({"env": {"ANTHROPIC_BASE_URL": "https://my.relay.example", "ANTHROPIC_MODEL": "my-model", "OTHER": "x"}, "theme": "dark"})",
         Reader::Json}},
       R"("theme": "dark")",
       R"("theme": "light", "added": [1, 2])"},
      {"claude: odd types under the switch's members",
       "claude",
       {{kClaude,
         "{\n  \"env\": {\n    \"API_TIMEOUT_MS\": 5,\n    \"ANTHROPIC_MODEL\": [\"a\", {\"b\": null}],\n"
         "    \"ANTHROPIC_AUTH_TOKEN\": {\"nested\": true},\n    \"ANTHROPIC_SMALL_FAST_MODEL\": null\n  },\n"
         "  \"hooks\": {}\n}\n",
         Reader::Json}},
       "\"hooks\": {}",
       "\"hooks\": {\"Stop\": []}"},
      {"claude: CRLF, tabs and unicode",
       "claude",
       {{kClaude, "{\r\n\t\"theme\": \"暗色\",\r\n\t\"env\": {}\r\n}\r\n", Reader::Json}},
       "\"theme\": \"暗色\"",
       "\"theme\": \"亮色\""},
      // Codex
      {"codex: no file", "codex", {{kCodex, none, Reader::Toml}}},
      {"codex: comments only", "codex", {{kCodex, "# mine\n# more\n", Reader::Toml}}},
      {"codex: an inline table of providers",
       "codex",
       {{kCodex, "model_providers = { mine = { name = \"M\", base_url = \"https://m.example/v1\" } }\n",
         Reader::Toml}},
       "name = \"M\"",
       "name = \"Mine\""},
      {"codex: the user's model, a comment naming this system, servers and projects",
       "codex",
       {{kCodex,
         "# this file is managed by Kavio? no, by me\nmodel = \"gpt-5\" # mine\nmodel_provider = \"openai\"\n"
         "approval_policy = \"on-request\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n"
         "[projects.\"/work\"]\ntrust_level = \"trusted\"\n",
         Reader::Toml}},
       "command = \"docs\"",
       "command = \"docs2\"\nargs = [\"x\"]"},
      {"codex: providers as dotted keys",
       "codex",
       {{kCodex, "model_providers.mine.name = \"M\"\nmodel_providers.mine.base_url = \"https://m.example\"\n",
         Reader::Toml}}},
      {"codex: the user's own table under the provider's id",
       "codex",
       {{kCodex,
         "[model_providers.zeplon]\nname = \"mine\"\nbase_url = \"https://mine.example/v1\"\n\n"
         "[model_providers.zeplon.http_headers]\nx = \"y\"\n",
         Reader::Toml}}},
      // Qwen Code
      {"qwen: no file", "qwen", {{kQwen, none, Reader::Jsonc}}},
      {"qwen: empty file", "qwen", {{kQwen, "", Reader::Jsonc}}},
      {"qwen: comments only", "qwen", {{kQwen, "// my settings come later\n", Reader::Jsonc}}},
      {"qwen: a model given as a text",
       "qwen",
       {{kQwen, "{\n  // mine\n  \"model\": \"qwen3-coder-plus\"\n}\n", Reader::Jsonc}}},
      {"qwen: the user's own entry for the model's id",
       "qwen",
       {{kQwen,
         "{\"modelProviders\": {\"openai\": [{\"id\": \"deepseek-v4-flash\", \"name\": \"mine\", \"envKey\": \"MY_KEY\"},"
         " {\"id\": \"other\"}]}, \"security\": {\"auth\": {\"selectedType\": \"qwen-oauth\"}}, \"env\": {\"MY_KEY\": \"k\"}}",
         Reader::Jsonc}},
       "\"id\": \"other\"",
       "\"id\": \"other\", \"name\": \"renamed\""},
      // OpenCode
      {"opencode: a provider that is not an object",
       "opencode",
       {{kOpenCode, R"({"provider":"x","model":"m"})", Reader::Jsonc}}},
      {"opencode: comments and trailing commas",
       "opencode",
       {{kOpenCode, "{\n  // my OpenCode\n  \"theme\": \"tokyonight\",\n  \"provider\": {\n    \"mine\": {},\n  },\n}\n",
         Reader::Jsonc}},
       "\"theme\": \"tokyonight\"",
       "\"theme\": \"gruvbox\""},
      // Crush
      {"crush: the user's own large and small models",
       "crush",
       {{kCrush, R"({"models": {"large": {"model": "x", "provider": "mine"}}, "providers": {"mine": {"type": "openai"}}})",
         Reader::Json}}},
      // pi: both files
      {"pi: no files", "pi", {{kPiSettings, none, Reader::Json}, {kPiModels, none, Reader::Jsonc}}},
      {"pi: the user's own provider",
       "pi",
       {{kPiSettings, "{\n  \"defaultProvider\": \"my-local\",\n  \"defaultModel\": \"my-model\",\n  \"theme\": \"light\"\n}\n",
         Reader::Json},
        {kPiModels, "{\n  // mine\n  \"providers\": {\"my-local\": {\"models\": [{\"id\": \"my-model\"}]},},\n}\n",
         Reader::Jsonc}},
       "\"theme\": \"light\"",
       "\"theme\": \"dark\""},
  };
}

class OfficialRoundTrip : public testkit::HomeTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"qwen", "pi", "crush", "opencode"}) home.write_program(tool, "echo 1.0.0");
  }

  void put(const UserFile& f) const {
    fs::remove(home.root() / f.rel);
    if (f.text) home.write_file(f.rel, *f.text);
  }

  std::optional<std::string> now(const UserFile& f) const {
    const fs::path p = home.root() / f.rel;
    if (!fs::exists(p)) return std::nullopt;
    return slurp(p);
  }

  void apply(const std::string& provider, const std::string& target, std::optional<std::string> model = {}) {
    auto r = apply_provider_to_tools(provider, "sk-round-trip", model, {target});
    ASSERT_TRUE(r) << provider << " → " << target << ": " << r.error();
  }

  // A text to read at the end: kept under the test's home, with its reader.
  struct Kept {
    std::string what;
    fs::path file;
    Reader reader;
  };
  std::vector<Kept> kept;
  void keep(const std::string& what, const std::string& text, Reader reader) {
    kept.push_back({what, home.write_file(fmt::format("read/{}", kept.size()), text), reader});
  }
  std::vector<std::expected<json, std::string>> read_kept() const {
    std::vector<fs::path> files;
    std::vector<Reader> readers;
    for (const auto& k : kept) {
      files.push_back(k.file);
      readers.push_back(k.reader);
    }
    return read_with_python(files, readers);
  }
};

TEST_F(OfficialRoundTrip, AnUntouchedFileComesBackByteForByte) {
  std::vector<std::string> models;  // the model each kept text must hold
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / ".kavio");
    for (const auto& f : c.files) put(f);
    for (const std::optional<std::string> model : {std::optional<std::string>(), std::optional<std::string>("second-model")}) {
      apply("zeplon", c.target, model);
      std::string all;
      for (const auto& f : c.files) {
        if (auto text = now(f)) {
          keep(c.what + ": " + f.rel, *text, f.reader);
          models.push_back(model.value_or("deepseek"));
        }
      }
    }
    apply("official", c.target);
    for (const auto& f : c.files) EXPECT_EQ(now(f), f.text) << f.rel;
    // A second official changes nothing.
    apply("official", c.target);
    for (const auto& f : c.files) EXPECT_EQ(now(f), f.text) << f.rel;
    if (HasFailure()) return;
  }
  // Every text a switch wrote reads with an independent reader; the files of
  // one switch hold its model between them.
  const auto docs = read_kept();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(docs[i]) << kept[i].what << " does not read: " << docs[i].error() << "\n" << slurp(kept[i].file);
  }
  std::map<std::string, bool> seen;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string switch_of = kept[i].what.substr(0, kept[i].what.find(": ")) + "/" + models[i];
    seen[switch_of] = seen[switch_of] || docs[i]->dump().find(models[i]) != std::string::npos;
  }
  for (const auto& [which, found] : seen) EXPECT_TRUE(found) << which << ": the switch's model is in none of its files";
}

TEST_F(OfficialRoundTrip, AChangeMadeWhileSwitchedStaysAndTheUsersValuesComeBack) {
  for (const Case& c : cases()) {
    if (c.from.empty()) continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / ".kavio");
    for (const auto& f : c.files) put(f);
    apply("zeplon", c.target);
    const UserFile& edited = c.files.front();
    std::string switched = *now(edited);
    const auto at = switched.find(c.from);
    ASSERT_NE(at, std::string::npos) << "the switch kept the user's line\n" << switched;
    switched.replace(at, c.from.size(), c.to);
    home.write_file(edited.rel, switched);
    apply("official", c.target);
    for (std::size_t i = 1; i < c.files.size(); ++i) EXPECT_EQ(now(c.files[i]), c.files[i].text) << c.files[i].rel;

    std::string expected_text = *edited.text;
    expected_text.replace(expected_text.find(c.from), c.from.size(), c.to);
    keep(c.what + " (expected)", expected_text, edited.reader);
    keep(c.what + " (after official)", *now(edited), edited.reader);
  }
  const auto docs = read_kept();
  for (std::size_t i = 0; i + 1 < kept.size(); i += 2) {
    ASSERT_TRUE(docs[i]) << kept[i].what << ": " << docs[i].error();
    ASSERT_TRUE(docs[i + 1]) << kept[i + 1].what << ": " << docs[i + 1].error() << "\n" << slurp(kept[i + 1].file);
    EXPECT_EQ(*docs[i + 1], *docs[i]) << kept[i + 1].what << "\n" << slurp(kept[i + 1].file);
  }
}

// Values a tool's own reader takes that no JSON library here holds as it does
// (1e400 and -1e999 are infinities to Node and Python, "\ud800" a text of
// half a surrogate pair): a file holding them is switched and given back like
// any other, byte for byte when untouched, and every text written reads with
// the tool's reader (Python's json, and JSON.parse for the Node tools) as
// holding the same values. A tool whose reader refuses them (Crush, in Go,
// has no number beyond a double) has its file refused, untouched.
TEST_F(OfficialRoundTrip, ValuesOnlyTheToolsReaderTakesAreKept) {
  struct ToolFile {
    std::string target, rel;
    // Where the switch sets a value: the user's odd value sits there too, so
    // that the way back of a changed file puts it back.
    std::string under;
    bool node;          // a Node program reads it
    bool takes_huge;    // its reader takes numbers beyond a double
  };
  const ToolFile files[] = {
      {"claude", kClaude, R"("env": {"ANTHROPIC_MODEL": V})", true, true},
      {"qwen", kQwen, R"("model": {"name": V})", true, true},
      {"opencode", kOpenCode, R"("model": V)", true, true},
      {"pi", kPiSettings, R"("defaultModel": V)", true, true},
      {"pi", kPiModels, R"("providers": {"kavio-zeplon": V})", true, true},
      {"crush", kCrush, R"("models": {"large": V})", false, false},
      {"hermes", ".hermes/auth.json", R"("credential_pool": {"custom": V})", false, true},
  };
  const std::pair<std::string, bool> values[] = {
      {"1e400", true}, {"-1e999", true}, {R"("\ud800")", false}, {R"("\udc00x")", false}};
  std::vector<std::pair<std::string, std::string>> node_pairs, python_pairs, node_mine, python_mine;
  std::vector<std::string> what_node, what_python, what_node_mine, what_python_mine;
  auto with = [](std::string text, const std::string& v) {
    for (std::size_t at; (at = text.find('V')) != std::string::npos;) text.replace(at, 1, v);
    return text;
  };
  for (const auto& f : files) {
    for (const auto& [v, huge] : values) {
      const std::string what = f.rel + " with " + v;
      SCOPED_TRACE(what);
      const std::string user =
          with("{\n  \"mine\": V,\n  \"theirs\": [V, {\"deep\": V}],\n  " + f.under + ",\n  \"theme\": \"a\"\n}\n", v);
      for (const char* dir : {".kavio", ".claude", ".qwen", ".config", ".pi", ".hermes"}) {
        fs::remove_all(home.root() / dir);
      }
      home.write_file(f.rel, user);
      if (huge && !f.takes_huge) {
        auto r = apply_provider_to_tools("zeplon", "sk-round-trip", std::nullopt, {f.target});
        ASSERT_FALSE(r) << "a file its reader refuses is refused";
        EXPECT_NE(r.error().find("不是有效的 JSON"), std::string::npos) << r.error();
        EXPECT_EQ(slurp(home.root() / f.rel), user);
        continue;
      }
      // Untouched while switched: the user's bytes come back.
      apply("zeplon", f.target);
      const std::string switched = slurp(home.root() / f.rel);
      EXPECT_NE(switched.find("\"mine\": " + v + ",\n  \"theirs\": [" + v + ", {\"deep\": " + v + "}]"),
                std::string::npos)
          << switched;
      (f.node ? node_mine : python_mine).push_back({user, switched});
      (f.node ? what_node_mine : what_python_mine).push_back(what);
      if (f.node) {
        python_mine.push_back({user, switched});
        what_python_mine.push_back(what);
      }
      apply("official", f.target);
      EXPECT_EQ(slurp(home.root() / f.rel), user);

      // Changed while switched: the change stays, and the value under the
      // switch's member is the user's again.
      apply("zeplon", f.target);
      std::string edited = slurp(home.root() / f.rel);
      ASSERT_NE(edited.find("\"theme\": \"a\""), std::string::npos) << edited;
      edited.replace(edited.find("\"theme\": \"a\""), 12, "\"theme\": \"b\"");
      home.write_file(f.rel, edited);
      apply("official", f.target);
      std::string wanted = user;
      wanted.replace(wanted.find("\"theme\": \"a\""), 12, "\"theme\": \"b\"");
      const std::string after = slurp(home.root() / f.rel);
      python_pairs.push_back({wanted, after});
      what_python.push_back(what);
      if (f.node) {
        node_pairs.push_back({wanted, after});
        what_node.push_back(what);
      }
    }
  }
  const auto check = [](const char* reader, const std::vector<std::pair<std::string, std::string>>& pairs,
                        const std::vector<std::string>& what, const std::string& member) {
    const auto verdicts = same_documents(reader, pairs, member);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(verdicts[i], "same") << reader << ": " << what[i] << "\n" << pairs[i].second;
    }
  };
  // While switched, the user's own members read as they did.
  check("python3", python_mine, what_python_mine, "mine");
  check("python3", python_mine, what_python_mine, "theirs");
  check("node", node_mine, what_node_mine, "mine");
  check("node", node_mine, what_node_mine, "theirs");
  // After the way back of a changed file, the whole document is the user's
  // with their change.
  check("python3", python_pairs, what_python, "");
  check("node", node_pairs, what_node, "");
}

}  // namespace
}  // namespace kavio
