// The released document scripts keep the command lines the document actions
// use (read-doc.py: FILE --json [--keywords K] [--max-chars N]; edit-office.mjs:
// FILE --replace "old=>new"… [--out OUT] --json) and answer with a JSON object
// carrying `ok`, run from their released place by the real node and python3.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "skills/builtin_skills.hpp"
#include "lib/child_env.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

class SkillsScripts : public testkit::HomeTest {
 protected:
  void SetUp() override {
    path_ = env_raw("PATH").value_or("/usr/bin:/bin");
    node_ = find_in_path("node", path_);
    python_ = find_in_path("python3", path_);
    if (!node_ || !python_) GTEST_SKIP() << "node and python3 are needed";
    auto released = export_builtin_skills();
    ASSERT_TRUE(released) << released.error();
    skills_ = home.root() / ".kavio/skills";
  }
  // The JSON object that starts at the first "{" of the output, as the document actions read it.
  json run(const std::string& program, std::vector<std::string> args) {
    Command c(program, std::move(args));
    c.set_env("PATH", path_);
    auto done = run_captured(c, std::chrono::seconds(60));
    EXPECT_TRUE(done) << (done ? "" : done.error());
    if (!done) return json();
    const auto at = done->out.find('{');
    EXPECT_NE(at, std::string::npos) << done->out << done->err;
    if (at == std::string::npos) return json();
    return json::parse(done->out.substr(at), nullptr, false);
  }
  std::string path_;
  std::optional<std::string> node_, python_;
  fs::path skills_;
};

TEST_F(SkillsScripts, ADocumentMadeEditedAndReadThroughTheReleasedScripts) {
  const fs::path md = home.write_file("work/合同.md",
                                      "# 合同\n\n甲方：**甲公司**，乙方：乙公司。\n\n付款 100 元。\n\n交付时间另议。\n\n其他条款。\n");
  json made = run(*node_, {(skills_ / "kavio-docx/scripts/gen-docx.mjs").string(), md.string()});
  ASSERT_EQ(made["ok"], true) << made.dump();
  const fs::path docx = home.root() / "work/合同.docx";
  ASSERT_TRUE(fs::exists(docx));

  // "甲方：甲公司" spans two runs (plain and bold): still replaced.
  const fs::path out = home.root() / "work/合同-改.docx";
  json edited = run(*node_, {(skills_ / "kavio-office-edit/scripts/edit-office.mjs").string(), docx.string(),
                             "--replace", "甲方：甲公司=>甲方：丙公司", "--replace", "100=>200", "--out", out.string(),
                             "--json"});
  ASSERT_EQ(edited["ok"], true) << edited.dump();
  EXPECT_EQ(edited["total"], 2);
  EXPECT_EQ(edited["out"], out.string());

  json read = run(*python_, {(skills_ / "kavio-office-read/scripts/read-doc.py").string(), out.string(), "--json",
                             "--keywords", "付款", "--max-chars", "500"});
  ASSERT_EQ(read["ok"], true) << read.dump();
  const std::string text = read["text"].get<std::string>();
  EXPECT_NE(text.find("付款 200 元"), std::string::npos) << text;
  EXPECT_EQ(text.find("其他条款"), std::string::npos) << "only the matching passage and its neighbours: " << text;
  json whole = run(*python_, {(skills_ / "kavio-office-read/scripts/read-doc.py").string(), out.string(), "--json"});
  EXPECT_NE(whole["text"].get<std::string>().find("甲方：丙公司"), std::string::npos) << whole.dump();

  // A failure is reported inside the object too.
  json missing = run(*python_, {(skills_ / "kavio-office-read/scripts/read-doc.py").string(),
                                (home.root() / "nothing.docx").string(), "--json"});
  EXPECT_EQ(missing["ok"], false);
}

TEST_F(SkillsScripts, AWorkbookKeepsNumbersNumericAndCodesAsText) {
  const fs::path csv = home.write_file("work/data.csv", "编号,金额\n007,12.5\n8,\"1,000\"\n");
  json made = run(*node_, {(skills_ / "kavio-xlsx/scripts/gen-xlsx.mjs").string(), csv.string()});
  ASSERT_EQ(made["ok"], true) << made.dump();
  json read = run(*python_, {(skills_ / "kavio-office-read/scripts/read-doc.py").string(),
                             (home.root() / "work/data.xlsx").string(), "--json"});
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_NE(read["text"].get<std::string>().find("| 007 | 12.5 |"), std::string::npos) << read.dump();
  EXPECT_NE(read["text"].get<std::string>().find("| 8 | 1,000 |"), std::string::npos) << read.dump();
}

}  // namespace
}  // namespace kavio
