// The value-by-value editors of YAML blocks and .env files: each edit changes
// only its own lines, and the text reads back (libyaml, dotenv rules) as the
// edits describe. What Python's own readers make of the results is checked
// against the real readers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/process.hpp"
#include "providers/writers/env_text.hpp"
#include "providers/writers/yaml_block_text.hpp"
#include "python_reads.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

struct Op {
  enum What { Set, Remove } what;
  SettingsPath path;
  std::string value;
};
Op set_op(std::initializer_list<std::string_view> path, std::string value) {
  return {Op::Set, settings_path(path), std::move(value)};
}
Op remove_op(std::initializer_list<std::string_view> path) { return {Op::Remove, settings_path(path), {}}; }

// A text, the edits made to it, and the text they must give.
struct EditCase {
  const char* name;
  std::string before;
  std::vector<Op> ops;
  std::string after;
};

// Each case through an editor that `read` makes of its text; the texts made.
template <class Read>
std::vector<std::string> run_edits(const std::vector<EditCase>& cases, const Read& read) {
  std::vector<std::string> outputs;
  for (const auto& c : cases) {
    auto doc = read(c.before);
    if (!doc) {
      ADD_FAILURE() << c.name << ": does not read";
      continue;
    }
    for (const auto& op : c.ops) {
      if (op.what == Op::Set) {
        auto r = doc->set(op.path, op.value);
        EXPECT_TRUE(r) << c.name << ": " << describe_settings_path(op.path) << ": " << (r ? "" : r.error());
      } else {
        doc->remove(op.path);
      }
    }
    auto text = doc->text();
    EXPECT_TRUE(text) << c.name << ": " << (text ? "" : text.error());
    EXPECT_EQ(text.value_or(""), c.after) << c.name;
    outputs.push_back(text.value_or(""));
  }
  return outputs;
}

// What `script` prints for each of the texts, given to it as files.
std::vector<json> python_lines(const std::string& script, const std::vector<std::string>& texts) {
  testkit::TempHome scratch;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < texts.size(); ++i) files.push_back(scratch.write_file(std::to_string(i), texts[i]));
  return python_json_lines(script, files);
}

// Texts as Python's YAML loader reads them, turned into JSON.
std::vector<json> python_yaml(const std::vector<std::string>& texts) {
  return python_lines(
      "import json,sys,yaml\n"
      "for f in sys.argv[1:]:\n"
      "    print(json.dumps(yaml.safe_load(open(f, 'rb'))))",
      texts);
}

TEST(YamlBlockText, EditsChangeOnlyTheirLines) {
  const std::vector<EditCase> cases = {
      {"new block in the order of the sets", "", {set_op({"model", "a"}, "1"), set_op({"model", "b"}, "x")},
       "model:\n  a: 1\n  b: x\n"},
      {"values replaced in place, new ones below the block's line",
       "x: 1  # kept\nmodel:\n  b: 2  # about b\n  c: 3\ny: 4\n",
       {set_op({"model", "b"}, "9"), set_op({"model", "a"}, "1"), set_op({"model", "z"}, "2")},
       "x: 1  # kept\nmodel:\n  a: 1\n  z: 2\n  b: 9  # about b\n  c: 3\ny: 4\n"},
      {"inline value becomes a block", "model: gpt  # note\nz: 1\n", {set_op({"model", "a"}, "1")},
       "model:  # note\n  a: 1\nz: 1\n"},
      {"flow mapping is one value", "model: {a: 1, b: 2}\n", {set_op({"model", "c"}, "3")}, "model:\n  c: 3\n"},
      {"bare block of the user's stays", "model:\nz: 1\n", {set_op({"model", "a"}, "1"), remove_op({"model", "a"})},
       "model:\nz: 1\n"},
      {"created block goes when empty", "z: 1\n", {set_op({"model", "a"}, "1"), remove_op({"model", "a"})}, "z: 1\n"},
      {"entry goes with its deeper lines", "model:\n  p:\n    name: x\n    # about p\n  q: 1\n# top\n",
       {remove_op({"model", "p"})}, "model:\n  q: 1\n# top\n"},
      {"a value in place of the block", "model:\n  a: 1\n  b: 2\nz: 1\n", {set_op({"model"}, "gpt")},
       "model: gpt\nz: 1\n"},
      {"line breaks kept, new lines take the file's", "a: 1\r\nmodel:\r\n  d: x", {set_op({"model", "num"}, "1")},
       "a: 1\r\nmodel:\r\n  num: 1\r\n  d: x"},
      {"after a last line without a break", "a: 1", {set_op({"model", "k"}, "v")}, "a: 1\nmodel:\n  k: v\n"},
      {"after comments only", "# nothing yet", {set_op({"model", "k"}, "v")}, "# nothing yet\nmodel:\n  k: v\n"},
      {"list at the key's indent", "model:\n- a\n- b\nz: 1\n", {set_op({"model", "k"}, "v")}, "model:\n  k: v\nz: 1\n"},
      {"nested value back in flow form", "model:\n  p:\n    name: x\n    n: [1, 2]\n",
       {set_op({"model", "p"}, "{name: x, n: [1, 2]}")}, "model:\n  p: {name: x, n: [1, 2]}\n"},
      {"byte order mark stays", "\xEF\xBB\xBFmodel: x\n", {set_op({"model", "k"}, "v")},
       "\xEF\xBB\xBFmodel:\n  k: v\n"},
      {"literal block replaced", "model:\n  sys: |\n    one\n\n    two\n  z: 1\n", {set_op({"model", "sys"}, "x")},
       "model:\n  sys: x\n  z: 1\n"},
      {"the block a reader takes: the last", "model:\n  a: 1\nmodel:\n  a: 2\n", {set_op({"model", "a"}, "3")},
       "model:\n  a: 1\nmodel:\n  a: 3\n"},
      {"end of document marker", "a: 1\n...\n", {set_op({"model", "k"}, "v")}, "a: 1\nmodel:\n  k: v\n...\n"},
      {"four-space blocks", "model:\n    a: 1\n", {set_op({"model", "b"}, "2")}, "model:\n    b: 2\n    a: 1\n"},
      {"empty value written bare", "model:\n  a: 1\n", {set_op({"model", "a"}, "")}, "model:\n  a:\n"},
  };
  auto outputs = run_edits(cases, [](const std::string& text) {
    auto doc = YamlBlockText::read(text);
    return doc ? std::optional<YamlBlockText>(std::move(*doc)) : std::nullopt;
  });
  // Python's loader reads each result (the editor's own check is libyaml's).
  auto docs = python_yaml(outputs);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_NE(docs[i], json("unreadable")) << cases[i].name;
}

TEST(YamlBlockText, KindsAndValuesAsWritten) {
  auto doc = YamlBlockText::read(
      "inline: gpt  # c\nflow: {a: 1, b: 'x y'}\nbare:\nblock:\n  s: \"q\"\n  p:\n    name: x\n    n: [1, 2]\n"
      "  text: |\n    one\n    two\nlist:\n- a\n");
  ASSERT_TRUE(doc) << doc.error();
  struct Case {
    std::vector<std::string_view> path;
    SettingsKind kind;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {{"inline"}, SettingsKind::Value, "gpt"},
      {{"flow"}, SettingsKind::Value, "{a: 1, b: 'x y'}"},
      {{"bare"}, SettingsKind::Table, "{}"},
      {{"block"}, SettingsKind::Table, "{s: \"q\", p: {name: x, n: [1, 2]}, text: \"one\\ntwo\\n\"}"},
      {{"block", "s"}, SettingsKind::Value, "\"q\""},
      {{"block", "p"}, SettingsKind::Table, "{name: x, n: [1, 2]}"},
      {{"block", "text"}, SettingsKind::Value, "\"one\\ntwo\\n\""},
      {{"list"}, SettingsKind::List, "[a]"},
      {{"missing"}, SettingsKind::Absent, std::nullopt},
      {{"block", "missing"}, SettingsKind::Absent, std::nullopt},
  };
  for (const auto& c : cases) {
    SettingsPath path;
    for (auto step : c.path) path.push_back(SettingsStep::member(std::string(step)));
    EXPECT_EQ(doc->kind(path), c.kind) << describe_settings_path(path);
    EXPECT_EQ(doc->get(path), c.value) << describe_settings_path(path);
  }
  EXPECT_EQ(doc->count(settings_path({"block"})), 3u);
  EXPECT_EQ(doc->count(settings_path({"bare"})), 0u);
  // What get() gives, set() takes back: the block reads the same afterwards.
  auto before = doc->get(settings_path({"block"}));
  ASSERT_TRUE(doc->set(settings_path({"block"}), *before));
  auto text = doc->text();
  ASSERT_TRUE(text) << text.error();
  auto docs = python_yaml({*text, "block:\n  s: \"q\"\n  p:\n    name: x\n    n: [1, 2]\n  text: |\n    one\n    two\n"});
  EXPECT_EQ(docs[0]["block"], docs[1]["block"]);
}

TEST(YamlBlockText, RefusesWhatItCannotWriteOrRead) {
  // Values that are not one YAML value on one line.
  auto doc = YamlBlockText::read("model:\n  a: 1\n");
  ASSERT_TRUE(doc);
  for (std::string bad : {"a: b", "|", ">", "x\ny", "[1", "'q' x", "- a"}) {
    EXPECT_FALSE(doc->set(settings_path({"model", "k"}), bad)) << bad;
  }
  EXPECT_FALSE(doc->set(settings_path({"model", "k", "deeper"}), "1"));
  EXPECT_EQ(*doc->text(), "model:\n  a: 1\n");

  // A top-level mapping in flow form is not edited line by line.
  auto flow = YamlBlockText::read("{model: x}\n");
  ASSERT_TRUE(flow);
  EXPECT_FALSE(flow->set(settings_path({"model", "a"}), "1"));

  // Texts a YAML loader refuses: the error says where, never what is there.
  for (std::string bad : {"a: [\n", "a: 1\n---\nb: 2\n", "a: *secret-anchor\n", "a: 1\n\tb: 2\n"}) {
    auto r = YamlBlockText::read(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("第"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("secret-anchor"), std::string::npos) << r.error();
  }

  // An edit that would leave the text reading otherwise is caught by text():
  // taking out the anchor an alias below still uses.
  auto aliased = YamlBlockText::read("base: &b\n  x: 1\nmodel:\n  a: *b\n");
  ASSERT_TRUE(aliased);
  aliased->remove(settings_path({"base"}));
  EXPECT_FALSE(aliased->text());
}

TEST(EnvText, EditsChangeOnlyTheirLines) {
  const std::vector<EditCase> cases = {
      {"empty", "", {set_op({"K"}, "v")}, "K=v\n"},
      {"last line without a break", "A=1", {set_op({"K"}, "v")}, "A=1\nK=v\n"},
      {"below the commented line, line breaks kept", "A=1\r\n# K=old\r\nB=2\r\n", {set_op({"K"}, "v")},
       "A=1\r\n# K=old\r\nK=v\r\nB=2\r\n"},
      {"first active line only", "K=1\nK=2\n", {set_op({"K"}, "v")}, "K=v\nK=2\n"},
      {"remove takes the first active line", "K=1\nK=2\n", {remove_op({"K"})}, "K=2\n"},
      {"quoted values", "A=1\n", {set_op({"K"}, "'a b'"), set_op({"L"}, "\"x\\ny\"")}, "A=1\nK='a b'\nL=\"x\\ny\"\n"},
  };
  run_edits(cases, [](const std::string& text) { return std::optional<EnvText>(std::in_place, text); });

  EnvText doc("  K='a b'  # c\nJ\n");
  EXPECT_EQ(doc.get(settings_path({"K"})), "'a b'  # c");  // as written
  EXPECT_EQ(doc.kind(settings_path({"J"})), SettingsKind::Absent);  // no "J=" line
  EXPECT_EQ(doc.get(settings_path({"M"})), std::nullopt);
  for (std::string bad : {"'open", "a\nb", "'a' b"}) EXPECT_FALSE(doc.set(settings_path({"K"}), bad)) << bad;

  // A line inside a quoted value over several lines looks like an active
  // line; replacing it would change X: text() refuses.
  EnvText inner("X=\"one\nK=inside\"\nK=real\n");
  ASSERT_TRUE(inner.set(settings_path({"K"}), "v"));
  auto text = inner.text();
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("X"), std::string::npos) << text.error();
}

// The reader agrees with python-dotenv, the reader Python programs load .env with.
TEST(EnvText, ReadsAsPythonDotenvDoes) {
  const std::vector<std::string> texts = {
      "A=1\nexport B = 2 # c\nC='x y' #c\nD=\"a\\nb\\\"c\\\\d\"\nE\nF=\n#G=1\n",
      "H=\"multi\nline\"\nI='unclosed\nJ=2\nK=a #b #c\nL=a#b\n'M N'=1\nO=\\x\nP='a\\'b'\n",
      "Q=\r\nR=1\rS=2\n  T=t  \n\n\nU=\"x\" y\nV='v'\nV=again\nW='a\\'\n",
  };
  auto theirs_all = python_lines(
      "import io,json,sys\n"
      "from dotenv import dotenv_values\n"
      "for f in sys.argv[1:]:\n"
      "    v = dotenv_values(stream=io.StringIO(open(f, newline='').read()), interpolate=False)\n"
      "    print(json.dumps(list(v.items())))",
      texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    const json& theirs = theirs_all[i];
    // Theirs is a dict: a name given twice keeps its first place and last value.
    json ours = json::array();
    for (const auto& b : detail::read_dotenv(text)) {
      json value = b.value ? json(*b.value) : json(nullptr);
      bool seen = false;
      for (auto& pair : ours) {
        if (pair[0] == b.name) {
          pair[1] = value;
          seen = true;
        }
      }
      if (!seen) ours.push_back(json::array({b.name, value}));
    }
    EXPECT_EQ(ours, theirs) << text;
  }
}

// The shape of a .env: every line blank, a comment or NAME=value (a quoted
// value over several lines included), as python-dotenv reads it.
TEST(EnvText, TheShapeOfADotenvFile) {
  const std::pair<const char*, bool> cases[] = {
      {"A=1\nexport B = 2 # c\n\n# note\nC=\"multi\nline\"\nD=\n", true},
      {"  E='x y'\r\nF=2", true},
      {"hello world, my notes\n", false},
      {"A=1\nNAME\n", false},
      {"A=1\n'unclosed=1\n", false},
  };
  for (const auto& [text, shaped] : cases) EXPECT_EQ(detail::is_dotenv_text(text), shaped) << text;
}

}  // namespace
}  // namespace kavio
