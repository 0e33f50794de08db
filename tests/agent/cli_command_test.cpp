// The agent command lines: argument lists, display folding, the environment.
#include "agent/cli_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A std::string copy, so the tests can join it with + and search it.
const std::string kRules(HEADLESS_RULES);

TEST(AgentCommandLine, ClaudeArgumentsFreshAndResumed) {
  // The system text is given with blanks and a newline around it and expected as "be brief", so it
  // is trimmed before it is joined to the rules.
  auto fresh = claude_cli_args("hi", "m1", "  be brief \n", std::nullopt);
  EXPECT_EQ(fresh.args, (Args{"--output-format", "stream-json", "--include-partial-messages", "--verbose",
                              "--permission-mode", "bypassPermissions", "--append-system-prompt",
                              kRules + "\n\n---\n\nbe brief", "--model", "m1", "-p", "hi"}));
  // The shorter list for showing to the user: model and prompt, without the output and permission
  // flags.
  EXPECT_EQ(fresh.teach_args, (Args{"--model", "m1", "hi"}));

  // A blank model and a blank system text add nothing; the session resumes.
  auto resumed = claude_cli_args("line1\nline2", "   ", " ", "sess-1");
  EXPECT_EQ(resumed.args, (Args{"--output-format", "stream-json", "--include-partial-messages", "--verbose",
                                "--permission-mode", "bypassPermissions", "--append-system-prompt", kRules,
                                "--resume", "sess-1", "-p", "line1\nline2"}));
  // The prompt has two lines and is left out here, in line with prompt_fits_argv, which turns down
  // line breaks; args still carries it whole.
  EXPECT_EQ(resumed.teach_args, (Args{"--resume", "sess-1"}));
  // Four newlines and none at the end make five lines, so the separator that follows begins right
  // after the last word.
  EXPECT_EQ(std::count(kRules.begin(), kRules.end(), '\n'), 4);
  EXPECT_FALSE(kRules.ends_with("\n"));
}

TEST(AgentCommandLine, CodexPromptCarriesRulesOnlyOnTheFirstTurn) {
  auto first = codex_cli_args("do it", " m2 ", "sys", std::nullopt);
  // The blanks in " m2 " are kept: a model is passed on as given and dropped only when it is
  // blank. The rules, the system text and the prompt travel as one last argument, in that order.
  EXPECT_EQ(first.args, (Args{"exec", "--json", "--skip-git-repo-check", "-m", " m2 ",
                              kRules + "\n\n---\n\nsys\n\n---\n\ndo it"}));
  EXPECT_EQ(first.teach_args, (Args{"-m", " m2 ", "do it"}));

  auto no_system = codex_cli_args("do it", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(no_system.args.back(), kRules + "\n\n---\n\ndo it");

  auto resumed = codex_cli_args("again", std::nullopt, "sys", "thread-9");
  // A resumed thread gets the bare prompt. Even the system text passed in is left out.
  EXPECT_EQ(resumed.args, (Args{"exec", "resume", "thread-9", "--json", "--skip-git-repo-check", "again"}));
  EXPECT_EQ(resumed.teach_args, (Args{"again"}));
}

TEST(AgentCommandLine, QuotingAndFolding) {
  // Plain characters stay unquoted, while an empty argument needs quotes to be visible at all.
  // Inside quotes only the double quote and the backslash gain a backslash; $, backticks and
  // newlines stay as they are.
  struct Case {
    std::string arg, shown;
  } cases[] = {{"plain-arg_1./:=@+", "plain-arg_1./:=@+"},
               {"", "\"\""},
               {"two words", "\"two words\""},
               {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
               {"$HOME `x`\n", "\"$HOME `x`\n\""},
               {"中文", "\"中文\""}};
  for (const auto& c : cases) EXPECT_EQ(cli_display::shell_quote(c.arg), c.shown) << c.arg;
  EXPECT_EQ(cli_display::shell_join("/bin/claude", {"-p", "a b"}), "/bin/claude -p \"a b\"");

  // The longest argument still shown in full; one character more gets folded.
  const std::string exactly72(72, 'x');
  // 73 characters but 219 bytes in UTF-8, so the expected count of 73 shows that characters are
  // counted, not bytes.
  const std::string cjk73 = [] {
    std::string s;
    for (int i = 0; i < 73; ++i) s += "字";
    return s;
  }();
  auto e = build_command_event("/p/claude", {exactly72, cjk73}, "claude", {"-p", cjk73}, false);
  std::string first20;
  for (int i = 0; i < 20; ++i) first20 += "字";
  // Folded to the first 20 characters and the total.
  EXPECT_EQ(e["display"], "/p/claude " + exactly72 + " \"" + first20 + "…〔共 73 字，此处折叠〕\"");
  // The teach line keeps the full 73 characters, since folding applies to display only.
  EXPECT_EQ(e["teach"], "claude -p \"" + cjk73 + "\"");
  EXPECT_EQ(e["program"], "claude");
  EXPECT_EQ(e["prompt_inlined"], false);
  EXPECT_EQ(e["kind"], "command");
}

TEST(AgentCommandLine, PromptFitsArgv) {
  std::string chars200;
  for (int i = 0; i < 200; ++i) chars200 += "é";
  // 200 characters of two bytes each, 400 bytes in all, still fit: the limit is on characters and
  // includes 200.
  EXPECT_TRUE(prompt_fits_argv(chars200));
  EXPECT_FALSE(prompt_fits_argv(chars200 + "a"));
  EXPECT_FALSE(prompt_fits_argv("a\nb"));
  EXPECT_FALSE(prompt_fits_argv("a\rb"));
  EXPECT_TRUE(prompt_fits_argv(""));
}

TEST(AgentCommandLine, ProviderEnvironmentPointsAtTheCloud) {
  auto env = provider_env_for_cli("sk-device");
  // The pairs are read by index below, so a wrong count must stop the test first.
  ASSERT_EQ(env.size(), 7u);
  std::vector<std::string> names;
  for (auto& [n, v] : env) names.push_back(n);
  EXPECT_EQ(names, (Args{"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL",
                         "ANTHROPIC_SMALL_FAST_MODEL", "API_TIMEOUT_MS", "OPENAI_API_KEY", "OPENAI_BASE_URL"}));
  EXPECT_EQ(env[1].second, "sk-device");
  EXPECT_EQ(env[4].second, "600000");
  EXPECT_EQ(env[5].second, "sk-device");
  EXPECT_TRUE(env[0].second.starts_with("https://"));
  // Both tools go to the same host; the OpenAI address is the Anthropic one with "/v1" added.
  EXPECT_EQ(env[6].second, env[0].second + "/v1");
}

class AgentChildEnv : public testkit::HomeTest {};

TEST_F(AgentChildEnv, ProgramFoundInToolFoldersElseBareName) {
  // Asked before the program exists: the bare name comes back instead of an error, which leaves
  // the lookup to whoever starts it.
  EXPECT_EQ(resolve_cli_program("codex").program, "codex");
  auto path = home.write_program("codex", "exit 0");
  auto r = resolve_cli_program("codex");
  EXPECT_EQ(r.program, path.string());
  EXPECT_TRUE(r.leading_args.empty());
  // The resolved path must survive into the command that is built from it.
  EXPECT_EQ(new_command_with_args(r).program(), path.string());
}

}  // namespace
}  // namespace kavio
