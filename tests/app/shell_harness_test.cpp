// The shell's desktop commands end to end: the real executable of the command
// harness, one request a line.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

class ShellHarness : public testkit::HomeTest {
 protected:
  std::map<int, json> run(const fs::path& program, const std::vector<json>& requests) {
    Command cmd(program.string());
    cmd.set_env("TMPDIR", (home.root()).string());
    auto r = run_captured(cmd, 60s, testkit::harness_input(requests));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return {};
    return testkit::harness_answers(r->out);
  }
};

TEST_F(ShellHarness, GetEnvKnowsALocalInstall) {
  const fs::path bundle = home.root() / ".kavio" / "Kavio.app" / "Contents" / "MacOS";
  fs::create_directories(bundle);
  fs::copy_file(KAVIO_CMD_HARNESS_BIN, bundle / "kavio-mini");
  fs::permissions(bundle / "kavio-mini", fs::perms::owner_all);

  auto local = run(bundle / "kavio-mini", {json{{"id", 1}, {"cmd", "get_env"}}});
  ASSERT_TRUE(local[1]["ok"].get<bool>()) << local[1];
  EXPECT_EQ(local[1]["value"]["running_from_local"], true);
  EXPECT_EQ(local[1]["value"]["install_dir"], (home.root() / ".kavio").string());

  auto elsewhere = run(KAVIO_CMD_HARNESS_BIN, {json{{"id", 1}, {"cmd", "get_env"}}});
  EXPECT_EQ(elsewhere[1]["value"]["running_from_local"], false);
}

TEST_F(ShellHarness, TasksFilesAndPastesRoundTrip) {
  home.write_file("w/b.txt", "hello");
  auto answers = run(KAVIO_CMD_HARNESS_BIN,
                     {json{{"id", 1}, {"cmd", "upsert_task"}, {"args", {{"task", {{"id", "t"}, {"name", "n"}, {"dir", "/d"}}}}}},
                      json{{"id", 2}, {"cmd", "list_tasks"}},
                      json{{"id", 3}, {"cmd", "list_dir"}, {"args", {{"path", (home.root() / "w").string()}}}},
                      json{{"id", 4}, {"cmd", "read_text_file"}, {"args", {{"path", (home.root() / "w" / "b.txt").string()}}}},
                      json{{"id", 5}, {"cmd", "save_pasted_image"}, {"args", {{"bytes", {104, 105}}, {"ext", "txt"}}}},
                      json{{"id", 6}, {"cmd", "open_browser"}, {"args", {{"url", "http://localhost@evil.example/"}, {"label", "browser-1"}}}}});
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[2]["value"][0]["id"], "t");
  EXPECT_EQ(answers[3]["value"], json::parse(R"([{"is_dir":false,"name":"b.txt","path":")" +
                                             (home.root() / "w" / "b.txt").string() + R"(","size":5}])"));
  EXPECT_EQ(answers[4]["value"], "hello");
  ASSERT_TRUE(answers[5]["ok"].get<bool>()) << answers[5];
  EXPECT_EQ(testkit::slurp(answers[5]["value"].get<std::string>()), "hi");
  EXPECT_EQ(answers[6]["error"], "只允许 https 或 http://localhost");
  EXPECT_TRUE(fs::exists(home.root() / ".kavio" / "tasks.json"));
}

}  // namespace
}  // namespace kavio
