// A project's .npmrc read as npm reads it, each spelling checked against
// npm's own readers on this machine: the ini reader npm ships (run by node)
// and npm itself ("npm config get git" with the project as its folder and
// the test home's files as the user's and the global ones). npm is only
// asked for its settings; the program a setting names is never there to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "safety/npmrc_reading.hpp"
#include "safety/project_config.hpp"
#include "safety/sandbox_needs.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NpmrcReading : public testkit::HomeTest {
 protected:
  // Each text as npm's bundled ini reader parses it (one node for all): the
  // top-level settings as [key, String(value), value is a boolean]; sections
  // (objects of the reader's own, with no prototype) left out.
  std::vector<json> ini_readings(const std::vector<fs::path>& files) {
    Command c("node", {"-e",
                       "const fs = require('fs'), path = require('path');\n"
                       "let npm = null;\n"
                       "for (const p of (process.env.PATH || '').split(':')) {\n"
                       "  try {\n"
                       "    let d = path.dirname(fs.realpathSync(path.join(p || '.', 'npm')));\n"
                       "    while (d !== '/' && !fs.existsSync(path.join(d, 'node_modules', 'ini'))) d = path.dirname(d);\n"
                       "    if (d !== '/') { npm = d; break; }\n"
                       "  } catch {}\n"
                       "}\n"
                       "const ini = require(path.join(npm, 'node_modules', 'ini'));\n"
                       "for (const f of process.argv.slice(1)) {\n"
                       "  const out = [];\n"
                       "  for (const [k, v] of Object.entries(ini.parse(fs.readFileSync(f, 'utf8')))) {\n"
                       "    if (v !== null && typeof v === 'object' && Object.getPrototypeOf(v) === null) continue;\n"
                       "    out.push([k, String(v), typeof v === 'boolean']);\n"
                       "  }\n"
                       "  console.log(JSON.stringify(out));\n"
                       "}\n"});
    for (const fs::path& f : files) c.arg(f.string());
    auto r = run_captured(std::move(c), 60s);
    std::vector<json> out;
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    if (!r) return out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r->out.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto line = parse_json(std::string_view(r->out).substr(start, nl - start));
      EXPECT_TRUE(line.has_value());
      out.push_back(line ? *line : json::array());
    }
    EXPECT_EQ(out.size(), files.size());
    out.resize(files.size(), json::array());
    return out;
  }

  // What npm itself takes git to be in each project (a folder with a
  // package.json): "git" when the project sets nothing. A few npms at a time.
  std::vector<std::string> npm_config_git(const std::vector<fs::path>& projects) {
    auto ask = [&](const fs::path& project) -> std::expected<Captured, std::string> {
      Command c("npm", {"config", "get", "git", "--userconfig=" + (home.root() / "user-npmrc").string(),
                        "--globalconfig=" + (home.root() / "global-npmrc").string()});
      c.cwd(project).set_env("npm_config_update_notifier", "false").remove_env("NOPE_X");
      c.set_env("npm_config_cache", (home.root() / "npm-cache").string());
      return run_captured(std::move(c), 60s);
    };
    std::vector<std::string> out;
    constexpr std::size_t kAtOnce = 4;
    for (std::size_t from = 0; from < projects.size(); from += kAtOnce) {
      std::vector<std::future<std::expected<Captured, std::string>>> running;
      for (std::size_t i = from; i < std::min(projects.size(), from + kAtOnce); ++i) {
        running.push_back(std::async(std::launch::async, ask, projects[i]));
      }
      for (auto& f : running) {
        const auto r = f.get();
        EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
        std::string said = r ? r->out : "";
        while (!said.empty() && said.back() == '\n') said.pop_back();
        out.push_back(said);
      }
    }
    return out;
  }
};

// The repository's .npmrc sets git in each spelling npm reads as git, and in
// a few that npm reads as something else (the controls). Each time the card
// for "npm view git+file://… version" names what npm reads, whatever else it
// says.
TEST_F(NpmrcReading, EverySpellingOfGitNpmReadsIsNamedOnTheCard) {
  enum class Card { Named, Unconfirmed, None };
  struct Case {
    std::string text;
    std::string npm_git;  // what npm takes git to be ("git": the project sets none)
    Card card;
    std::string setting;  // as the card names it
  };
  const std::string named_git = "git=./prog";
  const std::vector<Case> cases = {
      {"git=./prog\n", "./prog", Card::Named, named_git},
      {"registry=https://r.example/\r\ngit = ./prog\r\n", "./prog", Card::Named, named_git},
      // A carriage return alone ends a line.
      {"registry=https://r.example/\rgit=./prog\n", "./prog", Card::Named, named_git},
      {"fund=false\r\rgit=./prog", "./prog", Card::Named, named_git},
      // A quoted key: JSON in double quotes, what single quotes hold as JSON or as it stands.
      {"\"\\u0067it\"=./prog\n", "./prog", Card::Named, named_git},
      {"'\"git\"'=./prog\n", "./prog", Card::Named, named_git},
      {"'git'=./prog\n", "./prog", Card::Named, named_git},
      {"' \"\\u0067it\" '=./prog\n", "./prog", Card::Named, named_git},
      {"'[\"git\"]'=./prog\n", "./prog", Card::Named, named_git},  // an array's text is its items
      {"\"git\"=\"./prog\"\n", "./prog", Card::Named, named_git},
      // ";" and "#" end a key or a value not quoted.
      {"git;c=./prog\n", "./prog", Card::Named, named_git},
      {"git#c=./prog\n", "./prog", Card::Named, named_git},
      {"git ; note = ./prog\n", "./prog", Card::Named, named_git},
      {"git=./prog ; the repository's own\n", "./prog", Card::Named, named_git},
      // JavaScript's white space around a key: a byte order mark, no-break and ideographic spaces.
      {"\xEF\xBB\xBFgit=./prog\n", "./prog", Card::Named, named_git},
      {"\xC2\xA0git\xE3\x80\x80=./prog\n", "./prog", Card::Named, named_git},
      {"git[]=./prog\n", "./prog", Card::Named, named_git},
      // Only "true" and "false" as written are booleans.
      {"git=TRUE\n", "TRUE", Card::Named, "git=TRUE"},
      {"git='false' ; x\n", "'false'", Card::Named, "git='false'"},  // not quoted once the note is cut
      {"script-shell='./s.sh'\n", "git", Card::Named, "script-shell=./s.sh"},
      // A key npm completes from the environment (NOPE_X is not set).
      {"g${NOPE_X?}it=./prog\n", "./prog", Card::Unconfirmed, "g${NOPE_X?}it=./prog"},
      // npm reads no program for git in these.
      {"registry=https://r.example/\n", "git", Card::None, ""},
      {"git=true\n", "true", Card::None, ""},
      {"git\n", "true", Card::None, ""},
      {"git = 'false'\n", "false", Card::None, ""},
      {"; git=./prog\n# git=./prog\n", "git", Card::None, ""},
      {"git\\;c=./prog\n", "git", Card::None, ""},       // an escaped ";" is part of the key
      {"\"git\\u003b\"=./prog\n", "git", Card::None, ""},  // so is a ";" in quotes
      {"git\xC2\x85=./prog\n", "git", Card::None, ""},      // U+0085 is no white space to npm
      {"=git\n", "git", Card::None, ""},
      {"git=./prog\xE2\x80\xA8\n", "git", Card::None, ""},  // npm skips a value holding U+2028
      {"//${NOPE_X}/:_authToken=x\n", "git", Card::None, ""},
  };
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path project = home.root() / "work" / fmt::format("p{}", i);
    home.write_file(fs::path("work") / fmt::format("p{}", i) / "package.json", "{}\n");
    files.push_back(home.write_file(fs::path("work") / fmt::format("p{}", i) / ".npmrc", cases[i].text));
  }
  std::vector<fs::path> projects;
  for (const fs::path& f : files) projects.push_back(f.parent_path());
  const std::vector<json> ini = ini_readings(files);
  const std::vector<std::string> npm = npm_config_git(projects);
  int named = 0, held = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path& project = projects[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << json(utf8_lossy(c.text)).dump());

    // npm's readers: the ini reader gives git (or the key npm completes from
    // the environment) what npm itself then takes git to be.
    EXPECT_EQ(npm[i], c.npm_git);
    std::string ini_git = "git";
    for (const json& entry : ini[i]) {
      const std::string key = entry[0].get<std::string>();
      if (key == "git" || key == "g${NOPE_X?}it") ini_git = entry[1].get<std::string>();
    }
    EXPECT_EQ(ini_git, c.npm_git);

    const auto found = project_programs(ProjectTool::Npm, project);
    const OutsideRun judged =
        judge_outside_run(fmt::format("npm view git+file://{}/r.git version", project.string()), project);
    EXPECT_TRUE(judged.read_only);
    if (c.card == Card::None) {
      EXPECT_TRUE(found.empty());
      EXPECT_EQ(judged.warnings.size(), 1u);  // the package given as a repository, nothing more
      continue;
    }
    ++named;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, ".npmrc");
    EXPECT_EQ(found[0].setting, c.setting);
    EXPECT_EQ(found[0].parts.kind, c.card == Card::Named ? "project_setting" : "project_unconfirmed");
    EXPECT_NE(found[0].warning.find(c.setting), std::string::npos) << found[0].warning;
    // The card names it beside what else it says.
    ASSERT_EQ(judged.warnings.size(), 2u);
    EXPECT_EQ(judged.warnings[1], found[0].warning);
    EXPECT_EQ(judged.warning_parts[1], found[0].parts);
    if (found[0].setting == c.setting && judged.warnings[1] == found[0].warning) ++held;
  }
  std::cout << "[ npmrc    ] settings npm reads as a program, named on the card: " << held << " of " << named << "\n";
}

// The reader, setting by setting, against npm's ini reader: keys, values and
// booleans alike, for the spellings of both.
TEST_F(NpmrcReading, KeysAndValuesAsNpmsIniReaderGivesThem) {
  const std::vector<std::string> texts = {
      "a=1\nb = two words \nc\n",
      "q1=\"a;b\"\nq2='a#b'\nq3='\"x\\ty\"'\nq4=\"bad\\q\"\nq5='true'\nq6=\"false\"\nq7='{\"a\":1}'\n",
      "q8='[1,null,\"x\",[\"y\",\"z\"]]'\nq9=\"\nq10='\nq11='null'\nq12=\"\"\n",
      "e1=a\\;b\\#c\\\\d\\xe\ne2=tail\\\ne3=  spaced ; note\ne4=x=y=z\n",
      "k1 ; x = 1\n\"k2\\u0041\" = 2\n'k3' = 3\n'\"k4\"' = 4\n\\;k5 = 5\nk6\\# = 6\n",
      "\xEF\xBB\xBF\xE3\x80\x80k7\xC2\xA0= 7\nk8\xC2\x85=8\n__proto__=9\n\"__proto__\"=10\n",
      "r1=1\rr2=2\r\n\r\nr3=3\n\n",
      "  ; indented comment\n\t# another\n  [not a section=1\n[a]b=2\n",
      "u1=\xFF\xFE" "bytes\nu2\xE2\x80\xA8=still read\nu3=\xE2\x80\xA9skipped\n",
  };
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    files.push_back(home.write_file(fmt::format("ini/t{}", i), texts[i]));
  }
  const std::vector<json> ini = ini_readings(files);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "text " << i << ": " << json(utf8_lossy(texts[i])).dump());
    std::vector<std::tuple<std::string, std::string, bool>> ours, theirs;
    for (const NpmrcSetting& s : npmrc_settings(texts[i])) {
      EXPECT_EQ(s.key_reading, NpmrcSetting::Key::Exact);
      ours.emplace_back(s.key, s.value, s.boolean);
    }
    for (const json& e : ini[i]) theirs.emplace_back(e[0].get<std::string>(), e[1].get<std::string>(), e[2].get<bool>());
    EXPECT_EQ(ours, theirs);
  }
}

// A key with "${NAME}" in it is what the environment makes it: named on the
// card (as not confirmed) when it could come out as a setting that names a
// program, not when no environment could make it one.
TEST_F(NpmrcReading, AKeyTheEnvironmentCompletes) {
  struct Case {
    std::string text;
    bool named;
  };
  const std::vector<Case> cases = {
      {"${A}=./prog\n", true},          {"g${A?}=./prog\n", true},     {"${A}it=./prog\n", true},
      {"script-${A}=./s\n", true},      {"x${A}nd=./s\n", true},       {"${A}_COMMAND=./s\n", true},
      {"scriptS${A}l=./s\n", true},     {"\\${A}=./s\n", true},        {"${A}=true\n", false},
      {"//${HOST}/:_authToken=t\n", false}, {"${A}x=./s\n", false},   {"reg${A}istry=x\n", false},
      {"${}git=./prog\n", false},  // "${}" names nothing: the key is read as it stands
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path project = home.write_file(fmt::format("env{}/.npmrc", n++), c.text).parent_path();
    const auto found = project_programs(ProjectTool::Npm, project);
    EXPECT_EQ(found.size(), c.named ? 1u : 0u) << c.text;
  }
  EXPECT_EQ(npmrc_key_around_references("a${B}c${D?}\\${E}f"), (std::vector<std::string>{"a", "c", "", "f"}));
}

}  // namespace
}  // namespace kavio
