// The capability calls of mini-apps with both host contexts: permissions,
// storage keys, artifact.emit, host actions and the user's confirmation of
// writes, and the dialogs' and AI calls' answers without a window.
#include <gtest/gtest.h>

#include <mutex>

#include "host/fake_page.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/save_dialog.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

constexpr const char* kBridgeApp = "org.example.app.sizer";
// A 1×1 PNG.
constexpr const char* kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Each test can make the same call through a window, which can ask the user, and through a
// headless host, which cannot. The handler bound in SetUp records the inputs that really reach the
// host action, so a test can tell a refusal from a run.
class MiniappBridge : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    ::setenv("KAVIO_ARTIFACTS_ROOT", (home.root() / "inbox-home").c_str(), 1);
    json manifest = sample_manifest();
    // Grants both host actions, so what the tests see for them is decided by the confirmation
    // rules unless a test writes another manifest.
    manifest["permissions"]["host_actions"] = {"runtime.backup.create", "runtime.driver.inspect"};
    write_app(root() / kBridgeApp, manifest);
    // The write host action: records what reached it.
    bind_action("runtime.backup.create", [this](const std::string&, json input, const ProgressSink&) -> ActionResult {
      // The lock here and in ran_with() keeps the record whole if the handler runs on a thread
      // other than the test's.
      std::lock_guard lock(mutex_);
      ran_with_.push_back(input);
      return json{{"result", "done"}};
    });
  }
  void TearDown() override {
    // The handler holds a pointer to this fixture, so it is unbound before the fixture goes away.
    bind_action("runtime.backup.create", {});
    ::unsetenv("KAVIO_ARTIFACTS_ROOT");
    AppsRootTest::TearDown();
  }
  ActionResult call(const std::string& verb, const json& args, MiniAppHost& host) {
    return miniapp_bridge_call(kBridgeApp, verb, args, host);
  }
  // Returns a copy made under the lock, so the caller can look through it without holding the
  // mutex.
  std::vector<json> ran_with() {
    std::lock_guard lock(mutex_);
    return ran_with_;
  }
  testkit::FakePage page;
  // Built from page.app, so it must stay declared after page: members are initialised in the order
  // of their declaration.
  WebviewHost window{page.app, miniapp_window_label(kBridgeApp)};
  HeadlessHost headless;
  std::mutex mutex_;
  std::vector<json> ran_with_;
};

TEST_F(MiniappBridge, StorageKeysAndValues) {
  struct Case {
    std::string key;
    bool ok;
  };
  // A key has 1 to 128 characters and no dot, slash, backslash or zero byte. The last case needs
  // its explicit length, or the string would end after "a" and be a valid key.
  for (const Case& c : {Case{"draft", true}, Case{std::string(128, 'k'), true}, Case{std::string(129, 'k'), false},
                        Case{"", false}, Case{"a.b", false}, Case{"a/b", false}, Case{"a\\b", false},
                        Case{std::string("a\0b", 3), false}}) {
    auto r = call("storage.set", {{"key", c.key}, {"value", 1}}, headless);
    // The size is printed because some of these keys are empty, very long or contain a zero byte.
    EXPECT_EQ(r.has_value(), c.ok) << c.key.size();
    if (!c.ok) {
      EXPECT_EQ(r.error(), "invalid_input: 非法的 storage key");
    }
  }
  // Without a value the call still succeeds and the key reads as null, just as a key that was
  // never set does.
  ASSERT_TRUE(call("storage.set", {{"key", "draft"}}, window));
  EXPECT_EQ(call("storage.get", {{"key", "draft"}}, window), json());
  EXPECT_EQ(call("storage.get", {{"key", "never"}}, window), json());
  ASSERT_TRUE(call("storage.set", {{"key", "draft"}, {"value", {1, "二"}}}, window));
  // The key becomes a file name in the app's own folder, so a key with a path separator could
  // point outside it.
  const fs::path file = app_data_dir(kBridgeApp) / "kv" / "draft.json";
  EXPECT_EQ(testkit::slurp(file), R"([1,"二"])");
  // A stored value that no longer parses also reads as null and gives no error.
  write_text(file, "{broken");
  EXPECT_EQ(call("storage.get", {{"key", "draft"}}, window), json());
}

TEST_F(MiniappBridge, PermissionsComeFromTheManifest) {
  // No permissions block: storage only.
  json bare = sample_manifest();
  bare.erase("permissions");
  // Replaces the manifest written by SetUp, and the calls below go by the new one.
  write_app(root() / kBridgeApp, bare);
  EXPECT_TRUE(call("storage.get", {{"key", "k"}}, window));
  struct Case {
    std::string verb;
    std::string error;
  };
  // The dialog verbs are refused under the names of their manifest permissions, such as
  // fs.save_dialog for file.save. A verb that does not exist is reported as unknown, not as
  // lacking a permission.
  for (const Case& c : {Case{"ai.image_edit", "permission_denied: 这个小程序没有申请 ai.image_edit 权限"},
                        Case{"ai.image_generate", "permission_denied: 这个小程序没有申请 ai.image_generate 权限"},
                        Case{"ai.chat", "permission_denied: 这个小程序没有申请 ai.chat 权限"},
                        Case{"file.save", "permission_denied: 这个小程序没有申请 fs.save_dialog 权限"},
                        Case{"file.open", "permission_denied: 这个小程序没有申请 fs.open_dialog 权限"},
                        Case{"ai.video_generate", "unknown_capability: ai.video_generate"}}) {
    // The arguments are empty, yet the error is about the permission: that check comes before the
    // one on the arguments.
    auto r = call(c.verb, json::object(), window);
    ASSERT_FALSE(r) << c.verb;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(call("action", {{"id", "runtime.driver.inspect"}}, window).error(),
            "permission_denied: 这个小程序没有申请调用宿主动作 runtime.driver.inspect");
  // An id starting with "app." belongs to another mini-app and gets its own answer, without a word
  // about permissions.
  EXPECT_EQ(call("action", {{"id", "app.other.x"}}, window).error(), "not_implemented: 小程序之间互相调用尚未支持");
}

TEST_F(MiniappBridge, ArtifactEmitStoresDecodedPictures) {
  // Both a data URL and bare base64 are accepted, the latter also with white space around it.
  for (const std::string& data : {std::string("data:image/png;base64,") + kPixel, std::string(" ") + kPixel + "\n"}) {
    auto r = call("artifact.emit", {{"data", data}, {"message", "一像素"}}, headless);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["w"], 1);
    EXPECT_EQ((*r)["h"], 1);
    EXPECT_EQ((*r)["kind"], "image");
    const std::string id = (*r)["id"];
    EXPECT_EQ((*r)["path"], (artifacts_root() / (id + ".png")).string());
    // The source is the id of the calling app; the call's arguments do not carry one.
    EXPECT_EQ(load_artifact_index().items.front().source, kBridgeApp);
  }
  EXPECT_EQ(call("artifact.emit", json::object(), headless).error(), "invalid_input: artifact.emit 缺少 data");
  // Padding alone decodes to no bytes, so the answer is the inbox's own message for an empty
  // artifact.
  EXPECT_EQ(call("artifact.emit", {{"data", "===="}}, headless).error(), "产物是空的");
  EXPECT_EQ(call("artifact.emit", {{"data", "ab$cd"}}, headless).error(), "非法的 base64 字符");
}

TEST_F(MiniappBridge, AWriteHostActionRunsOnlyWithTheUsersYes) {
  // The app fills in confirm itself, which must not count as the user's consent.
  const json args{{"id", "runtime.backup.create"}, {"input", {{"dest_root", "/tmp/x"}, {"confirm", true}}}};
  // The app says confirm: true, but the user says no.
  page.desktop->answer_next_message_dialog(false);
  auto declined = call("action", args, window);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), "cancelled: 用户没有同意执行宿主动作 runtime.backup.create");
  // The handler was not reached at all, so the refusal came before the action and not out of it.
  EXPECT_TRUE(ran_with().empty());
  auto asked = page.desktop->message_dialog_requests();
  ASSERT_EQ(asked.size(), 1u);
  // The question belongs to the window of the app that asked.
  EXPECT_EQ(asked[0]["label"], miniapp_window_label(kBridgeApp));
  EXPECT_EQ(asked[0]["buttons"], "YesNo");

  page.desktop->answer_next_message_dialog(true);
  auto approved = call("action", {{"id", "runtime.backup.create"}, {"input", {{"dest_root", "/tmp/x"}}}}, window);
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ((*approved)["result"], "done");
  ASSERT_EQ(ran_with().size(), 1u);
  // The app sent no confirm this time; the host adds it once the user has said yes.
  EXPECT_EQ(ran_with()[0]["confirm"], true);

  // Headless, nobody can say yes: refused whatever the app claims.
  auto refused = call("action", args, headless);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("confirmation_required: ")) << refused.error();
  EXPECT_EQ(ran_with().size(), 1u);
  // Still the two questions from the window calls, so the headless refusal opened no dialog.
  EXPECT_EQ(page.desktop->message_dialog_requests().size(), 2u);

  // A read host action needs nobody's yes, headless or not.
  EXPECT_EQ(call("action", {{"id", "runtime.driver.inspect"}}, headless).error().find("confirmation_required"),
            std::string::npos);
  EXPECT_EQ(page.desktop->message_dialog_requests().size(), 2u);
}

TEST_F(MiniappBridge, HeadlessHostRefusesDialogsAndAi) {
  json manifest = sample_manifest();
  // With the AI permissions granted, the refusals below come from the host and not from the
  // permission check.
  manifest["permissions"]["ai"] = {{"image_edit", true}, {"image_generate", true}, {"chat", true}};
  write_app(root() / kBridgeApp, manifest);
  struct Case {
    std::string verb;
    std::string error;
  };
  // The codes differ: the AI verbs are unavailable, while the dialogs are denied, with a hint on
  // how to pass the data without one.
  for (const Case& c : {Case{"ai.image_edit", "capability_unavailable: 无头模式的 AI 图像能力尚未接入"},
                        Case{"ai.image_generate", "capability_unavailable: 无头模式的 AI 图像能力尚未接入"},
                        Case{"ai.chat", "capability_unavailable: 无头模式的 AI 对话能力尚未接入"},
                        Case{"file.save", "capability_denied: 无头模式不弹文件对话框；请在结果里返回数据，由调用方落盘"},
                        Case{"file.open", "capability_denied: 无头模式不弹文件对话框；请把内容放进入参"}}) {
    EXPECT_EQ(call(c.verb, json::object(), headless).error(), c.error) << c.verb;
  }
  // The window host has no chat either, so a granted permission does not help there.
  EXPECT_EQ(call("ai.chat", json::object(), window).error(), "capability_unavailable: 小程序的对话能力尚未接入");
}

TEST_F(MiniappBridge, ImageVerbsGoToTheEngineWithoutAPermission) {
  // No engine is set at this point, so the call fails as unavailable.
  EXPECT_TRUE(call("image.resize", json::array(), window).error().starts_with("unavailable: "));
  std::string scope_seen;
  set_miniapp_image_engine({[&](const std::string& scope, const std::string& op, const json& args) -> ActionResult {
                              scope_seen = scope;
                              return json{{"op", op}, {"args", args}};
                            },
                            {}});
  auto r = call("image.resize", json::array({"img1", 4}), window);
  // Reset before the assertions, because the engine refers to local variables and a failed ASSERT
  // would leave the test with it still set.
  set_miniapp_image_engine({});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"op", "resize"}, {"args", {"img1", 4}}}));
  // The scope is derived from the app's id and not from anything in the arguments.
  EXPECT_EQ(scope_seen, window_image_scope(kBridgeApp));
}

TEST_F(MiniappBridge, WindowDialogsSaveAndOpenFiles) {
  SaveDialogRequest seen;
  const fs::path target = home.root() / "out.png";
  // Keeps the request for the checks below and answers with a fixed path; the earlier dialog is
  // put back once the saves are done.
  auto previous = set_save_dialog([&](const SaveDialogRequest& r) -> SaveDialogResult {
    seen = r;
    return std::optional<std::string>(target.string());
  });
  // A name of nothing but spaces counts as missing, so the default name is offered, with the
  // extension of the data's type.
  auto saved = call("file.save", {{"name", "  "}, {"dataUrl", std::string("data:image/png;base64,") + kPixel}}, window);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, target.string());
  EXPECT_EQ(seen.default_name, "kavio-miniapp.png");
  EXPECT_EQ(seen.filter_name, "PNG 图片");
  // A PNG begins with one byte that is not text and then these three letters, so the decoded bytes
  // were written and not the base64.
  EXPECT_EQ(testkit::slurp(target).substr(1, 3), "PNG");
  // A well-formed data URL with nothing in it is refused.
  EXPECT_EQ(call("file.save", {{"dataUrl", "data:,"}}, window).error(), "要保存的数据是空的");
  set_save_dialog(previous);

  write_text(home.root() / "pic.GIF", "GIF89a");
  page.desktop->answer_next_file_dialog(json((home.root() / "pic.GIF").string()));
  // The 3 is not a string and is left out of the filter, while the extensions on either side of it
  // stay.
  auto opened = call("file.open", {{"filters", {"png", 3, "gif"}}}, window);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (json{{"dataUrl", "data:image/jpeg;base64,R0lGODlh"}, {"name", "pic.GIF"}}));
  EXPECT_EQ(page.desktop->file_dialog_requests().back()["options"]["filters"][0]["extensions"], json({"png", "gif"}));
  // No answer is queued for this dialog, so it counts as cancelled: the result is null and not an
  // error.
  EXPECT_EQ(call("file.open", json::object(), window), json());  // cancelled
  // Without filters from the app, the dialog offers this fixed list of picture types.
  EXPECT_EQ(page.desktop->file_dialog_requests().back()["options"]["filters"][0]["extensions"],
            json({"png", "jpg", "jpeg", "webp", "bmp"}));
}

}  // namespace
}  // namespace kavio
