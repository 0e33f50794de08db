// The identity page's commands through the real dispatcher behind the fake
// desktop: what each passes to its action, how failures come back, the
// manual reader, and the start-up slot.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/topic_log.hpp"
#include "platform/desktop_fake.hpp"
#include "identity/identity.hpp"
#include "host/fake_page.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;

// Stands in for one action for the length of a test, recording its inputs.
// Its state is always at version "v1-0".
class Captured {
 public:
  // Binding happens in the constructor and the handler keeps a raw pointer to this object, so a
  // Captured must outlive the calls made through it. The answer is copied into the handler, which
  // returns it for each call.
  Captured(std::string id, ActionResult answer) : id_(std::move(id)) {
    // Uses id_ and not the parameter, which has already been moved from in the initializer list.
    bind_action(
        id_,
        [this, answer](const std::string&, json input, const ProgressSink&) {
          std::lock_guard lock(mutex_);
          inputs_.push_back(std::move(input));
          return answer;
        },
        [] { return std::string("v1-0"); });
  }
  ~Captured() { bind_identity_actions(); }
  // Returns a copy made under the lock, so a test can compare it without holding the mutex.
  std::vector<json> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  std::string id_;
  // Mutable so that the const inputs() can lock it.
  mutable std::mutex mutex_;
  std::vector<json> inputs_;
};

// Wires the commands but binds no actions: a test either puts a Captured behind a command or calls
// bind_identity_actions() itself.
class IdentityCommands : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_identity_commands();
  }

  fs::path kavio() const { return home.root() / ".kavio"; }

  // Built with the fixture object, so it already exists when SetUp wires the commands, and each
  // test gets a new one.
  testkit::FakePage page{std::chrono::seconds(30)};
};

TEST_F(IdentityCommands, ArgumentsBecomeTheActionInput) {
  struct Case {
    std::string command;
    json args;
    // The part after "runtime.identity.", so "save" stands for runtime.identity.save.
    std::string action;
    json input;
  };
  // save_identity unwraps its patch: {"patch":{"notes":"n"}} reaches the action as
  // {"notes":"n","confirm":true}. The writing commands add confirm themselves, while the
  // inspection gets an empty object. An empty targets list is handed on as it is, not dropped.
  const Case cases[] = {
      {"identity_status", json::object(), "inspect", json::object()},
      {"save_identity", {{"patch", {{"notes", "n"}}}}, "save", {{"notes", "n"}, {"confirm", true}}},
      {"save_identity",
       {{"patch", {{"role", "r"}, {"expected_state_version", "v1-0"}}}},
       "save",
       {{"role", "r"}, {"expected_state_version", "v1-0"}, {"confirm", true}}},
      {"publish_identity", json::object(), "publish", {{"confirm", true}}},
      {"set_identity_secret",
       {{"name", "openai"}, {"value", "sk-1"}},
       "secret_set",
       {{"name", "openai"}, {"value", "sk-1"}, {"confirm", true}}},
      {"link_identity",
       {{"linked", false}, {"targets", json::array()}},
       "link",
       {{"linked", false}, {"targets", json::array()}, {"confirm", true}}},
      {"link_identity",
       {{"linked", true}, {"targets", {"codex"}}},
       "link",
       {{"linked", true}, {"targets", {"codex"}}, {"confirm", true}}},
  };
  for (const auto& c : cases) {
    // Carries the command's name, so a reply left from another row can't match, and a nested
    // object, so a reply that was flattened or trimmed would show.
    const json result = {{"whole", c.command}, {"nested", {{"kept", true}}}};
    Captured action("runtime.identity." + c.action, result);
    PageReply r = page.call(c.command, c.args);
    ASSERT_TRUE(r.ok) << c.command << ": " << r.value_text;
    EXPECT_EQ(r.value(), result) << c.command;
    // Comparing with a list of one checks the input and also that the command ran its action
    // exactly once.
    EXPECT_EQ(action.inputs(), std::vector<json>{c.input}) << c.command;
  }
}

// The inspection turns an action's failure into a successful reply with an error member, while a
// failed save rejects the call with the action's text unchanged.
TEST_F(IdentityCommands, FailuresRejectWritesAndComeBackAsDataFromTheInspection) {
  {
    Captured inspect("runtime.identity.inspect", std::unexpected(std::string("upstream: 坏了")));
    PageReply r = page.call("identity_status");
    ASSERT_TRUE(r.ok) << r.value_text;
    EXPECT_EQ(r.value(), json({{"error", "upstream: 坏了"}}));
  }
  {
    Captured save("runtime.identity.save", std::unexpected(std::string("write /x/identity.json.tmp-1-2: 磁盘满")));
    PageReply r = page.call("save_identity", {{"patch", {{"name", "n"}}}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value(), "write /x/identity.json.tmp-1-2: 磁盘满");
  }

  // Calls the command layer refuses before any action runs.
  Captured save("runtime.identity.save", json{{"saved", true}});
  Captured secret("runtime.identity.secret_set", json{{"secrets", json::array()}});
  Captured link("runtime.identity.link", json{{"changed", json::array()}});
  struct Refused {
    std::string command;
    json args;
    std::string error;  // "" when only the refusal matters
  };
  // A patch that is present but not an object (a list, a text, null) gets the invalid_input text,
  // while an absent patch is reported as a missing key.
  const Refused refused[] = {
      {"save_identity", {{"patch", {1, 2}}}, "invalid_input: 入参必须是 JSON 对象"},
      {"save_identity", {{"patch", "name"}}, "invalid_input: 入参必须是 JSON 对象"},
      {"save_identity", {{"patch", nullptr}}, "invalid_input: 入参必须是 JSON 对象"},
      {"save_identity", json::object(), "command save_identity missing required key patch"},
      {"set_identity_secret", {{"name", "openai"}}, "command set_identity_secret missing required key value"},
      {"set_identity_secret", {{"name", "openai"}, {"value", 5}}, ""},
      {"link_identity", {{"linked", "yes"}, {"targets", json::array()}}, ""},
      {"link_identity", {{"linked", true}}, "command link_identity missing required key targets"},
  };
  for (const auto& c : refused) {
    PageReply r = page.call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    if (!c.error.empty()) {
      EXPECT_EQ(r.value(), c.error) << c.args;
    }
  }
  // Checked once after the loop: one recorded input from any row would fail here.
  EXPECT_TRUE(save.inputs().empty());
  EXPECT_TRUE(secret.inputs().empty());
  EXPECT_TRUE(link.inputs().empty());
  // Argument errors never quote the value a page sent.
  PageReply mistyped = page.call("set_identity_secret", {{"name", "openai"}, {"value", {{"sk", "sk-quoted"}}}});
  EXPECT_FALSE(mistyped.ok);
  // Searches the raw reply text, so the value would be found wherever in the message it stood.
  EXPECT_EQ(mistyped.value_text.find("sk-quoted"), std::string::npos) << mistyped.value_text;
}

// The steps build on each other: the manual is missing at first, the save and the credential
// supply what the brief manual is searched for, and the damaged file comes last because it
// overwrites that manual.
TEST_F(IdentityCommands, ThePageRunsTheRealActions) {
  bind_identity_actions();
  const fs::path full = kavio() / "llms-full.txt";
  PageReply missing = page.call("read_llms_doc", {{"full", true}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "读 " + full.string() + " 失败: No such file or directory");

  PageReply status = page.call("identity_status");
  ASSERT_TRUE(status.ok) << status.value_text;
  for (const char* key : {"spec_version", "ready", "blockers", "discovery", "linked_count", "identity", "files",
                          "published", "secrets"}) {
    EXPECT_TRUE(status.value().contains(key)) << key;
  }
  // No identity is stored yet, so this is the default name.
  EXPECT_EQ(status.value()["identity"]["name"], "Kavio");

  PageReply saved = page.call("save_identity", {{"patch", {{"name", "小K"}, {"traits", {{"港口", "上海"}}}}}});
  ASSERT_TRUE(saved.ok) << saved.value_text;
  EXPECT_EQ(saved.value(), json({{"saved", true}, {"files", {(kavio() / "llms.txt").string(), full.string()}}}));

  // A patch read before that save is stale now.
  const std::string before = state_version_of(R"({"name":"","owner":"","role":"","traits":{},"notes":""})");
  // The save above changed name and traits, so the version of the all-empty record no longer
  // matches the stored one.
  PageReply stale = page.call("save_identity", {{"patch", {{"name", "x"}, {"expected_state_version", before}}}});
  EXPECT_FALSE(stale.ok);
  EXPECT_TRUE(stale.value().get<std::string>().starts_with("conflict: ")) << stale.value_text;

  PageReply secret = page.call("set_identity_secret", {{"name", "zeplon"}, {"value", "sk-page"}});
  ASSERT_TRUE(secret.ok) << secret.value_text;
  EXPECT_EQ(secret.value(), json({{"secrets", {{{"name", "zeplon"}, {"configured", true}}}}}));
  PageReply blank = page.call("set_identity_secret", {{"name", "  "}, {"value", "sk-page"}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value(), "凭据名不能为空");

  PageReply published = page.call("publish_identity");
  ASSERT_TRUE(published.ok) << published.value_text;
  for (bool want_full : {false, true}) {
    PageReply doc = page.call("read_llms_doc", {{"full", want_full}});
    ASSERT_TRUE(doc.ok) << doc.value_text;
    EXPECT_EQ(doc.value(), slurp(want_full ? full : kavio() / "llms.txt"));
  }
  // Traits appear with their values, a credential just by its name and a configured mark.
  PageReply brief = page.call("read_llms_doc", {{"full", false}});
  EXPECT_NE(brief.value().get<std::string>().find("- 港口: 上海\n"), std::string::npos);
  EXPECT_NE(brief.value().get<std::string>().find("- `zeplon` — 已配\n"), std::string::npos);

  // An empty targets list means every eligible tool. The .claude folder makes Claude Code
  // eligible, and without a .codex folder its file is the single change.
  fs::create_directories(home.root() / ".claude");
  PageReply linked = page.call("link_identity", {{"linked", true}, {"targets", json::array()}});
  ASSERT_TRUE(linked.ok) << linked.value_text;
  EXPECT_EQ(linked.value()["changed"], json({(home.root() / ".claude" / "CLAUDE.md").string()}));

  // The byte 0xff can't occur in UTF-8, so the reader must fail rather than return the text. The
  // space after \xff matters in the literal: a following "b" would be read as another hex digit.
  home.write_file(".kavio/llms.txt", std::string("bad \xff byte"));
  PageReply invalid = page.call("read_llms_doc", {{"full", false}});
  EXPECT_FALSE(invalid.ok);
  EXPECT_TRUE(invalid.value().get<std::string>().starts_with("读 " + (kavio() / "llms.txt").string() + " 失败: "))
      << invalid.value_text;
}

TEST_F(IdentityCommands, TheStartUpSlotRegeneratesTheManual) {
  bind_identity_actions();
  auto job = startup_job(startup_slot::kRefreshAiManual);
  ASSERT_TRUE(job);
  // The checks follow at once, so they rely on the job having written the manual before it
  // returns.
  job(page.app);
  // With no identity stored, the heading falls back to the default name.
  EXPECT_TRUE(slurp(kavio() / "llms.txt").starts_with("# Kavio\n\n"));
  EXPECT_NE(slurp(topic_log_file_path("identity")).find("说明书已生成: "), std::string::npos);
}

}  // namespace
}  // namespace kavio
