// Reading command lines as sh does: the commands found, in order, each as its
// words with quoting undone (nested ones after a ">"), and the marks the
// classifier reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "safety/shell_reader.hpp"

namespace kavio::shell {
namespace {

// Every command as "word word …", depth first; unknown values as "$", the
// commands of substitutions and here-documents prefixed by ">".
void flatten(const Script& s, const std::string& prefix, std::vector<std::string>& out) {
  for (const Command& c : s.commands) {
    std::string words;
    for (const Word& w : c.words) {
      std::string t = w.text;
      for (char& ch : t) {
        if (ch == kUnknown) ch = '$';
      }
      words += (words.empty() ? "" : " ") + t;
    }
    out.push_back(prefix + (c.header ? "header:" : "") + (c.function.empty() ? "" : "in " + c.function + ":") + words);
    for (const Word& w : c.words) {
      for (const Script& inner : w.inner) flatten(inner, prefix + ">", out);
    }
    for (const Redirect& r : c.redirects) {
      for (const Script& inner : r.target.inner) flatten(inner, prefix + ">", out);
      for (const Script& inner : r.heredoc_inner) flatten(inner, prefix + ">", out);
    }
  }
}

std::vector<std::string> commands(const std::string& line) {
  std::vector<std::string> out;
  flatten(read_script(line), "", out);
  return out;
}

TEST(ShellReader, FindsEveryCommandAsTheShellWouldRunIt) {
  struct Case {
    std::string line;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ls -la", {"ls -la"}},
      {"a; b && c || d | e & f", {"a", "b", "c", "d", "e", "f"}},
      {"s'u'do \"r\"m \\-rf", {"sudo rm -rf"}},
      {"echo $'\\x72m' $'a\\tb'", {"echo rm a\tb"}},
      {"echo $(date) `id` $((1+2)) ${X:-$(whoami)}", {"echo $ $ $ $", ">date", ">id", ">1+2", ">X:-$", ">>whoami"}},
      {"cat <(curl x) > >(sh)", {"cat $", ">curl x", ">sh"}},
      {"echo \"$(echo \")\"; rm -rf ~)\"", {"echo $", ">echo )", ">rm -rf ~"}},
      {"echo hi # rm -rf ~\nls", {"echo hi", "ls"}},
      {"a \\\n b", {"a b"}},
      {"f() { g | f & }; f", {"in f:g", "in f:f", "f"}},
      {"function f { rm x; }", {"in f:rm x"}},
      {"for x in $(ls); do echo $x; done", {"header:for x in $", ">ls", "echo $"}},
      {"if a; then b; else c; fi", {"a", "b", "c"}},
      {"case $x in a) rm -rf ~;; esac", {"header:case $ in a", "rm -rf ~"}},
      {"(cd / && rm *)", {"cd /", "rm *"}},
      {"cat <<EOF\n$(id)\nEOF\nls", {"cat", ">id", "ls"}},
      {"cat <<'EOF'\n$(id)\nEOF", {"cat"}},
      {"X=1 Y=$(id) env", {"env"}},
      {"echo ~ ~/x ~root/y a~b \"~\"", {"echo ~ ~/x ~/y a~b ~"}},
      {"echo $HOME ${HOME}/x \"$HOME\" $HOMEX", {"echo ~ ~/x ~ $"}},
  };
  for (const Case& c : cases) EXPECT_EQ(commands(c.line), c.expected) << c.line;
}

TEST(ShellReader, MarksWhatTheClassifierReads) {
  Script s = read_script("echo $HOME/*.txt {a,b} '*' x* [ab] [ && ls | wc");
  ASSERT_EQ(s.commands.size(), 3u);
  const auto& w = s.commands[0].words;
  EXPECT_TRUE(w[1].home && w[1].glob);
  EXPECT_TRUE(w[2].brace);
  EXPECT_FALSE(w[3].glob);  // quoted
  EXPECT_TRUE(w[4].glob);
  EXPECT_TRUE(w[5].glob);
  EXPECT_FALSE(w[6].glob);  // "[" alone is the test command
  EXPECT_EQ(s.commands[2].pipeline, s.commands[1].pipeline);
  EXPECT_EQ(s.commands[2].stage, 1u);
  EXPECT_EQ(s.separators, 2u);

  const Script h = read_script("sh <<-END\n\trm -rf ~\n\tEND\n");
  ASSERT_EQ(h.commands.size(), 1u);
  ASSERT_EQ(h.commands[0].redirects.size(), 1u);
  EXPECT_EQ(h.commands[0].redirects[0].heredoc, "\trm -rf ~\n");
  EXPECT_TRUE(h.complete);

  EXPECT_FALSE(read_script("echo 'open").complete);
  EXPECT_FALSE(read_script("echo $(open").complete);
  EXPECT_FALSE(read_script("cat <<EOF\nno end").complete);
}

TEST(ShellReader, DeepNestingIsCutShortNotFollowed) {
  std::string deep = "echo ";
  for (int i = 0; i < 400; ++i) deep += "$(";
  deep += "x";
  for (int i = 0; i < 400; ++i) deep += ")";
  EXPECT_TRUE(read_script(deep).too_deep);
  std::string quotes;
  for (int i = 0; i < 20000; ++i) quotes += "\"$(";
  const Script s = read_script(quotes);  // must not exhaust the stack
  EXPECT_FALSE(s.complete);
}

}  // namespace
}  // namespace kavio::shell
