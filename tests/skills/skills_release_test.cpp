// The built-in skills: the embedded texts are the files under resources/skills
// byte for byte, and every release (the default folder, the AI tools' folders,
// an export to a chosen folder, the start-up job) writes exactly those bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/fake_page.hpp"
#include "host/startup_jobs.hpp"
#include "skills/builtin_skills.hpp"
#include "skills/commands.hpp"
#include "lib/topic_log.hpp"
#include "platform/environment.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using testkit::slurp;

// Drives the release of the built-in skills through each of its entry points and compares what
// lands on disk with the embedded table. The first test ties that table to the resource files, so
// the later ones can use the table alone as their reference. Tests work in temporary homes with a
// reduced PATH, so the tools found are those a test puts there itself. The order of the table
// matters throughout: it decides which folder an export reports, and which skills exist after an
// export that fails part-way.
const std::vector<std::string> kNames = {
    "kavio-aigc", "kavio-vision",      "kavio-teamwork",    "kavio-web", "kavio-ppt",  "kavio-docx",  "kavio-xlsx",
    "kavio-office-read", "kavio-office-edit", "kavio-cad", "kavio-mail", "kavio-browse", "kavio-pdf"};

// Every released file under `root` holds the embedded bytes.
void expect_released(const fs::path& root) {
  // Checks in one direction, from table to disk, so extra files under the root pass; the
  // stale-file test depends on that. A missing file ends this helper only, and the calling test
  // carries on.
  for (const auto& skill : builtin_skill_table()) {
    for (const auto& file : skill.files) {
      const fs::path path = root / skill.name / file.path;
      ASSERT_TRUE(fs::is_regular_file(path)) << path;
      // Compared as a bool so that a mismatch prints the path and not two whole file texts.
      EXPECT_TRUE(slurp(path) == file.text) << path << " differs from the embedded text";
    }
  }
}

// Fixture that owns the process-wide state these tests change: PATH and the two folder callbacks.
// TearDown puts it back so that one test cannot influence the next.
class SkillsRelease : public testkit::HomeTest {
 protected:
  void SetUp() override {
    saved_path_ = env_raw("PATH");
    // No `pi` of the machine may count: the children's PATH is the home's tools only.
    env_set("PATH", "/usr/bin:/bin");
    // A stray pi command would add a record and break the exact counts below. A fatal failure here
    // skips the test body, while TearDown still runs.
    ASSERT_FALSE(fs::exists("/usr/bin/pi") || fs::exists("/bin/pi") || fs::exists("/usr/local/bin/pi") ||
                 fs::exists("/opt/homebrew/bin/pi"))
        << "a pi command outside the test home";
  }
  void TearDown() override {
    // The callbacks set by a test capture its local variables by reference, so they must be
    // dropped once the body has returned.
    set_skill_folder_chooser({});
    set_skill_folder_revealer({});
    if (saved_path_) env_set("PATH", *saved_path_);
  }
  std::string log() const { return slurp(topic_log_file_path("skillpack")); }
  std::optional<std::string> saved_path_;
};

TEST_F(SkillsRelease, TheTableIsTheResourceFilesByteForByteInTheirFixedOrder) {
  // Compares order as well as names. The failure test reads "before" and "after" from this order.
  EXPECT_EQ(builtin_skill_names(), kNames);
  const fs::path resources = fs::path(KAVIO_SOURCE_DIR) / "resources" / "skills";
  std::size_t files = 0;
  for (const auto& skill : builtin_skill_table()) {
    ASSERT_FALSE(skill.files.empty());
    // SKILL.md has to come first because the front matter check below takes the first file as the
    // manual. The assertion above keeps front() off an empty list.
    EXPECT_EQ(skill.files.front().path, "SKILL.md") << skill.name;
    for (const auto& file : skill.files) {
      ++files;
      EXPECT_TRUE(slurp(resources / skill.name / file.path) == file.text) << skill.name << "/" << file.path;
    }
    // The front matter agents (and the AI-facing manual) read.
    const std::string_view md = skill.files.front().text;
    EXPECT_TRUE(md.starts_with(fmt::format("---\nname: {}\ndescription: ", skill.name))) << skill.name;
    // The search starts at offset 4, just past the opening "---" and its newline, so only a later
    // closing fence can match.
    EXPECT_NE(md.find("\n---\n", 4), std::string_view::npos) << skill.name;
  }
  // Nothing under resources/skills is left out of the table.
  std::size_t on_disk = 0;
  // The bool adds 1 for a regular file and 0 for a folder.
  for (const auto& entry : fs::recursive_directory_iterator(resources)) on_disk += entry.is_regular_file();
  EXPECT_EQ(files, on_disk);
  // Adding or removing a resource file means changing this number too.
  EXPECT_EQ(files, 35u);
}

TEST_F(SkillsRelease, ExportWritesEverySkillIntoTheDefaultFolderAndKeepsStaleFiles) {
  const fs::path root = home.root() / ".kavio" / "skills";
  home.write_file(".kavio/skills/kavio-aigc/SKILL.md", "an older text that is much longer than anything\n");
  home.write_file(".kavio/skills/kavio-aigc/scripts/old-script.mjs", "stale");
  auto exported = export_builtin_skills();
  ASSERT_TRUE(exported) << exported.error();
  // The result is the folder of the first skill, not the root that was exported to.
  EXPECT_EQ(*exported, root / "kavio-aigc");
  expect_released(root);
  EXPECT_EQ(slurp(root / "kavio-aigc/scripts/old-script.mjs"), "stale");
}

TEST_F(SkillsRelease, ExportStopsAtTheFirstFolderOrFileItCannotWrite) {
  const fs::path target = home.root() / "out";
  // A file where the kavio-aigc folder belongs: nothing can be written.
  home.write_file("out/kavio-aigc", "in the way");
  auto blocked = export_builtin_skills(target);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建技能包目录失败: ")) << blocked.error();
  // kavio-vision is second in the table, so its absence shows that the export stopped and did not
  // skip ahead.
  EXPECT_FALSE(fs::exists(target / "kavio-vision"));

  // A folder where kavio-web's SKILL.md belongs: the skills before it stay.
  fs::remove(target / "kavio-aigc");
  // The skill's folder can be used here, so the failure moves from creating a folder to writing a
  // file and brings the other error text.
  fs::create_directories(target / "kavio-web" / "SKILL.md");
  auto failed = export_builtin_skills(target);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(fmt::format("写入 {} 失败: ", (target / "kavio-web" / "SKILL.md").string())))
      << failed.error();
  // kavio-teamwork comes directly before kavio-web in the table and kavio-ppt directly after it,
  // so these two checks pin the exact stopping point.
  EXPECT_TRUE(fs::is_regular_file(target / "kavio-teamwork" / "scripts" / "call-agent.mjs"));
  EXPECT_FALSE(fs::exists(target / "kavio-ppt"));
}

TEST_F(SkillsRelease, ReleasesRunningAtOnceNeverLeaveAHalfWrittenFile) {
  // The start-up job, the action and an export may write the same files at the same time.
  const fs::path root = home.root() / "shared";
  const auto& skill = builtin_skill_table()[0];
  // Needs a first skill with at least two files.
  const fs::path watched = root / skill.name / skill.files[1].path;
  std::atomic<bool> stop = false;
  std::atomic<int> partial = 0;
  std::thread reader([&] {
    while (!stop) {
      // Until the first write the file does not exist, and reading it then would count as a
      // partial file.
      if (!fs::exists(watched)) continue;
      if (std::string text = slurp(watched); text != skill.files[1].text) ++partial;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&] {
      // A failed export adds 1. Three threads with four rounds each make 12 exports, and the total
      // is asserted on the main thread after the joins.
      for (int n = 0; n < 4; ++n) failures += !export_builtin_skills(root).has_value();
    });
  }
  // The writers finish before the stop flag is set, so the reader keeps polling until the last
  // export is done. The reader is joined next because it uses this test's locals.
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(partial, 0);
  expect_released(root);
  // No temporary file with ".tmp-" in its name may remain once the exports have ended.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

// One machine setup and the records it must produce, in order.
struct ToolCase {
  const char* what;
  std::vector<std::string> folders;  // under the home
  bool pi_command;
  std::vector<std::pair<std::string, std::string>> expected;  // tool label, skills folder under the home
};

TEST_F(SkillsRelease, EachPresentToolGetsTheSkillsInTableOrder) {
  const std::vector<ToolCase> cases = {
      {"nothing", {}, false, {}},
      {"only OpenClaw", {".openclaw"}, false, {{"OpenClaw/ClawX", ".openclaw/skills"}}},
      {"a pi command without ~/.pi", {}, true, {{"pi（Agent Skills 标准目录）", ".agents/skills"}}},
      {"all three",
       {".pi", ".openclaw", ".claude"},
       false,
       {{"Claude Code", ".claude/skills"},
        {"OpenClaw/ClawX", ".openclaw/skills"},
        {"pi（Agent Skills 标准目录）", ".agents/skills"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home for each case keeps the folders of one case from being detected in the next.
    testkit::TempHome own;
    env_set("PATH", "/usr/bin:/bin");
    // The last case creates .pi first and .claude last but expects Claude Code first, so the
    // record order cannot come from creation order.
    for (const auto& f : c.folders) fs::create_directories(own.root() / f);
    if (c.pi_command) own.write_program("pi", "echo 0.9.1");
    const auto records = install_skill_packs_into_tools();
    // Fatal, because the loop below indexes the expected list by record position.
    ASSERT_EQ(records.size(), c.expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].tool, c.expected[i].first);
      EXPECT_EQ(records[i].path, (own.root() / c.expected[i].second / "kavio-aigc").string());
      EXPECT_FALSE(records[i].experimental);
      expect_released(own.root() / c.expected[i].second);
      // Comparing the dumped text also checks the key order, which comparing parsed objects might
      // miss.
      EXPECT_EQ(skill_pack_target_to_json(records[i]).dump(),
                ordered_json({{"tool", records[i].tool}, {"path", records[i].path}, {"experimental", false}}).dump());
    }
    // Checked for the "nothing" case as well: the heading is logged even when no tool is present.
    EXPECT_NE(slurp(topic_log_file_path("skillpack")).find("===== 把 AI 技能包装进已装的工具 ====="),
              std::string::npos);
  }
}

TEST_F(SkillsRelease, AToolFolderThatFailsIsLoggedAndTheOthersAreStillServed) {
  fs::create_directories(home.root() / ".openclaw");
  // Claude Code's skills "folder" is a file: its export fails.
  home.write_file(".claude/skills", "not a folder");
  const auto records = install_skill_packs_into_tools();
  // The failed tool appears in the log only; the records list just the successful exports.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tool, "OpenClaw/ClawX");
  const std::string text = log();
  EXPECT_NE(text.find("] Claude Code ✗ 创建技能包目录失败: "), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("] OpenClaw/ClawX ✓ → {}", records[0].path)), std::string::npos) << text;
}

TEST_F(SkillsRelease, TheActionReleasesToTheDefaultFolderAndTheTools) {
  wire_skills();
  fs::create_directories(home.root() / ".openclaw");
  // The config starts without a "commands" entry, so the value checked below must have been added
  // by the install.
  home.write_file(".openclaw/openclaw.json", "{\n  \"gateway\": {}\n}\n");
  auto result = run_action("runtime.skillpack.install", json{{"confirm", true}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["default_dir"], (home.root() / ".kavio/skills/kavio-aigc").string());
  ASSERT_EQ((*result)["installed"].size(), 1u);
  EXPECT_EQ((*result)["installed"][0]["tool"], "OpenClaw/ClawX");
  EXPECT_EQ((*result)["installed"][0]["experimental"], false);
  expect_released(home.root() / ".kavio/skills");
  // OpenClaw's text commands are switched on as part of the install.
  auto config = json::parse(slurp(home.root() / ".openclaw/openclaw.json"));
  EXPECT_EQ(config["commands"]["text"], true);

  // Nothing present: "installed" is empty, the default folder still written.
  testkit::TempHome bare;
  // The second home is now the current one, so the same action must resolve its paths afresh;
  // default_dir below confirms it.
  auto empty = run_action("runtime.skillpack.install", json{{"confirm", true}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["installed"], json::array());
  EXPECT_EQ((*empty)["default_dir"], (bare.root() / ".kavio/skills/kavio-aigc").string());
}

TEST_F(SkillsRelease, PageCommandsInstallAndExport) {
  wire_skills();
  testkit::FakePage page;
  fs::create_directories(home.root() / ".claude");

  auto installed = page.call("install_skill_pack");
  ASSERT_TRUE(installed.ok) << installed.value_text;
  EXPECT_EQ(installed.value()["default_dir"], (home.root() / ".kavio/skills/kavio-aigc").string());
  EXPECT_EQ(installed.value()["installed"][0]["tool"], "Claude Code");
  expect_released(home.root() / ".claude/skills");

  std::vector<fs::path> revealed;
  int asked = 0;
  // Set after the install call above, so the list holds exports only.
  set_skill_folder_revealer([&](const fs::path& p) { revealed.push_back(p); });
  set_skill_folder_chooser([&]() -> std::optional<fs::path> {
    ++asked;
    return std::nullopt;  // the user cancels
  });

  const fs::path chosen = home.root() / "给客户";
  auto exported = page.call("export_skill_pack", {{"dest", chosen.string()}});
  ASSERT_TRUE(exported.ok) << exported.value_text;
  EXPECT_EQ(exported.value(), (chosen / "kavio-aigc").string());
  expect_released(chosen);
  EXPECT_EQ(asked, 0);

  // Blanks open the chooser; cancelling it exports to ~/.kavio/skills.
  fs::remove_all(home.root() / ".kavio/skills");
  // The default folder was filled by the install and has just been removed, so the files found
  // below must come from this export.
  auto fallback = page.call("export_skill_pack", {{"dest", "   "}});
  ASSERT_TRUE(fallback.ok) << fallback.value_text;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(fallback.value(), (home.root() / ".kavio/skills/kavio-aigc").string());
  expect_released(home.root() / ".kavio/skills");

  // A folder picked in the chooser is the target.
  const fs::path picked = home.root() / "picked";
  // Replaces the cancelling chooser. This call sends no "dest" at all, which must open the chooser
  // just as blanks do.
  set_skill_folder_chooser([&]() -> std::optional<fs::path> { return picked; });
  auto chosen_reply = page.call("export_skill_pack");
  ASSERT_TRUE(chosen_reply.ok) << chosen_reply.value_text;
  EXPECT_EQ(chosen_reply.value(), (picked / "kavio-aigc").string());
  // One entry per successful export, in call order, each naming the first skill's folder inside
  // the target.
  EXPECT_EQ(revealed, (std::vector<fs::path>{chosen / "kavio-aigc", home.root() / ".kavio/skills/kavio-aigc",
                                             picked / "kavio-aigc"}));

  // A failed export rejects with its text and shows nothing.
  home.write_file("blocked/kavio-aigc", "x");
  auto failed = page.call("export_skill_pack", {{"dest", (home.root() / "blocked").string()}});
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value().get<std::string>().starts_with("创建技能包目录失败: ")) << failed.value_text;
  EXPECT_EQ(revealed.size(), 3u);
}

TEST_F(SkillsRelease, TheStartUpJobReleasesIntoTheDefaultFolderAndTheTools) {
  wire_skills();
  EXPECT_TRUE(static_cast<bool>(startup_job(startup_slot::kInstallBuiltinSkills)));
  fs::create_directories(home.root() / ".claude");
  // Called directly with zero milliseconds and checked straight after, so both releases must be
  // complete when it returns. The .claude folder is created after the wiring, so tools must be
  // looked up when the job runs.
  install_builtin_skills(std::chrono::milliseconds(0));
  expect_released(home.root() / ".kavio/skills");
  expect_released(home.root() / ".claude/skills");
}

}  // namespace
}  // namespace kavio
