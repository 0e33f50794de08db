// Codex's config.toml as one module sees it: the value reader, the head that
// driver status reads back from what the driver switch wrote, the route's
// token, and the two path rules.
#include "providers/codex_config.hpp"

#include <gtest/gtest.h>

#include "lib/home.hpp"
#include "platform/environment.hpp"
#include "providers/driver_status.hpp"
#include "providers/writers/claude_codex.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

TEST(TomlStringValue, Table) {
  struct Case {
    std::string text;  // as it follows "=" on its line
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"( "plain")", "plain"},
      {R"( "q\"uote \\ back")", "q\"uote \\ back"},
      {R"( "tab\tline\n")", "tab\tline\n"},
      {R"( "\u00e9\U0001F600")", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"( 'C:\path\n')", R"(C:\path\n)"},
      {R"( "x"   # a "comment")", "x"},
      {R"( 'x'# tight)", "x"},
      {R"( "")", ""},
      {R"( """tri"ple""")", "tri\"ple"},
      {R"( """ends in a quote"""")", "ends in a quote\""},
      {R"( '''it's''')", "it's"},
      // Not a string, or not a whole one.
      {" 42", std::nullopt},
      {" true", std::nullopt},
      {R"( ["a"])", std::nullopt},
      {R"( { k = "v" })", std::nullopt},
      {R"( "open)", std::nullopt},
      {R"( """spans lines)", std::nullopt},
      {R"( "bad \q escape")", std::nullopt},
      {R"( "\uD800")", std::nullopt},
      {R"( "x" y)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_string_value(c.text), c.value) << c.text;
}

TEST(ReadCodexHead, TopLevelStringsAsCodexReadsThem) {
  struct Case {
    std::string toml;
    std::optional<std::string> model, provider;
  };
  const Case cases[] = {
      {"model = 'gpt-5' # mine\nmodel_provider = \"p\" # theirs\n", "gpt-5", "p"},
      {"\"model\" = \"quoted key\"\n", "quoted key", std::nullopt},
      {"\xEF\xBB\xBFmodel = \"after a BOM\"\n", "after a BOM", std::nullopt},
      // Other keys that merely start the same way are not the provider.
      {"model_provider = \"x\"\nmodel_providers.y.name = \"n\"\n", std::nullopt, "x"},
      // A line of an array that starts with "[" is no table header.
      {"args = [\n  [1],\n]\nmodel = \"after the array\"\n", "after the array", std::nullopt},
      {"model = 5\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto head = read_codex_head(c.toml);
    EXPECT_EQ(head.model, c.model) << c.toml;
    EXPECT_EQ(head.model_provider, c.provider) << c.toml;
  }
}

class CodexConfigHome : public testkit::HomeTest {
 protected:
  CodexConfigHome() : saved_codex_home_(env_raw("CODEX_HOME")) { env_unset("CODEX_HOME"); }
  ~CodexConfigHome() override {
    if (saved_codex_home_) env_set("CODEX_HOME", *saved_codex_home_);
    else env_unset("CODEX_HOME");
  }

 private:
  std::optional<std::string> saved_codex_home_;
};

// Names with a quote and a backslash go out escaped and come back as they were.
TEST_F(CodexConfigHome, DriverStatusReadsBackWhatTheSwitchWrote) {
  ProviderPreset p;
  p.id = R"(my "own" \ provider)";
  p.name = "Mine";
  p.openai_base = "https://api.mine.test/v1";
  p.codex_wire_api = "responses";
  const std::string model = R"(model "x" \ 中文)";
  ASSERT_TRUE(write_codex_config(p, "sk-mine", model));
  auto s = read_driver_status();
  EXPECT_EQ(s.codex_provider, p.id);
  EXPECT_EQ(s.codex_model, model);
}

TEST(CodexRouteBearer, OnlyTheRoutesOwnTable) {
  struct Case {
    std::string toml;
    std::optional<std::string> bearer;
  };
  const Case cases[] = {
      {"[model_providers.kavio_deepseek]\nname = \"n\"\nexperimental_bearer_token = \"kavio-abc\"\n", "kavio-abc"},
      {"[model_providers.kavio_deepseek]\nname = \"n\"\n[model_providers.other]\n"
       "experimental_bearer_token = \"theirs\"\n",
       std::nullopt},
      {"experimental_bearer_token = \"top\"\n[model_providers.zeplon]\nexperimental_bearer_token = \"z\"\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_route_bearer(c.toml), c.bearer) << c.toml;
}

// What Codex reads: TOML with the additions of 1.1 it takes; anything else
// is reported by position alone.
TEST(CodexConfigSyntax, AcceptsWhatCodexReads) {
  struct Case {
    std::string what, text;
    std::optional<std::string> error;
  } cases[] = {
      {"comments and a trailing comma in an array", "# mine\nargs = [\n  \"-y\", # why\n]\n", std::nullopt},
      {"escapes of TOML 1.1", "a = \"\\e[1m \\x41\"\n", std::nullopt},
      {"an inline table over lines", "env = {\n  A = \"1\",\n}\n", std::nullopt},
      {"a byte order mark", "\xEF\xBB\xBFmodel = \"o3\"\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a bare word", "model = \"o3\"\nthis is not toml\n", "第 2 行第 6 列"},
      {"a key given twice", "[a]\nk = 1\n[a]\n", "第 3 行第 1 列"},
      {"a table left open", "[mcp_servers.x\n", "第 1 行"},
      {"an unknown escape", "a = \"\\q\"\n", "第 1 行"},
      {"a key's value left out", "experimental_bearer_token = sk-secret\n", "第 1 行"},
  };
  for (const auto& c : cases) {
    auto error = codex_config_syntax_error(c.text);
    if (!c.error) {
      EXPECT_FALSE(error) << c.what << ": " << *error;
      continue;
    }
    ASSERT_TRUE(error) << c.what;
    EXPECT_TRUE(error->starts_with(*c.error)) << c.what << ": " << *error;
    EXPECT_EQ(error->find("sk-secret"), std::string::npos);
  }
}

// One rule for every caller: CODEX_HOME when set and not empty, else .codex
// under the (test) home; under a test home, a CODEX_HOME outside it is not
// followed.
TEST_F(CodexConfigHome, OneRuleNamesCodexsFolder) {
  const fs::path in_home = home.root() / ".codex";
  struct Case {
    std::optional<std::string> codex_home;
    fs::path dir;
  };
  const fs::path outside = fs::path(home.root()).parent_path() / "not-this-test";
  const Case cases[] = {
      {std::nullopt, in_home},
      {"", in_home},
      {(home.root() / "sandbox").string(), home.root() / "sandbox"},
      {(home.root() / "a" / ".." / "ch").string(), home.root() / "a" / ".." / "ch"},
      {home.root().string(), home.root()},
      {outside.string(), in_home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codex_home.value_or("(unset)"));
    if (c.codex_home) env_set("CODEX_HOME", *c.codex_home);
    else env_unset("CODEX_HOME");
    EXPECT_EQ(codex_home_dir(), c.dir);
    EXPECT_EQ(codex_config_path(), c.dir / "config.toml");
  }
  // Outside a test home the variable is followed wherever it points.
  env_unset("KAVIO_TEST_HOME");
  env_set("CODEX_HOME", outside.string());
  EXPECT_EQ(codex_config_path(), outside / "config.toml");
  env_unset("CODEX_HOME");
  EXPECT_EQ(codex_config_path(), home_dir() / ".codex" / "config.toml");
}

// Codex's folder must be one: a file in its place (or on the way to it) is
// the user's to put right, a folder not made yet is no problem.
TEST_F(CodexConfigHome, AFileInPlaceOfCodexsFolderIsRefused) {
  const fs::path file = home.write_file("codex-file", "x");
  const fs::path folder = home.root() / "codex-folder";
  fs::create_directories(folder);
  struct Case {
    std::optional<std::string> codex_home;
    std::optional<std::string> error;
  };
  const std::string named = " 不是文件夹，Codex 用不了它：请让 CODEX_HOME 指向一个文件夹（或去掉这个变量）再试";
  const Case cases[] = {
      {folder.string(), std::nullopt},
      {(home.root() / "not-yet").string(), std::nullopt},
      {std::nullopt, std::nullopt},
      {file.string(), "CODEX_HOME 指向的 " + file.string() + named},
      {(file / "deeper").string(), "CODEX_HOME 指向的 " + (file / "deeper").string() + named},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codex_home.value_or("(unset)"));
    if (c.codex_home) env_set("CODEX_HOME", *c.codex_home);
    else env_unset("CODEX_HOME");
    auto usable = usable_codex_home_dir();
    if (!c.error) {
      ASSERT_TRUE(usable) << usable.error();
      EXPECT_EQ(*usable, codex_home_dir());
    } else {
      ASSERT_FALSE(usable);
      EXPECT_EQ(usable.error(), *c.error);
    }
  }
  env_unset("CODEX_HOME");
  home.write_file(".codex", "a file where Codex's folder goes");
  EXPECT_EQ(usable_codex_home_dir().error(),
            "创建 .codex 目录失败: " + (home.root() / ".codex").string() +
                " 不是文件夹（有个同名文件占着），Codex 用不了它：请把这个文件移开再试");
}

}  // namespace
}  // namespace kavio
