// The `action` command line, driven through the real executable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using nlohmann::json;

constexpr const char* kUsage = "invalid_input: use action list|describe|manifest|run|bundle|conformance|bindings";

class ActionCli : public testkit::HomeTest {
 protected:
  Captured mini(std::vector<std::string> args) {
    auto r = run_captured(Command(KAVIO_MINI_BIN, std::move(args)), std::chrono::seconds(60));
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    EXPECT_FALSE(r->timed_out);
    return *r;
  }

  // A success: one line of JSON on stdout, exit 0.
  json value_of(const Captured& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n"));
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "more than one line: " << r.out;
    auto v = parse_json_strict(r.out.substr(0, r.out.size() ? r.out.size() - 1 : 0));
    EXPECT_TRUE(v) << r.out;
    return v ? *v : json();
  }

  // A failure: nothing on stdout, one line {"error":…,"ok":false} on stderr, exit 2.
  json error_of(const Captured& r) {
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("{\"error\":")) << r.err;
    EXPECT_TRUE(r.err.ends_with("}\n")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    auto doc = parse_json_strict(r.err);
    EXPECT_TRUE(doc) << r.err;
    if (!doc) return json();
    EXPECT_EQ((*doc)["ok"], false);
    EXPECT_TRUE((*doc)["error"].is_object());
    return (*doc)["error"];
  }
};

struct ErrorCase {
  std::vector<std::string> args;
  std::string code;
  std::string message;  // exact, or a prefix when it ends with "*"
};

class ActionCliErrors : public ActionCli {
 protected:
  void check(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + (c.args.size() > 3 ? c.args[3] : "") : c.args[0]);
      auto error = error_of(mini(c.args));
      EXPECT_EQ(error["code"], c.code);
      std::string message = error.value("message", "");
      if (c.message.ends_with("*")) {
        EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 1))) << message;
      } else {
        EXPECT_EQ(message, c.message);
      }
      EXPECT_TRUE(error.contains("blame"));
      EXPECT_TRUE(error["retriable"].is_boolean());
    }
  }
};

TEST_F(ActionCliErrors, UsageAndLookup) {
  check({
      {{"action"}, "invalid_input", kUsage},
      {{"action", "bogus"}, "invalid_input", kUsage},
      {{"action", "List"}, "invalid_input", kUsage},
      {{"action", "describe"}, "invalid_input", "invalid_input: action id required"},
      {{"action", "describe", "no.such"}, "unknown_action", "unknown_action: no.such"},
      {{"action", "run"}, "invalid_input", "invalid_input: action id required"},
      {{"action", "run", "no.such"}, "unknown_action", "unknown_action: no.such"},
      // The id is always the fourth argument, whatever it holds.
      {{"action", "run", "--yes", "runtime.crash.inspect"}, "unknown_action", "unknown_action: --yes"},
  });
}

// Not bundled with this build yet: still a clean error document.
TEST_F(ActionCli, ReportsAreRoutedWithTheirExitCodes) {
  // bindings over an empty source folder: a report on stdout, status by its "ok".
  std::filesystem::create_directories(home.root() / "src");
  auto bindings = mini({"action", "bindings", "--src", (home.root() / "src").string()});
  auto report = parse_json_strict(bindings.out);
  ASSERT_TRUE(report) << bindings.out << bindings.err;
  EXPECT_EQ(bindings.exit_code, (*report)["ok"].get<bool>() ? 0 : 1);

  // bundle to a folder that does not exist: status 2, nothing on stdout.
  auto bundle = mini({"action", "bundle", "--out", (home.root() / "no" / "such" / "b.json").string()});
  EXPECT_EQ(bundle.exit_code, 2) << bundle.err;
  EXPECT_EQ(bundle.out, "");
  auto written = mini({"action", "bundle", "--out", (home.root() / "b.json").string()});
  EXPECT_EQ(written.exit_code, 0) << written.err;
  auto doc = parse_json_strict(testkit::slurp(home.root() / "b.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["schema"], "kavio.support-bundle/1");
}

TEST_F(ActionCliErrors, RunInput) {
  check({
      {{"action", "run", "runtime.crash.inspect", "--input", "{not json"}, "invalid_input",
       "invalid_input: 入参不是合法 JSON: *"},
      {{"action", "run", "runtime.crash.inspect", "--input", "{} trailing"}, "invalid_input",
       "invalid_input: 入参不是合法 JSON: *"},
      // The file wins over --input, even when its path is missing.
      {{"action", "run", "runtime.crash.inspect", "--input", "{}", "--input-file"}, "invalid_input",
       "invalid_input: --input-file 后面要跟路径"},
      {{"action", "run", "runtime.crash.inspect", "--input-file", "/nonexistent/in.json"}, "invalid_input",
       "invalid_input: 读不到 /nonexistent/in.json: No such file or directory"},
      {{"action", "run", "runtime.crash.inspect", "--input-file", "/"}, "invalid_input",
       "invalid_input: 读不到 /: Is a directory"},
  });
}

TEST_F(ActionCliErrors, InputFileThatIsNotUtf8CannotBeRead) {
  auto path = home.write_file("in.json", "{\"days\": \"\xff\"}");
  auto error = error_of(mini({"action", "run", "runtime.journal.inspect", "--input-file", path.string()}));
  EXPECT_EQ(error["message"], "invalid_input: 读不到 " + path.string() + ": stream did not contain valid UTF-8");
}

TEST_F(ActionCli, ListDescribeManifestRecipes) {
  auto list = value_of(mini({"action", "list"}));
  ASSERT_TRUE(list.is_array());
  ASSERT_GE(list.size(), 56u);
  EXPECT_EQ(list[0]["id"], "runtime.command_guard.inspect");
  EXPECT_EQ(list[55]["id"], "runtime.aitool.uninstall");
  EXPECT_FALSE(list[0].contains("bindings"));

  auto spec = value_of(mini({"action", "describe", "runtime.driver.apply"}));
  EXPECT_EQ(spec["effect"], "write");
  EXPECT_TRUE(spec["input_schema"]["properties"].contains("confirm"));
  EXPECT_EQ(spec, list[28]);

  auto manifest = value_of(mini({"action", "manifest"}));
  EXPECT_EQ(manifest["spec_version"], "0.6.0");
  EXPECT_EQ(manifest["actions"].size(), list.size());
  EXPECT_EQ(manifest["surfaces"].size(), 2u);

  // `recipes` works although the usage text leaves it out.
  auto recipes = value_of(mini({"action", "recipes"}));
  ASSERT_EQ(recipes.size(), 5u);
  EXPECT_EQ(recipes[0]["id"], "recipe.chat.diagnose_stall");
}

TEST_F(ActionCli, RunReadsAndRecordsTheCliSurface) {
  auto out = value_of(mini({"action", "run", "runtime.crash.inspect"}));
  EXPECT_TRUE(out.is_object());
  EXPECT_TRUE(out.contains("ready")) << out.dump();
  // `--input` as the last argument has no value: the input is the empty object.
  value_of(mini({"action", "run", "runtime.crash.inspect", "--input"}));

  std::string log = testkit::slurp(home.root() / ".kavio" / "logs" / "actions.log");
  EXPECT_NE(log.find("] cli runtime.crash.inspect ms="), std::string::npos) << log;
  EXPECT_NE(log.find("keys=[] ok"), std::string::npos) << log;

  // And the journal got the run with the same surface.
  std::string journal;
  for (const auto& f : std::filesystem::directory_iterator(home.root() / ".kavio" / "journal")) {
    journal += testkit::slurp(f.path());
  }
  EXPECT_NE(journal.find("\"via\":\"cli\""), std::string::npos) << journal;
  EXPECT_NE(journal.find("\"name\":\"runtime.crash.inspect\""), std::string::npos) << journal;
}

TEST_F(ActionCli, InputFromFileReachesTheRunner) {
  auto path = home.write_file("in.json", R"({"unexpected": 1})");
  auto error = error_of(mini({"action", "run", "runtime.crash.inspect", "--input-file", path.string()}));
  EXPECT_EQ(error["message"], "invalid_input: 未知字段 `unexpected`（该动作不收这个参数）");
}

TEST_F(ActionCli, YesPassesTheConfirmationGate) {
  const std::string id = "runtime.context_menu.set";
  auto refused = error_of(mini({"action", "run", id, "--input", R"({"enabled": false})"}));
  EXPECT_EQ(refused["code"], "confirmation_required");
  EXPECT_EQ(refused["message"],
            "confirmation_required: `" + id + "` 会改这台机器，必须显式传 confirm=true（CLI 用 --yes）");

  // With --yes the gate is passed: whatever the action answers, it is not the gate.
  auto r = mini({"action", "run", id, "--input", R"({"enabled": false})", "--yes"});
  if (r.exit_code == 2) {
    EXPECT_NE(error_of(r)["code"], "confirmation_required");
  } else {
    EXPECT_EQ(value_of(r)["enabled"], false);
  }

  // --yes leaves an input that is not an object untouched, so the gate still refuses it.
  auto array = error_of(mini({"action", "run", id, "--input", "[1]", "--yes"}));
  EXPECT_EQ(array["code"], "confirmation_required");
}

// A read action takes no confirmation: --yes changes nothing for it, with or
// without an input of its own.
TEST_F(ActionCli, YesIsHarmlessForActionsThatNeedNoConfirmation) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"action", "run", "runtime.crash.inspect", "--yes"},
        std::vector<std::string>{"action", "run", "runtime.crash.inspect", "--input", "{}", "--yes"}}) {
    EXPECT_TRUE(value_of(mini(args)).is_object());
  }
}

}  // namespace
}  // namespace kavio
