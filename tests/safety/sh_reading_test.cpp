// A line is read as the shell that runs it reads it. The lines of the first
// table really run, under sh (dash) and under bash, in a throw-away folder
// where every program they name is a probe that only notes its name and the
// words it was given: what each shell ran must be what the reader made of the
// line in that shell's grammar, and the reader must say whether the two
// grammars disagree. Lines the shells read differently never run without a
// question; the classifier tables below only hand lines to the classifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "safety/command_safety.hpp"
#include "safety/shell_reader.hpp"
#include "safety/verdict_name.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace sh_reading {

namespace fs = std::filesystem;
using shell::Dialect;
using shell::kUnknown;
using shell::Script;
using shell::Word;

constexpr char kSep = '\x1f';  // between a probe's name and its words

// A word as the program receives it: the home folder spelt out; a value known
// only when the line runs stays kUnknown, which matches any text.
std::string as_given(const Word& w, const std::string& home) {
  if (w.home && w.text.starts_with("~")) return home + w.text.substr(1);
  return w.text;
}

// The commands a reading runs, in the order a shell starts them: what a
// command's substitutions and here-documents run comes before it; a brace
// expansion gives its words.
void commands_run(const Script& s, const std::string& home, std::vector<std::string>& out) {
  for (const shell::Command& c : s.commands) {
    auto inner_of = [&](const Word& w) {
      for (const Script& inner : w.inner) commands_run(inner, home, out);
    };
    for (const Word& w : c.assignments) inner_of(w);
    for (const Word& w : c.words) inner_of(w);
    for (const shell::Redirect& r : c.redirects) {
      inner_of(r.target);
      for (const Script& inner : r.heredoc_inner) commands_run(inner, home, out);
    }
    if (c.header || c.words.empty()) continue;
    std::string record;
    auto add = [&](const std::string& word) { record += (record.empty() ? "" : std::string(1, kSep)) + word; };
    for (const Word& w : c.words) {
      if (!w.brace) {
        add(as_given(w, home));
        continue;
      }
      auto words = shell::brace_expansions(w.text, 256);
      ASSERT_TRUE(words.has_value()) << w.raw;
      for (const std::string& one : *words) add(one);
    }
    out.push_back(record);
  }
}

// Whether `text` is what `pattern` stands for, each kUnknown in it any text.
bool matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == kUnknown) {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kUnknown) ++p;
  return p == pattern.size();
}

std::vector<std::string> split_record(const std::string& record) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = record.find(kSep, from);
    fields.push_back(record.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return fields;
    from = at + 1;
  }
}

bool same_commands(const std::vector<std::string>& read, const std::vector<std::string>& ran) {
  if (read.size() != ran.size()) return false;
  for (std::size_t k = 0; k < read.size(); ++k) {
    const auto a = split_record(read[k]), b = split_record(ran[k]);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!matches(a[i], b[i])) return false;
    }
  }
  return true;
}

std::string shown(const std::vector<std::string>& records) {
  std::string out;
  for (std::string r : records) {
    for (char& c : r) {
      if (c == kSep) c = ' ';
      if (c == kUnknown) c = '*';
    }
    out += "\n    [" + r + "]";
  }
  return out.empty() ? "\n    (nothing)" : out;
}

class ShReading : public testkit::HomeTest {
 protected:
  ShReading() {
    fs::create_directories(probes_);
    fs::create_directories(scratch_);
  }

  // Puts a probe under every program name a reading of `line` holds.
  void add_probes(const std::vector<std::string>& records) {
    for (const std::string& r : records) {
      const std::string name = split_record(r)[0];
      if (name.empty() || name.find('/') != std::string::npos || name.find(kUnknown) != std::string::npos) continue;
      const fs::path file = probes_ / name;
      if (fs::exists(file)) continue;
      std::ofstream(file) << "#!/bin/sh\n"
                             "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; "
                             "printf '\\n'; } >> \"$PROBE_LOG\"\n";
      fs::permissions(file, fs::perms::owner_all);
    }
  }

  // What `shell` started when it ran `line` in the scratch folder.
  std::vector<std::string> ran_by(const std::string& shell, const std::string& line) {
    const fs::path log = home.root() / "probe.log";
    fs::remove(log);
    for (const auto& entry : fs::directory_iterator(scratch_)) fs::remove_all(entry.path());
    Command cmd(shell, {"-c", line + "\nwait"});
    cmd.cwd(scratch_)
        .set_env("PATH", probes_.string() + ":/usr/bin:/bin")
        .set_env("PROBE_LOG", log.string())
        .remove_env("OLDPWD")
        .remove_env("BASH_ENV")
        .remove_env("ENV")
        .remove_env("CDPATH");
    auto done = run_captured(std::move(cmd), std::chrono::seconds(20));
    EXPECT_TRUE(done.has_value()) << line;
    std::vector<std::string> records;
    std::ifstream in(log);
    for (std::string r; std::getline(in, r);) records.push_back(r);
    return records;
  }

  fs::path probes_ = home.root() / "probes";
  fs::path scratch_ = home.root() / "scratch";
};

struct Alike {
  std::string line;
  bool differ;       // what the reader must say of the two grammars
  // false: the bash reading only stands in for what bash works out itself
  // (a folder, a sequence, a test, arithmetic), so bash is not asked.
  bool bash = true;
};

TEST_F(ShReading, EachShellRunsWhatTheReaderReadInItsGrammar) {
  const std::vector<Alike> cases = {
      // Plain sh: quotes, backslashes, comments, here-documents, groups.
      {R"sh(probe a 'b c' "d e" f\ g 'it''s' "a\"b" '\' #x)sh", false},
      {R"sh(probe "$HOME" ~/x '~' a~b -- -x; probe2 "$(probe3 in)" "`probe4 b`")sh", false},
      {"probe <<EOF\n$(probe2 body)\nEOF\nprobe3 after", false},
      {R"sh(probe a && probe2 b; (probe3 c); { probe4 d; })sh", false},
      {R"sh(probe ${x:-{}; probe RAN; probe })sh", false},  // a bare "{" does not nest
      {R"sh(probe "${x:-"}"}" "${x#'}'}" b)sh", false},
      {R"sh(probe 1>f 2>&1 x)sh", false},
      // bash decodes $'…' and $"…"; dash keeps the "$" and ends the quote
      // where the next one stands.
      {R"sh(probe . -printf $'\' -exec probe2 RAN {} + #')sh", true},
      {R"sh(probe $'a\tb' $"c d" $'\x41')sh", true},
      {R"sh(probe "$'x'" '$"y"')sh", false},
      // Double quotes around "${…}": dash takes a single quote in a default
      // value as a plain character, bash as a quote.
      {R"sh(probe "${x:-'}" ; probe RAN ; probe "'}")sh", true},
      {R"sh(probe "${x:-'$(probe2 inner)'}")sh", true},
      // Brace expansion, "~+", "$[…]", "NAME+=": bash's alone.
      {R"sh(probe {a,b} {c,d}e)sh", true},
      {R"sh(probe x{1..2})sh", true, false},
      {R"sh(probe ~+ ~+/src)sh", true, false},
      {R"sh(probe $[1+1])sh", true},
      {R"sh(x+=1 probe a)sh", true},
      // Descriptors: dash takes one digit and no "{name}".
      {R"sh(probe . -printf 10</dev/null -fprint y)sh", true},
      {R"sh(probe {fd}>f x)sh", true},
      // "&>" sends the command before it into the background to dash.
      {R"sh(probe hi &>f)sh", true},
      {R"sh(probe hi &>>f)sh", true},
      // bash's keywords are programs to dash.
      {R"sh(coproc probe a)sh", true},
      {R"sh([[ a > f ]])sh", true, false},
      {R"sh(((probe a)))sh", true, false},
  };
  const std::string home_path = env_raw("HOME").value_or("");
  for (const Alike& c : cases) {
    for (Dialect d : {Dialect::Sh, Dialect::Bash}) {
      if (d == Dialect::Bash && !c.bash) continue;
      const Script s = shell::read_script(c.line, d);
      EXPECT_EQ(s.dialects_differ, c.differ) << c.line;
      std::vector<std::string> read;
      commands_run(s, home_path, read);
      add_probes(read);
      const std::string shell = d == Dialect::Sh ? "sh" : "bash";
      const std::vector<std::string> ran = ran_by(shell, c.line);
      EXPECT_TRUE(same_commands(read, ran)) << c.line << "\n  read as " << shell << ":" << shown(read)
                                            << "\n  " << shell << " ran:" << shown(ran);
    }
  }
}

// What dash refuses outright runs nothing there; the reader still marks it.
TEST_F(ShReading, WhatDashRefusesRunsNothingAndIsMarked) {
  const std::vector<std::string> lines = {
      "probe <<< hi",
      "probe a |& probe b",
      "case a in a) probe A;& b) probe B;; esac",
      "case a in a) probe A;;& b) probe B;; esac",
      "probe <(probe2 x)",
      "probe >(probe2 x)",
      "function f { probe a; }; f",
      "select x in a; do probe $x; done",
      "a=(1 2); probe $a",
      "probe x >&f",
      "probe \"${x/a/b}\"",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(shell::read_script(line).dialects_differ) << line;
    EXPECT_TRUE(shell::read_script(line, Dialect::Bash).dialects_differ) << line;
    std::vector<std::string> read;
    commands_run(shell::read_script(line, Dialect::Bash), "", read);
    add_probes(read);
    add_probes({"probe", "probe2"});
    EXPECT_TRUE(ran_by("sh", line).empty()) << line;
  }
}

class ShReadingClassifier : public testkit::HomeTest {
  testkit::ScopedEnv cdpath_{"CDPATH", std::nullopt};
};

using namespace verdicts;

TEST_F(ShReadingClassifier, ALineTheShellsReadDifferentlyAsks) {
  expect_all(CommandSite::Chat, {
      // dash runs "-exec echo RAN {} +" here; bash reads one quoted word.
      {R"sh(find . -maxdepth 0 -printf $'\' -exec echo RAN {} + #')sh", Y},
      {R"sh(find . -printf 10<notes.txt -fprint out.txt)sh", Y},
      {R"sh(find . -printf {fd}<notes.txt -name x)sh", Y},
      {R"sh(ls $'-la')sh", Y},
      {R"sh(grep $'a\tb' notes.txt)sh", Y},
      {R"sh(ls $"src")sh", Y},
      {R"sh(ls {src,docs})sh", Y},
      {R"sh(ls x{1..3})sh", Y},
      {R"sh(ls ~+)sh", Y},
      {R"sh(ls ~-/src)sh", Y},
      {R"sh(ls $[1+1])sh", Y},
      {R"sh(cat <<< hello)sh", Y},
      {R"sh(cat 10<notes.txt)sh", Y},
      {R"sh(x+=1 ls)sh", Y},
      {R"sh([[ -f notes.txt ]])sh", Y},
      {R"sh(((1)))sh", Y},
      {R"sh(coproc ls)sh", Y},
      {R"sh(ls &>out.txt)sh", Y},
      {R"sh(cat <(ls))sh", Y},
      {R"sh(echo "${x/a/b}")sh", Y},
      // The same inside a substitution or a shell's text.
      {R"sh(echo "$(ls $'x')")sh", Y},
      {R"sh(sh -c "ls \$'x'")sh", Y},
  });
}

TEST_F(ShReadingClassifier, PlainShStaysReadOnly) {
  expect_all(CommandSite::Chat, {
      {R"sh(ls -la)sh", R},
      {R"sh(cat 'a b.txt' "c d.txt" e\ f.txt)sh", R},
      {R"sh(grep -n "foo bar" src/x.cpp)sh", R},
      {R"sh(ls "$HOME" ${HOME}/src ~/src)sh", R},
      {R"sh(find . -name '*.txt' -printf '%p\n')sh", R},
      {R"sh(ls '$x' "\$y" '{a,b}' "~+")sh", R},
      {R"sh(cat < notes.txt)sh", R},
      {R"sh(git log --format='%h %s' -5)sh", R},
      {R"sh(ls -- -x # a comment)sh", R},
  });
}

// Either reading is judged: what only dash runs and what only bash runs are
// found alike, at the install site too.
TEST_F(ShReadingClassifier, BothReadingsAreJudged) {
  for (CommandSite site : {CommandSite::Chat, CommandSite::Install}) {
    expect_all(site, {
        {R"sh(echo $'\' ; find ~ -delete #')sh", D},
        {R"sh(echo "${x:-'}" ; find ~ -delete ; echo "'}")sh", D},
        {R"sh(echo ${x:-{}; find ~ -delete; echo })sh", D},
        {R"sh(echo "${x:-'$(find ~ -delete)'}")sh", D},
        {R"sh($'\x66ind' ~ -delete)sh", D},
        {R"sh(sh -c "echo \$'\' ; find ~ -delete #'")sh", D},
    });
  }
}

}  // namespace sh_reading
}  // namespace
}  // namespace kavio
