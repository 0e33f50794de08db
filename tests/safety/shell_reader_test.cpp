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

std::vector<std::string> commands(const std::string& line, Dialect dialect = Dialect::Sh) {
  std::vector<std::string> out;
  flatten(read_script(line, dialect), "", out);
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
      // dash keeps the "$" of $'…' and $"…" and reads a plain quote.
      {"echo $'\\x72m' $'a\\tb' $\"c d\"", {"echo $\\x72m $a\\tb $c d"}},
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
      // Only space and tab separate words: no comment starts after a form
      // feed, and a carriage return belongs to its word.
      {"ls \f# x\tz", {"ls \f# x z"}},
      {"echo a\rb\v c", {"echo a\rb\v c"}},
      // A here-document ends at its delimiter with quotes removed and
      // nothing expanded; several are read in order; what follows is read.
      {"cat <<$E\nbody\n$E\nls", {"cat", "ls"}},
      {"cat <<$(id)\n$(id)\nls", {"cat", "ls"}},
      {"cat <<E\"O\"F\nx\nEOF\nls", {"cat", "ls"}},
      {"cat <<A <<-B\na\nA\n\tb\n\tB\nls", {"cat", "ls"}},
      {"cat <<A; ls\nA\nid", {"cat", "ls", "id"}},
      // bash joins "EO\<newline>F" and ends there; dash reads on: the
      // earlier end leaves more to judge as commands.
      {"cat <<EOF\nEO\\\nF\nls\nEOF", {"cat", "ls", "EOF"}},
      {"cat <<'EOF'\nEO\\\nF\nls\nEOF", {"cat"}},
      // bash decodes $'…' in a delimiter, dash does not: the first of both.
      {"cat <<$'E\\x41'\nEA\nls\n$E\\x41", {"cat", "ls", "$x41"}},
  };
  for (const Case& c : cases) EXPECT_EQ(commands(c.line), c.expected) << c.line;
}

TEST(ShellReader, ReadAsBashWhereBashReadsOtherwise) {
  struct Case {
    std::string line;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"echo $'\\x72m' $'a\\tb' $\"c d\"", {"echo rm a\tb c d"}},
      {"echo $'\\' #'; rm x", {"echo ' #", "rm x"}},
      {"x+=1 ls ~+ ~+/src", {"ls . ./src"}},
      {"echo $[1+$(id)]", {"echo $", ">id"}},
      {"ls 10<f {fd}>g x", {"ls x"}},
      {"coproc rm x", {"rm x"}},
      {"echo \"${x:-'}'}\"; ls", {"echo $", "ls"}},
  };
  for (const Case& c : cases) EXPECT_EQ(commands(c.line, Dialect::Bash), c.expected) << c.line;
  // The same lines as dash reads them.
  EXPECT_EQ(commands("echo $'\\' #'; rm x"), std::vector<std::string>{"echo $\\"});
  EXPECT_EQ(commands("x+=1 ls ~+ ~+/src"), std::vector<std::string>{"x+=1 ls ~+ ~+/src"});
  EXPECT_EQ(commands("ls 10<f {fd}>g x"), std::vector<std::string>{"ls 10 {fd} x"});
  EXPECT_EQ(commands("echo \"${x:-'}'}\"; ls"), (std::vector<std::string>{"echo $'}", "ls"}));
}

// Where the two grammars part the script says so, however deep the spelling
// stands; plain sh never sets the mark.
TEST(ShellReader, MarksWhereShAndBashReadDifferently) {
  const std::vector<std::string> differ = {
      "echo $'x'", "echo $\"x\"", "echo a$'x'b", "ls {a,b}", "ls x{1..3}", "ls ~+", "ls ~-", "ls ~+2/x",
      "echo $[1]", "x+=1 ls", "a=(1 2)", "cat 10<f", "cat {fd}<f", "ls &>f", "ls &>>f", "ls |& cat",
      "cat <<< x", "cat <(ls)", "tee >(cat)", "ls >&f", "[[ -f x ]]", "((x++))", "function f { ls; }",
      "select x in a; do ls; done", "coproc ls", "case a in a) ls;& b) ls;; esac",
      "case a in a) ls;;& b) ls;; esac", "echo ${x/a/b}", "echo ${x:1:2}", "echo ${x^^}", "echo ${!x}",
      "echo ${x[0]}", "echo \"${x:-'}'}\"",
      // Inside substitutions, here-documents and groups.
      "echo $(echo $'x')", "echo \"$(ls {a,b})\"", "echo `ls ~+`", "cat <<E\n$(echo $'x')\nE",
      "(ls {a,b})", "f() { cat <<< x; }",
      // A here-document bash ends at a joined line and dash does not.
      "cat <<E\nE\\\n\nls\nE",
  };
  for (const std::string& line : differ) {
    EXPECT_TRUE(read_script(line).dialects_differ) << line;
    EXPECT_TRUE(read_script(line, Dialect::Bash).dialects_differ) << line;
  }
  const std::vector<std::string> alike = {
      "ls -la 'a b' \"c d\" e\\ f", "echo \"$'x'\" '$\"y\"' \\$'z'", "ls '{a,b}' \"~+\" a~+ x{y}",
      "echo $HOME ${HOME} ~/x ${x:-y} ${#x} ${x#a} ${x%%b} \"${x#'a'}\" ${!} $((1+2))",
      "cat 2>/dev/null 0<f 1>&2 x", "cat <<'E'\n$'x'\nE", "(ls) && { ls; } || ls | wc",
      "case a in a) ls;; esac", "f() { ls; }", "echo $(ls) `ls`", "a=1 ls", "ls # $'x' {a,b}",
  };
  for (const std::string& line : alike) {
    EXPECT_FALSE(read_script(line).dialects_differ) << line;
    EXPECT_FALSE(read_script(line, Dialect::Bash).dialects_differ) << line;
  }
}

TEST(ShellReader, MarksWhatTheClassifierReads) {
  Script s = read_script("echo $HOME/*.txt {a,b} '*' x* [ab] [ && ls | wc");
  ASSERT_EQ(s.commands.size(), 3u);
  const auto& w = s.commands[0].words;
  EXPECT_TRUE(w[1].home && w[1].glob);
  EXPECT_FALSE(w[2].brace);  // dash keeps it as written
  EXPECT_TRUE(s.dialects_differ);
  EXPECT_TRUE(read_script("echo {a,b}", Dialect::Bash).commands[0].words[1].brace);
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

TEST(ShellReader, AGroupPipedOnFeedsThePipeWithEveryCommandInIt) {
  for (const std::string line : {"{ echo a; echo b; } | sh", "(echo a; echo b) | sh",
                                 "while read x; do echo a; echo b; done < f | sh", "if x; then echo a; else echo b; fi | sh"}) {
    const Script s = read_script(line);
    ASSERT_GE(s.commands.size(), 3u) << line;
    const Command& last = s.commands.back();
    for (std::size_t k = 0; k + 1 < s.commands.size(); ++k) {
      EXPECT_EQ(s.commands[k].pipeline, last.pipeline) << line << " #" << k;
      EXPECT_LT(s.commands[k].stage, last.stage) << line << " #" << k;
    }
  }
  // A group fed by a pipe: every command in it reads the pipe.
  const Script fed = read_script("a | if x; then b; c; fi; d");
  ASSERT_EQ(fed.commands.size(), 5u);
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(fed.commands[k].pipeline, fed.commands[0].pipeline) << k;
    EXPECT_EQ(fed.commands[k].stage, 1u) << k;
  }
  EXPECT_NE(fed.commands[4].pipeline, fed.commands[0].pipeline);
  // Without the pipe each stays a pipeline of its own.
  const Script apart = read_script("{ echo a; echo b; }; sh");
  EXPECT_NE(apart.commands[0].pipeline, apart.commands[2].pipeline);
}

TEST(ShellReader, BraceExpansionAsBashMakesIt) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::string unknown(1, kUnknown);
  const std::vector<Case> cases = {
      {"a{b,c}d", {"abd", "acd"}},
      {"{a,b}{c,d}", {"ac", "ad", "bc", "bd"}},
      {"{a,{b,c}}x", {"ax", "bx", "cx"}},
      {"/{etc,usr}", {"/etc", "/usr"}},
      {"{,}", {"", ""}},
      {"{x}", {"{x}"}},
      {"{}", {"{}"}},
      {"{a,b", {"{a,b"}},
      {"{a,b}c{", {"ac{", "bc{"}},
      {"x{1..3}", {"x" + unknown}},
  };
  for (const Case& c : cases) {
    const auto got = brace_expansions(c.text, 256);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.words) << c.text;
  }
  std::string many;
  for (int i = 0; i < 9; ++i) many += "{a,b}";
  EXPECT_FALSE(brace_expansions(many, 256));  // 512 words
  EXPECT_TRUE(brace_expansions(many, 512));
  std::string nested(40, '{');
  nested += "a,b" + std::string(40, '}');
  EXPECT_FALSE(brace_expansions(nested, 256));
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

  std::string words;
  for (std::size_t i = 0; i < kMaxWords + 10; ++i) words += "a ";
  EXPECT_TRUE(read_script(words).too_long);
  EXPECT_FALSE(read_script("a b c").too_long);
}

}  // namespace
}  // namespace kavio::shell
