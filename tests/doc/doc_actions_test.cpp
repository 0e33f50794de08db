// The document actions with the office packs' real scripts (the distribution's
// Python behind the portable launcher, the machine's node), and with stand-in
// scripts where only the command line or the output contract is looked at.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "doc/doc.hpp"
#include "doc_fixture.hpp"
#include "lib/child_env.hpp"
#include "lib/text.hpp"
#include "platform/environment.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using doctest::install_pack_script;
using doctest::sample;

// Checks reading, editing and inspecting office documents, and the runner that starts the scripts
// doing that work. The DocActions tests lay pack scripts and a Python launcher out under the test
// home, call the actions by name or as plain functions, and look at the returned JSON or error
// text. A script's own report comes back as a value even when it says ok is false, so tests look
// at the call and at "ok" separately. The DocScriptRun tests skip the packs and hand sh commands
// to run_doc_script. Table positions matter here: entry 0 is the edit script and entry 1 the read
// script.
constexpr DocScript kEdit = kDocScripts[0];
constexpr DocScript kRead = kDocScripts[1];

class DocActions : public testkit::HomeTest {
 protected:
  // Runs before every test of the fixture, but the wiring sits behind a call_once, so the actions
  // are registered a single time per process.
  void SetUp() override { doctest::wire_doc_once(); }

  // Gives a test its own copy to work on, so the committed sample stays as it is and can serve as
  // the reference to compare with.
  fs::path copy_sample(const std::string& name, const fs::path& folder) const {
    fs::create_directories(folder);
    fs::copy_file(sample(name), folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
  }

  // Uses EXPECT instead of ASSERT because it returns a value. On a failed call the caller gets an
  // empty object, and a later get<std::string>() on its missing "text" throws, which also fails
  // the test.
  json read_ok(const json& input) {
    auto r = run_action("doc.read", input);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return json::object();
    EXPECT_EQ((*r)["ok"], true) << r->dump();
    return *r;
  }
};

// Blockers list missing packs first, in table order and in one message, then the missing Python.
// With packs = 2 and Python present, the edit and read scripts exist, so the one blocker names the
// three generator packs.
TEST_F(DocActions, InspectNamesMissingPacksAndPython) {
  const std::string both =
      "这些技能包还没同步到 ~/.kavio/skills：kavio-office-edit / kavio-office-read / kavio-docx / kavio-xlsx / "
      "kavio-ppt —— 开机后台线程会补，也可以跑 runtime.skillpack.install";
  const std::string generators =
      "这些技能包还没同步到 ~/.kavio/skills：kavio-docx / kavio-xlsx / kavio-ppt —— 开机后台线程会补，也可以跑 "
      "runtime.skillpack.install";
  const std::string no_python = "找不到便携 Python：doc.read 读 PDF/Word 那条路跑不了（改文档不受影响）";
  struct Case {
    int packs;  // how many of the table's scripts are on disk, from the top
    bool python;
    json blockers;
  } cases[] = {
      {0, false, {both, no_python}},
      {2, true, {generators}},
      {5, false, {no_python}},
      {5, true, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packs);
    // Rows share one home, so it is emptied first. Without this the Python installed for the
    // second row would still be there in the third, which expects it to be missing.
    fs::remove_all(home.root() / ".kavio");
    for (int i = 0; i < c.packs; ++i) install_pack_script(kDocScripts[i]);
    if (c.python) doctest::install_portable_python(home);

    auto r = run_action("doc.inspect", json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["blockers"], c.blockers);
    // "ready" has to agree with the list: true exactly when there are no blockers.
    EXPECT_EQ((*r)["ready"], c.blockers.empty());
    EXPECT_EQ((*r)["node"], "node");
    EXPECT_EQ((*r)["python"], c.python ? json((home.root() / ".kavio/runtime/python/bin/python3").string())
                                       : json(nullptr));
    ASSERT_EQ((*r)["scripts"].size(), 5u);
    for (int i = 0; i < 5; ++i) {
      const auto& s = (*r)["scripts"][i];
      EXPECT_EQ(s["pack"], kDocScripts[i].pack);
      EXPECT_EQ(s["script"], kDocScripts[i].script);
      // Packs were installed from the top of the table, so the first c.packs entries are present
      // and the rest are not. The path is reported either way, which tells where a missing script
      // would go.
      EXPECT_EQ(s["present"], i < c.packs);
      EXPECT_EQ(s["path"], (home.root() / ".kavio/skills" / std::string(kDocScripts[i].pack) / "scripts" /
                            std::string(kDocScripts[i].script))
                               .string());
    }
  }
}

// Runs the real read script on one sample per file kind and looks for passages, not the whole
// text, so layout details around them may change.
TEST_F(DocActions, ReadsEachKindAsMarkdown) {
  install_pack_script(kRead);
  doctest::install_portable_python(home);
  struct Case {
    std::string file;
    std::vector<std::string> expected;
  } cases[] = {
      {"contract.docx", {"# 合同摘要", "甲方：甲公司", "| 付款 | 1000 |"}},
      {"deck.pptx", {"季度汇报 2024", "2024 目标达成"}},
      {"book.xlsx", {"| 甲公司 | 3 |"}},
      {"invoice.pdf", {"Invoice total 1000 due 2024"}},
      {"table.csv", {"甲公司,3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    json r = read_ok({{"file", sample(c.file).string()}});
    for (const auto& text : c.expected) {
      // value() with a default copes with the empty object that read_ok returns on failure, so the
      // remaining rows still run.
      EXPECT_NE(r.value("text", "").find(text), std::string::npos) << r.dump();
    }
  }

  // Keywords keep the matching passage and its neighbours only; a limit cuts the text.
  json r = read_ok({{"file", sample("contract.docx").string()}, {"keywords", "付款"}});
  EXPECT_NE(r["text"].get<std::string>().find("| 付款 | 1000 |"), std::string::npos);
  EXPECT_EQ(r["text"].get<std::string>().find("合同摘要"), std::string::npos) << r.dump();
  // Hits are counted per keyword, as an object from keyword to count.
  EXPECT_EQ(r["matches"], json({{"付款", 1}}));
  r = read_ok({{"file", sample("contract.docx").string()}, {"max_chars", 4}});
  // The limit counts characters, not bytes: "#", a blank and two Chinese characters make 4, though
  // they take 1 + 1 + 3 + 3 = 8 bytes in UTF-8.
  EXPECT_EQ(r["text"], "# 合同");
  EXPECT_EQ(r["truncated"], true);
}

TEST_F(DocActions, CommandLinesFollowTheInput) {
  doctest::install_portable_python(home);
  doctest::replace_pack_script(kRead, "import json, sys\nprint(json.dumps({'ok': True, 'argv': sys.argv[1:]}))\n");
  doctest::replace_pack_script(kEdit, "console.log(JSON.stringify({ ok: true, argv: process.argv.slice(2) }));\n");
  // The file is trimmed. Blank keywords, a max_chars of 0 and a blank out add no option, while
  // other keywords and out values go through untrimmed. Replacements that are not strings are
  // skipped, and all_parts counts when it is the boolean true, not the text "true". A replacement
  // that looks like an option stays the value after its own --replace.
  struct Case {
    bool edit;
    json input;
    std::vector<std::string> argv;
  } cases[] = {
      {false, {{"file", "/d/a.pdf"}}, {"/d/a.pdf", "--json"}},
      {false, {{"file", "  /d/a.pdf \n"}, {"keywords", "   "}, {"max_chars", 0}}, {"/d/a.pdf", "--json"}},
      {false,
       {{"file", "/d/a.pdf"}, {"keywords", " 甲方 付款 "}, {"max_chars", 300}},
       {"/d/a.pdf", "--json", "--keywords", " 甲方 付款 ", "--max-chars", "300"}},
      {true,
       {{"file", "/d/a.docx"}, {"replacements", {"a=>b", 3, "c=>d"}}, {"out", "  "}, {"all_parts", "true"}},
       {"/d/a.docx", "--replace", "a=>b", "--replace", "c=>d", "--json"}},
      {true,
       {{"file", " /d/a.docx"}, {"replacements", {"--all-parts=>x"}}, {"out", "/d/o.docx "}, {"all_parts", true}},
       {"/d/a.docx", "--replace", "--all-parts=>x", "--out", "/d/o.docx ", "--all-parts", "--json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    // Called directly, not through run_action, so the edit rows carry no confirm.
    auto r = c.edit ? doc_edit(c.input) : doc_read(c.input);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["argv"], json(c.argv));
  }
}

// No pack is installed while the table runs, so an invalid_input answer proves that the input is
// checked before the script is looked for. The last two rows have good input and therefore reach
// the missing pack error. A value of the wrong type counts as empty: file 7 like a blank file,
// replacements {1, true} like none.
TEST_F(DocActions, RefusesBadInputBeforeAnyScriptRuns) {
  const std::string empty_replacements =
      "invalid_input: replacements 不能为空 —— 一次不改任何东西的「改文档」是空转";
  struct Case {
    bool edit;
    json input;
    std::string error;  // the whole text, or its start when it ends with "…"
  } cases[] = {
      {false, {{"file", "   "}}, "invalid_input: file 不能是空字符串"},
      {false, {{"file", 7}}, "invalid_input: file 不能是空字符串"},
      {false, {{"file", "docs/a.docx"}}, "invalid_input: file 必须是绝对路径…"},
      {false, {{"file", "-rf.docx"}}, "invalid_input: file 必须是绝对路径…"},
      {true, {{"file", "/d/a.docx"}, {"replacements", {1, true}}}, empty_replacements},
      {true, {{"file", "/d/a.docx"}}, empty_replacements},
      {true, {{"file", "./a.docx"}, {"replacements", {"a=>b"}}}, "invalid_input: file 必须是绝对路径…"},
      {true, {{"file", "/d/a.docx"}, {"replacements", {"a=>b"}}, {"out", "--out.docx"}},
       "invalid_input: out 必须是绝对路径…"},
      // What is passed on is the text as written, so a leading blank makes it relative.
      {true, {{"file", "/d/a.docx"}, {"replacements", {"a=>b"}}, {"out", " /d/o.docx"}},
       "invalid_input: out 必须是绝对路径…"},
      {false, {{"file", "/d/a.pdf"}}, "kavio-office-read 技能包没同步到 ~/.kavio/skills，先跑 runtime.skillpack.install"},
      {true, {{"file", "/d/a.docx"}, {"replacements", {"a=>b"}}},
       "kavio-office-edit 技能包没同步到 ~/.kavio/skills，先跑 runtime.skillpack.install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto r = c.edit ? doc_edit(c.input) : doc_read(c.input);
    ASSERT_FALSE(r);
    if (c.error.ends_with("…")) {
      // "…" takes three bytes in UTF-8, so the marker is cut off by its size, not as one
      // character.
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }

  // The read pack alone is not enough: there is no other Python to fall back on.
  install_pack_script(kRead);
  // The order of checks shows here: input, then pack, then Python.
  auto r = doc_read({{"file", "/d/a.pdf"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "找不到便携 Python —— 读文档这条路要它");
  // Through the runner it is classified as bad input.
  auto through_runner = run_action("doc.read", {{"file", "rel.pdf"}});
  ASSERT_FALSE(through_runner);
  // The error code comes from the text, so the wording of the refusal has to stay one that
  // classify_action_error recognises.
  EXPECT_EQ(classify_action_error(through_runner.error()).code, "invalid_input");
}

TEST_F(DocActions, PathsWithBlanksQuotesAndSubstitutionsAreOnlyPaths) {
  install_pack_script(kRead);
  install_pack_script(kEdit);
  doctest::install_portable_python(home);
  // If a shell ever parsed this path, one of the touch commands would leave a file behind. The
  // name has no slash, so it is a single folder.
  const fs::path folder = home.root() / "a b 'q' \"dq\" $(touch pwned) `touch pwned2`; touch pwned3";
  const fs::path file = copy_sample("contract.docx", folder);
  const fs::path out = folder / "out $(touch pwned4) 'x'.docx";

  json r = read_ok({{"file", file.string()}});
  EXPECT_NE(r["text"].get<std::string>().find("甲方：甲公司"), std::string::npos);
  // The output path carries its own substitution, so both path arguments of the edit command are
  // covered.
  auto edited = run_action("doc.edit", {{"file", file.string()}, {"replacements", {"甲公司=>乙公司"}},
                                        {"out", out.string()}, {"confirm", true}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ((*edited)["ok"], true) << edited->dump();
  EXPECT_EQ((*edited)["out"], out.string());
  EXPECT_TRUE(fs::exists(out));
  // A relative touch writes to the working folder of the process that runs it, so the home and the
  // test's own folder are both searched.
  for (const char* name : {"pwned", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(fs::exists(home.root() / name)) << name;
    EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
  }
}

// Compares the archives entry by entry before and after an edit, then reads the result back
// through doc.read. An edited part must have another checksum; the others must keep method,
// checksum and compressed bytes, so even packing the same content again would fail.
TEST_F(DocActions, EditChangesOnlyTheEditedPartsOfTheArchive) {
  install_pack_script(kRead);
  install_pack_script(kEdit);
  doctest::install_portable_python(home);
  // In the first row "2024=>2024年" has to be applied once: a second pass would give "2024年年" and
  // miss the expected sentence. "2024" cannot be the text that is gone there, since the new text
  // contains it.
  struct Case {
    std::string file;
    std::vector<std::string> replacements;
    bool all_parts;
    std::set<std::string> edited_parts;
    std::vector<std::string> expected;  // in the edited document's text
    std::string gone;                   // no longer there
  } cases[] = {
      // "甲公司" spans two runs; the second pair's new text holds its old text.
      {"contract.docx", {"甲公司=>乙公司", "2024=>2024年"}, false, {"word/document.xml"},
       {"甲方：乙公司，签约年份 2024年。"}, "甲公司"},
      {"deck.pptx", {"2024=>2025"}, false, {"ppt/slides/slide1.xml", "ppt/slides/slide2.xml"},
       {"季度汇报 2025", "2025 目标达成"}, "2024"},
      // Its cells hold their text inline, in the sheet itself.
      {"book.xlsx", {"乙公司=>丙公司"}, true, {"xl/worksheets/sheet1.xml"}, {"| 丙公司 | 5 |"}, "乙公司"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = copy_sample(c.file, home.root() / "docs");
    const fs::path out = home.root() / "docs" / ("edited-" + c.file);
    json input = {{"file", file.string()}, {"replacements", c.replacements}, {"out", out.string()}, {"confirm", true}};
    if (c.all_parts) input["all_parts"] = true;
    auto r = run_action("doc.edit", input);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)["ok"], true) << r->dump();

    auto before = doctest::zip_entries(file);
    auto after = doctest::zip_entries(out);
    // zip_entries returns an empty map for a file too short to be an archive; without this check
    // two such files would pass as equal.
    ASSERT_FALSE(before.empty());
    // Equal counts, together with finding each old name in the new archive, mean that no entry was
    // added or lost.
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, entry] : before) {
      ASSERT_TRUE(after.contains(name)) << name;
      if (c.edited_parts.contains(name)) {
        EXPECT_NE(after[name].crc, entry.crc) << name;
      } else {
        EXPECT_TRUE(after[name] == entry) << name << " was stored anew";
      }
    }
    EXPECT_EQ(testkit::slurp(file), testkit::slurp(sample(c.file))) << "the original changed";

    json text = read_ok({{"file", out.string()}});
    for (const auto& e : c.expected) EXPECT_NE(text["text"].get<std::string>().find(e), std::string::npos) << text.dump();
    EXPECT_EQ(text["text"].get<std::string>().find(c.gone), std::string::npos) << text.dump();
  }
}

// --- the script runner ---

class DocScriptRun : public testkit::HomeTest {};

TEST_F(DocScriptRun, TakesTheFirstJsonObjectOfTheOutput) {
  // Text around the first object is ignored, even a later "{". An object printed before exit 3 is
  // still a result, so the exit code does not turn it into an error. Without an object the error
  // quotes stderr with its outer blanks removed.
  struct Case {
    std::string script;
    std::expected<json, std::string> result;  // an error ending with "…" is matched by its start
  } cases[] = {
      {"echo starting; echo '{\"ok\":true,\"n\":{\"m\":1}} and then'; echo 'more {text'",
       json{{"ok", true}, {"n", {{"m", 1}}}}},
      {"echo '{\"ok\":false,\"error\":\"坏了\"}'; exit 3", json{{"ok", false}, {"error", "坏了"}}},
      {"echo '  oops  ' >&2", std::unexpected(std::string("读文档 没有输出 JSON。stderr: oops"))},
      {"echo 'no object'", std::unexpected(std::string("读文档 没有输出 JSON。stderr: "))},
      {"echo '{\"ok\": tru'; echo bad >&2", std::unexpected(std::string("读文档 输出不是合法 JSON: …"))},
      // More than a pipe holds before the object: read while the script runs.
      {"head -c 3000000 /dev/zero | tr '\\0' a; echo '{\"ok\":true}'", json{{"ok", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_doc_script(Command("sh", {"-c", c.script}), "读文档", std::chrono::seconds(30));
    // Checked first and fatally, because the lines below read the value or the error of both
    // sides.
    ASSERT_EQ(r.has_value(), c.result.has_value()) << (r ? r->dump() : r.error());
    if (r) {
      EXPECT_EQ(*r, *c.result);
    } else if (c.result.error().ends_with("…")) {
      const std::string start = c.result.error().substr(0, c.result.error().size() - std::string("…").size());
      EXPECT_TRUE(r.error().starts_with(start)) << r.error();
      // The JSON parser's own message stands between the fixed start and the stderr tail, and its
      // wording is left open. "bad" belongs to the one row whose expected error ends with "…".
      EXPECT_TRUE(r.error().ends_with("；stderr: bad")) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.result.error());
    }
  }

  // A program that cannot be started has its own error, distinct from one that ran and printed no
  // JSON.
  auto r = run_doc_script(Command((home.root() / "no-such-program").string()), "改文档", std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("改文档 起不来: ")) << r.error();
}

TEST_F(DocScriptRun, AHangingScriptIsEndedWithItsChildrenAtTheLimit) {
  const fs::path pid_file = home.root() / "child.pid";
  // The shell starts sleep as its child, notes the child's process id and waits. Ending the shell
  // alone would leave the sleep running for 300 seconds.
  const std::string script = "sleep 300 & echo $! > '" + pid_file.string() + "'; wait";
  auto r = run_doc_script(Command("sh", {"-c", script}), "读文档", std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读文档 超时（1s）");
  // echo ends the id with a line break, which would spoil the /proc path built from it.
  const std::string pid(trim_unicode(testkit::slurp(pid_file)));
  ASSERT_FALSE(pid.empty());
  // Polls for a while, as the child's end may show a moment after the call returns. A zombie
  // counts as ended.
  EXPECT_TRUE(testkit::wait_until([&] { return !doctest::process_running(pid); }, std::chrono::seconds(5)))
      << "the script's own child " << pid << " outlived it";
}

TEST_F(DocScriptRun, ScriptsFindTheToolFoldersFirst) {
  fs::create_directories(home.bin_dir());
  home.write_file(".kavio/runtime/node/bin/node", "");
  const std::string inherited = env_raw("PATH").value_or("");
  // The script prints the PATH it was given as a JSON string, so the runner's result shows the
  // child's environment.
  auto r = run_doc_script(Command("sh", {"-c", "printf '{\"path\":\"%s\"}' \"$PATH\""}), "改文档",
                          std::chrono::seconds(5));
  ASSERT_TRUE(r) << r.error();
  std::string expected;
  // Each folder is followed by a colon and the inherited PATH comes last: folders A and B before P
  // give "A:B:P".
  for (const auto& dir : tool_search_dirs(home.root() / ".kavio/runtime/node/bin")) expected += dir.string() + ":";
  EXPECT_EQ((*r)["path"], expected + inherited);
  // The expected text is built with tool_search_dirs itself, so this line separately fixes that
  // the node folder comes first.
  EXPECT_TRUE((*r)["path"].get<std::string>().starts_with((home.root() / ".kavio/runtime/node/bin").string() + ":"));
}

}  // namespace
}  // namespace kavio
