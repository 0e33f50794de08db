// The task list in ~/.kavio/tasks.json.
#include "shell_fixture.hpp"

#include <sys/stat.h>

namespace kavio::testing_shell {
namespace {

class ShellTasks : public ShellTest {
 protected:
  fs::path file() const { return home.root() / ".kavio" / "tasks.json"; }

  json upsert(const json& task) {
    PageReply r = call("upsert_task", {{"task", task}});
    EXPECT_TRUE(r.ok) << r.value_text;
    return r.value();
  }

  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& t : call("list_tasks").value()) ids.push_back(t["id"].get<std::string>());
    return ids;
  }

  json stored() { return json::parse(testkit::slurp(file())); }

  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(ShellTasks, FirstUpsertCreatesTheFileInItsOwnFormat) {
  EXPECT_EQ(call("list_tasks").value(), json::array());
  EXPECT_FALSE(fs::exists(home.root() / ".kavio"));

  json task = upsert({{"id", "t1"}, {"name", "修复登录"}, {"dir", "/work/app"}, {"created_at", 42}, {"extra", 1}});
  EXPECT_EQ(task, (json{{"id", "t1"},
                        {"name", "修复登录"},
                        {"dir", "/work/app"},
                        {"status", "idle"},
                        {"source", "manual"},
                        {"assignee", nullptr},
                        {"external_ref", nullptr},
                        {"last_opened_at", 0},
                        {"created_at", 42},
                        {"tool", nullptr},
                        {"startup_cmd", nullptr},
                        {"kind", "task"},
                        {"order", 0},
                        {"expert", nullptr}}));
  EXPECT_EQ(testkit::slurp(file()),
            "{\n  \"version\": 1,\n  \"tasks\": [\n    {\n      \"id\": \"t1\",\n      \"name\": \"修复登录\",\n"
            "      \"dir\": \"/work/app\",\n      \"status\": \"idle\",\n      \"source\": \"manual\",\n"
            "      \"assignee\": null,\n      \"external_ref\": null,\n      \"last_opened_at\": 0,\n"
            "      \"created_at\": 42,\n      \"tool\": null,\n      \"startup_cmd\": null,\n      \"kind\": \"task\",\n"
            "      \"order\": 0,\n      \"expert\": null\n    }\n  ]\n}");
  EXPECT_EQ(call("list_tasks").value(), json::array({task}));
}

TEST_F(ShellTasks, FilesThatAreNotATaskListReadAsEmpty) {
  const std::string good_task = R"({"id":"a","name":"","dir":"/d"})";
  for (const std::string& text : std::vector<std::string>{
           std::string(R"({"version":1})"), std::string(R"({"tasks":[]})"),
        R"({"version":1,"tasks":[{"id":"a","name":""}]})", R"({"version":1,"tasks":[)" + good_task + "]} x",
        std::string(R"({"version":1,"tasks":[{"id":"a","id":"b","name":"","dir":"/d"}]})"),
        std::string(R"({"version":1,"tasks":[{"id":"a","name":"","dir":"/d","created_at":1.0}]})"),
        std::string(R"({"version":1,"tasks":[{"id":"a","name":"","dir":"/d","status":null}]})"),
        std::string(R"({"version":1,"tasks":[{"id":"a","name":"","dir":"/d","order":9223372036854775808}]})"),
        std::string(R"({"version":-1,"tasks":[]})"), std::string("{\"version\":1,\"tasks\":[{\"id\":\"\xff\"}]}"),
        std::string("")}) {
    home.write_file(".kavio/tasks.json", text);
    EXPECT_EQ(call("list_tasks").value(), json::array()) << text;
  }
  // Unknown keys and a version other than 1 are fine.
  home.write_file(".kavio/tasks.json", R"({"version":7,"more":true,"tasks":[)" + good_task + "]}");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
}

TEST_F(ShellTasks, AnUnreadableFileIsKeptAsideBeforeTheNextWrite) {
  const std::string broken = "{\"version\":1,\"tasks\":[{\"id\":\"keep me\",\"name\":\"\",\"dir\":\"/d\"},]}";
  home.write_file(".kavio/tasks.json", broken);
  EXPECT_EQ(call("list_tasks").value(), json::array());

  upsert({{"id", "new"}, {"name", ""}, {"dir", "/x"}});
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(home.root() / ".kavio")) {
    if (e.path().filename().string().starts_with("tasks.json.unreadable-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testkit::slurp(aside[0]), broken);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"new"});

  // A readable list is simply rewritten: nothing more is set aside.
  ASSERT_TRUE(call("remove_task", {{"id", "new"}}).ok);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(home.root() / ".kavio")) {
    files += e.is_regular_file() && e.path().filename() != "tasks.json.lock";
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(ShellTasks, WritesReplaceTheFileWholeThroughARename) {
  upsert({{"id", "a"}, {"name", ""}, {"dir", "/d"}});
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  upsert({{"id", "b"}, {"name", ""}, {"dir", "/d"}});
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written in place";
  EXPECT_EQ(after.st_mode & 0777, 0640u) << "the file's mode is kept";
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(home.root() / ".kavio")) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  // The lock file that lets one process at a time change the list stays.
  EXPECT_EQ(entries, (std::vector<std::string>{"tasks.json", "tasks.json.lock"})) << "no temporary sibling left behind";
}

TEST_F(ShellTasks, IdAndDirMustNotBeBlankButKeepTheirBlanks) {
  for (const json& task : {json{{"id", " \u3000"}, {"name", ""}, {"dir", "/d"}}, json{{"id", "x"}, {"name", ""}, {"dir", "\t"}}}) {
    PageReply r = call("upsert_task", {{"task", task}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), "任务缺少 id 或 dir");
  }
  EXPECT_FALSE(fs::exists(file()));
  upsert({{"id", " a "}, {"name", ""}, {"dir", "/d"}});
  upsert({{"id", "a"}, {"name", ""}, {"dir", "/d"}});
  EXPECT_EQ(stored()["tasks"].size(), 2u);
  EXPECT_EQ(stored()["tasks"][0]["id"], " a ");
}

TEST_F(ShellTasks, CreationTimeIsFilledInAndKeptAndOrderIsKept) {
  const std::int64_t before = now_ms();
  EXPECT_GE(upsert({{"id", "n"}, {"name", ""}, {"dir", "/d"}})["created_at"].get<std::int64_t>(), before);
  EXPECT_EQ(upsert({{"id", "p"}, {"name", ""}, {"dir", "/d"}, {"created_at", 42}})["created_at"], 42);
  EXPECT_EQ(upsert({{"id", "m"}, {"name", ""}, {"dir", "/d"}, {"created_at", -5}})["created_at"], -5);

  // Stored 42 is kept whatever the argument says; stored -5 (not positive)
  // becomes the current time; the stored order survives.
  ASSERT_TRUE(call("reorder_tasks", {{"ids", {"p", "m"}}}).ok);
  json p = upsert({{"id", "p"}, {"name", "x"}, {"dir", "/e"}, {"created_at", 7}, {"order", 99}, {"last_opened_at", 5}});
  EXPECT_EQ(p["created_at"], 42);
  EXPECT_EQ(p["order"], 1);
  EXPECT_EQ(p["name"], "x");
  json m = upsert({{"id", "m"}, {"name", ""}, {"dir", "/d"}});
  EXPECT_GE(m["created_at"].get<std::int64_t>(), before);
  EXPECT_EQ(m["order"], 2);
  // A field the argument leaves out takes its default.
  json p2 = upsert({{"id", "p"}, {"name", "x"}, {"dir", "/e"}});
  EXPECT_EQ(p2["last_opened_at"], 0);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"n", "p", "m"}));
}

TEST_F(ShellTasks, ReorderNumbersPositionsAndSkipsUnknownIds) {
  for (std::string id : {"a", "b", "c"}) upsert({{"id", id}, {"name", ""}, {"dir", "/d"}});
  ASSERT_TRUE(call("reorder_tasks", {{"ids", {"b", "x", "a"}}}).ok);
  json tasks = stored()["tasks"];
  EXPECT_EQ(tasks[0]["order"], 3);
  EXPECT_EQ(tasks[1]["order"], 1);
  EXPECT_EQ(tasks[2]["order"], 0);
  EXPECT_EQ(tasks[0]["id"], "a") << "stored sequence unchanged";
  ASSERT_TRUE(call("reorder_tasks", {{"ids", {"a", "c", "a"}}}).ok);
  EXPECT_EQ(stored()["tasks"][0]["order"], 3) << "the later position wins";
}

TEST_F(ShellTasks, ListOrderPutsUnplacedTasksFirstThenPositionsThenRecentOpening) {
  json content = {{"version", 1}, {"tasks", json::array()}};
  const std::vector<std::pair<int, int>> rows = {{2, 9}, {0, 1}, {1, 0}, {0, 5}, {-3, 0}, {1, 0}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    content["tasks"].push_back({{"id", fmt::format("t{}", i)}, {"name", ""}, {"dir", "/d"},
                             {"order", rows[i].first}, {"last_opened_at", rows[i].second}});
  }
  home.write_file(".kavio/tasks.json", content.dump());
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"t3", "t1", "t4", "t2", "t5", "t0"}));
  EXPECT_EQ(testkit::slurp(file()), content.dump()) << "listing writes nothing";
}

TEST_F(ShellTasks, DuplicateIdsInTheFile) {
  json content = {{"version", 3}, {"tasks", json::array()}};
  for (std::string name : {"first", "second", "other"}) {
    content["tasks"].push_back({{"id", name == "other" ? "o" : "d"}, {"name", name}, {"dir", "/d"}});
  }
  home.write_file(".kavio/tasks.json", content.dump());

  upsert({{"id", "d"}, {"name", "replaced"}, {"dir", "/d"}});
  ASSERT_TRUE(call("reorder_tasks", {{"ids", {"d"}}}).ok);
  json tasks = stored()["tasks"];
  EXPECT_EQ(tasks[0]["name"], "replaced");
  EXPECT_EQ(tasks[0]["order"], 1);
  EXPECT_EQ(tasks[1]["name"], "second");
  EXPECT_EQ(tasks[1]["order"], 0);
  EXPECT_EQ(stored()["version"], 1) << "upsert writes version 1";

  ASSERT_TRUE(call("remove_task", {{"id", "d"}}).ok);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"o"});
}

TEST_F(ShellTasks, RemoveAndReorderKeepTheVersionAndAlwaysWrite) {
  EXPECT_EQ(call("remove_task", {{"id", "nope"}}).value(), nullptr);
  EXPECT_EQ(stored(), (json{{"version", 1}, {"tasks", json::array()}})) << "created by a removal";

  home.write_file(".kavio/tasks.json", R"({"version": 5, "tasks": []})");
  ASSERT_TRUE(call("remove_task", {{"id", "nope"}}).ok);
  EXPECT_EQ(testkit::slurp(file()), "{\n  \"version\": 5,\n  \"tasks\": []\n}");
  home.write_file(".kavio/tasks.json", R"({"version": 6, "tasks": []})");
  ASSERT_TRUE(call("reorder_tasks", {{"ids", json::array()}}).ok);
  EXPECT_EQ(stored()["version"], 6);
}

TEST_F(ShellTasks, ArgumentErrorsUseThePageTexts) {
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  const std::string bad = "invalid args `task` for command `upsert_task`: ";
  const std::vector<Case> cases = {
      {"upsert_task", json::object(), "command upsert_task missing required key task"},
      {"upsert_task", {{"task", "t"}}, bad + "invalid type: string, expected struct Task"},
      {"upsert_task", {{"task", {{"id", "a"}, {"dir", "/d"}}}}, bad + "missing field `name`"},
      {"upsert_task", {{"task", {{"id", 1}, {"name", ""}, {"dir", "/d"}}}}, bad + "invalid type: integer `1`, expected a string"},
      {"upsert_task", {{"task", {{"id", "a"}, {"name", ""}, {"dir", "/d"}, {"status", nullptr}}}},
       bad + "invalid type: null, expected a string"},
      {"upsert_task", {{"task", {{"id", "a"}, {"name", ""}, {"dir", "/d"}, {"tool", 3}}}},
       bad + "invalid type: integer `3`, expected a string"},
      {"upsert_task", {{"task", {{"id", "a"}, {"name", ""}, {"dir", "/d"}, {"created_at", 1.5}}}},
       bad + "invalid type: floating point `1.5`, expected i64"},
      {"upsert_task", {{"task", {{"id", "a"}, {"name", ""}, {"dir", "/d"}, {"order", 9223372036854775808ull}}}},
       bad + "invalid value: integer `9223372036854775808`, expected i64"},
      {"remove_task", json::object(), "command remove_task missing required key id"},
      {"reorder_tasks", {{"ids", {"a", 2}}}, "invalid args `ids` for command `reorder_tasks`: invalid type: integer `2`, expected a string"},
  };
  for (const Case& c : cases) {
    PageReply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.value(), c.error);
  }
  EXPECT_FALSE(fs::exists(file()));
  // Optional texts take null; the stored record writes them as null.
  EXPECT_EQ(upsert({{"id", "a"}, {"name", ""}, {"dir", "/d"}, {"tool", nullptr}, {"expert", "e1"}})["expert"], "e1");
}

}  // namespace
}  // namespace kavio::testing_shell
