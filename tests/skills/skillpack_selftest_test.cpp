// `--skillpack-test` and `--skillpack-install-test` run by the real executable.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "skills/builtin_skills.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testkit::slurp;

class SkillpackSelfTest : public testkit::HomeTest {
 protected:
  void SetUp() override { fs::create_directories(tmp); }
  Captured run(std::vector<std::string> args, const std::optional<std::string>& home_value) {
    Command c(KAVIO_MINI_BIN, std::move(args));
    // TMPDIR makes `tmp` the child's temporary folder, so the rest of the test home counts as
    // outside it. With USERPROFILE removed, HOME is the only one of the two home variables the
    // child sees.
    c.set_env("TMPDIR", tmp.string()).remove_env("USERPROFILE");
    // An absent value removes HOME, while "" sets it to empty text; the refusal test needs both.
    if (home_value) c.set_env("HOME", *home_value);
    else c.remove_env("HOME");
    auto r = run_captured(c, std::chrono::seconds(60));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }
  // `home` belongs to the base class, so it is already built when this initializer uses it.
  const fs::path tmp = home.root() / "tmp";
};

TEST_F(SkillpackSelfTest, ExportsEveryFileAndReportsIt) {
  // Without arguments: the root and the result file in the temporary folder.
  auto r = run({"--skillpack-test"}, home.root().string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  json result = json::parse(slurp(tmp / "skillpack-test-result.json"));
  const fs::path root = tmp / "kavio-skillpack-test";
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["root"], root.string());
  EXPECT_EQ(result["packs"], json(builtin_skill_names()));
  std::size_t expected = 0;
  // The count is taken from the built-in table, so adding a skill or a file needs no change here.
  for (const auto& skill : builtin_skill_table()) expected += skill.files.size();
  ASSERT_EQ(result["files"].size(), expected);
  const auto& first = result["files"][0];
  EXPECT_EQ(first["file"], std::string(builtin_skill_table()[0].name) + "/SKILL.md");
  EXPECT_EQ(first["exists"], true);
  EXPECT_EQ(first["size"], fs::file_size(root / builtin_skill_table()[0].name / "SKILL.md"));

  // A root that cannot be a folder: the failure object, status 1.
  const fs::path blocked = home.write_file("blocked", "a file");
  const fs::path report = home.root() / "r.json";
  // The first argument is the export root and the second the result file. Keeping the result
  // outside the blocked root lets the failure still be written.
  r = run({"--skillpack-test", blocked.string(), report.string()}, home.root().string());
  EXPECT_EQ(r.exit_code, 1);
  result = json::parse(slurp(report));
  EXPECT_EQ(result["ok"], false);
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("创建技能包目录失败: ")) << result;
}

TEST_F(SkillpackSelfTest, InstallsOnlyIntoAThrowAwayHome) {
  // The `.claude` folder is what gives the installer a tool to install into; the run with the
  // empty home below has none and ends with status 1.
  const fs::path box = tmp / "TEMP-box";
  fs::create_directories(box / ".claude");
  auto r = run({"--skillpack-install-test"}, box.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path installed = box / ".claude" / "skills" / "kavio-aigc";
  EXPECT_EQ(json::parse(r.out),
            (json{{"home", box.string()},
                  {"installed", {{{"experimental", false}, {"path", installed.string()}, {"tool", "Claude Code"}}}},
                  {"ok", true}}));
  EXPECT_TRUE(fs::exists(installed / "SKILL.md"));

  // A throw-away home without any tool: nothing to install into.
  fs::create_directories(tmp / "empty");
  r = run({"--skillpack-install-test"}, (tmp / "empty").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(json::parse(r.out)["ok"], false);

  // Refused, with nothing written: homes that only look temporary, or are not there.
  const fs::path lookalike = home.root() / "my-temp-home";
  fs::create_directories(lookalike / ".claude");
  // The link's own path lies in the temporary folder but its target does not, so judging the path
  // by its text would wrongly accept it.
  fs::create_directory_symlink(lookalike, tmp / "link");
  struct Case {
    std::optional<std::string> home_value;
  } refused[] = {{lookalike.string()}, {(tmp / "link").string()}, {tmp.string()}, {""}, {std::nullopt}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.home_value.value_or("(unset)"));
    r = run({"--skillpack-install-test"}, c.home_value);
    // Status 2 marks a refusal, as opposed to 1 for an accepted home in which nothing could be
    // installed.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "拒绝执行：本测试会真往 HOME 下的各工具 skills 目录写文件。\n"
              "请先把 USERPROFILE（Windows）或 HOME 指到一个临时沙箱目录再跑。\n"
              "当前 HOME = " + c.home_value.value_or("") + "\n");
  }
  // The lookalike has a `.claude` folder, so an accepted run would have left files there. The link
  // leads to the same folder, so these checks cover both cases.
  EXPECT_FALSE(fs::exists(lookalike / ".claude" / "skills"));
  EXPECT_FALSE(fs::exists(lookalike / ".kavio"));
  EXPECT_FALSE(fs::exists(tmp / ".claude"));
}

}  // namespace
}  // namespace kavio
