#include "journal/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "journal/conformance.hpp"
#include "journal/diagnostics.hpp"
#include "lib/home.hpp"
#include "lib/version.hpp"
#include "platform/environment.hpp"
#include "test_catalog.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// Sets the user-name variables for one test and puts them back afterwards.
class UserName {
 public:
  explicit UserName(const std::string& user) {
    for (const char* name : {"USERNAME", "USER"}) saved_[name] = env_raw(name);
    env_unset("USERNAME");
    env_set("USER", user);
  }
  ~UserName() {
    for (const auto& [name, value] : saved_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class Bundle : public testkit::HomeTest {
 protected:
  void SetUp() override { testing_catalog::install(); }
  void TearDown() override { testing_catalog::release(); }

  int run(std::vector<std::string> extra, std::string& out, std::string& err) {
    std::vector<std::string> args = {"kavio-mini", "action", "bundle"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream o, e;
    int status = action_bundle_main(args, o, e);
    out = o.str();
    err = e.str();
    return status;
  }
};

json row_of(const json& probes, const std::string& id) {
  for (const auto& row : probes) {
    if (row["id"] == id) return row;
  }
  return nullptr;
}

TEST_F(Bundle, DocumentShape) {
  json doc = collect_support_bundle(Redaction::Off);
  EXPECT_EQ(doc["schema"], "kavio.support-bundle/1");
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["app"]["version"], kAppVersion);
  EXPECT_EQ(doc["app"]["profile"], "release");
  EXPECT_TRUE(doc["app"]["os"].is_string() && doc["app"]["arch"].is_string());

  auto specs = list_action_specs();
  size_t reads = 0, probeable = 0;
  std::vector<std::string> expected_ids;
  for (const auto& s : specs) {
    if (s.effect != "read") continue;
    ++reads;
    if (!has_required_input(s)) {
      ++probeable;
      expected_ids.push_back(s.id);
    }
  }
  const json& probes = doc["probes"];
  std::vector<std::string> ids;
  size_t failed = 0;
  for (const auto& row : probes) {
    ids.push_back(row["id"]);
    if (row["ok"] == false) ++failed;
  }
  EXPECT_EQ(ids, expected_ids);  // catalog order, only reads without required input
  EXPECT_EQ(doc["actions"], json({{"total", specs.size()},
                                  {"read", reads},
                                  {"write", specs.size() - reads},
                                  {"probed", probeable},
                                  {"failed", failed}}));

  json fast = row_of(probes, "app.t.fast");
  EXPECT_TRUE(fast["ms"].is_number_unsigned());
  fast.erase("ms");
  EXPECT_EQ(fast, json::parse(R"({"id":"app.t.fast","ok":true,"value":{"a":1}})"));
  EXPECT_EQ(row_of(probes, "app.t.fail")["error"],
            action_error_json(classify_action_error("network: connection refused")));
  json hang = row_of(probes, "app.t.hang");
  EXPECT_EQ(hang["ok"], false);
  EXPECT_GE(hang["ms"].get<std::uint64_t>(), testing_catalog::kHangTimeoutMs);
  EXPECT_EQ(hang["error"], json::parse(R"({"code":"timeout","message":"超过自己声明的 timeout_ms=100",
      "hint":"动作卡住了 —— 支持包不等它，剩下的照常采集","blame":"bug","retriable":true})"));
  // Probing went on after the hung action.
  EXPECT_EQ(row_of(probes, "app.t.notobj")["value"], json::array({1}));
  EXPECT_TRUE(row_of(probes, "app.t.needs").is_null());
  EXPECT_TRUE(row_of(probes, "app.t.noschema").is_null());
  EXPECT_TRUE(row_of(probes, "app.t.gate").is_null());

  json not_ready = json::array();
  for (const auto& row : doc["not_ready"]) {
    if (row["id"].get<std::string>().starts_with("app.t.")) not_ready.push_back(row);
  }
  EXPECT_EQ(not_ready, json::parse(R"([{"id":"app.t.notready","blockers":["x",3]},
                                       {"id":"app.t.bare","blockers":null}])"));
  EXPECT_EQ(testing_catalog::gate().write_calls.load(), 0);
}

TEST_F(Bundle, LogTailsNewestFirst) {
  fs::path logs = logs_dir();
  home.write_file(".kavio/logs/old.log", "old line\n");
  home.write_file(".kavio/logs/new.log", std::string(5000, 'a') + "END\n");
  home.write_file(".kavio/logs/notes.txt", "not a log\n");
  struct utimbuf past{1000, 1000};
  ::utime((logs / "old.log").c_str(), &past);
  json doc = collect_support_bundle(Redaction::Off);
  ASSERT_EQ(doc["logs"].size(), 2u);
  EXPECT_EQ(doc["logs"][0]["module"], "new");
  EXPECT_EQ(doc["logs"][0]["tail"].get<std::string>().size(), 4096u);
  EXPECT_TRUE(doc["logs"][0]["tail"].get<std::string>().ends_with("END\n"));
  EXPECT_EQ(doc["logs"][1], json({{"module", "old"}, {"tail", "old line\n"}}));
}

TEST_F(Bundle, RedactionOnAndOff) {
  UserName user("alicetest");
  home.write_file(".kavio/logs/actions.log",
                  "[2024-01-01 00:00:00] /Users/AliceTest/x mail alice@example.com key sk-abcdefghijklmnop1234\n");
  std::string out, err;

  ASSERT_EQ(run({"--no-redact"}, out, err), 0);
  json raw = json::parse(out);
  std::string raw_tail = raw["logs"][0]["tail"];
  EXPECT_NE(raw_tail.find("AliceTest"), std::string::npos);
  EXPECT_NE(raw_tail.find("alice@example.com"), std::string::npos);
  EXPECT_NE(raw_tail.find("sk-abcdefghijklmnop1234"), std::string::npos);

  ASSERT_EQ(run({}, out, err), 0);
  json masked = json::parse(out);
  EXPECT_EQ(masked["logs"][0]["tail"],
            "[2024-01-01 00:00:00] /Users/用户/x mail ***@*** key ***\n");
  EXPECT_EQ(masked["schema"], "kavio.support-bundle/1");
  EXPECT_EQ(masked["actions"], raw["actions"]);  // numbers untouched
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(Bundle, OutWritesFileAndPrintsSummary) {
  fs::path path = home.root() / "bundle.json";
  std::string out, err;
  ASSERT_EQ(run({"--out", path.string()}, out, err), 0);
  EXPECT_EQ(err, "");
  std::string text = testkit::slurp(path);
  json doc = json::parse(text);
  EXPECT_EQ(doc["schema"], "kavio.support-bundle/1");
  EXPECT_NE(text.find("\n  \"actions\": {"), std::string::npos);  // pretty, two spaces
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  json summary = json::parse(out);
  EXPECT_EQ(summary, json({{"bytes", text.size()},
                           {"failed", doc["actions"]["failed"]},
                           {"ok", doc["ok"]},
                           {"out", path.string()},
                           {"probes", doc["actions"]["probed"]}}));
  EXPECT_EQ(out.rfind("{\"bytes\":", 0), 0u);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // --out as the last argument prints the bundle itself.
  ASSERT_EQ(run({"--out"}, out, err), 0);
  EXPECT_EQ(json::parse(out)["schema"], "kavio.support-bundle/1");
}

TEST_F(Bundle, UnwritableOutFails) {
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {{(home.root() / "no" / "such" / "b.json").string(), "No such file or directory"},
               {home.root().string(), "Is a directory"}};
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(run({"--out", c.path}, out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, json({{"ok", false}, {"error", "写不了 " + c.path + ": " + c.reason}}).dump() + "\n");
    EXPECT_EQ(err.rfind("{\"error\":\"写不了 ", 0), 0u);
  }
}

TEST(Redact, Texts) {
  UserName user("Bob_Li");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain 中文 text", "plain 中文 text"},
      {"ping bob_li, BOB_LI and Bob_Li", "ping 用户, 用户 and 用户"},
      {"mail a.b+c@mail.example.org.", "mail ***@***."},
      {"not@mail and @x.com and a@b", "not@mail and @x.com and a@b"},
      {"Bearer sk-ant-api03-abcdefghijklmn", "Bearer ***"},
      {"token ghp_ABCDEFGHIJKLMNOPQRST1234", "token ***"},
      {"id 0123456789abcdef0123456789abcdef01", "id ***"},
      {"v1-0123456789abcdef stays", "v1-0123456789abcdef stays"},
      {"runtime.driver.inspect stays", "runtime.driver.inspect stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

TEST(Redact, ShortUserNameIsLeftAlone) {
  UserName user("a");
  EXPECT_EQ(redact_text("a cat"), "a cat");
}

TEST(Redact, OnlyStringValues) {
  UserName user("zed9");
  json v = {{"zed9", {"zed9 here", 9, true, nullptr, {{"k", "ZED9"}}}}};
  EXPECT_EQ(redact_strings(v), json({{"zed9", {"用户 here", 9, true, nullptr, {{"k", "用户"}}}}}));
}

}  // namespace
}  // namespace kavio
