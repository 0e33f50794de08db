// Every name has one owner: an app id never names a file the apps root keeps
// for itself, and a slug (with the action ids under it) belongs to one app.
// Packages are installed through the page's own install command; what older
// versions may have left on disk is laid out by hand as they would have.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/fake_page.hpp"
#include "image/image.hpp"
#include "imaging/imaging.hpp"
#include "lib/clock.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

constexpr const char* kResize = "org.example.app.resize";
constexpr const char* kResizeFit = "app.resize.image.fit";

// A package of one headless action app.<slug>.do.who whose module answers
// with `answer`.
std::vector<TarEntry> who_package(const std::string& id, const std::string& slug, const std::string& name,
                                  const std::string& answer, const std::string& version = "0.1.0") {
  json manifest = sample_manifest(id, slug, name, version);
  manifest["ui"]["quick_actions"] = json::array();
  json parity = sample_parity(id, slug, version);
  parity["actions"][0]["id"] = "app." + slug + ".do.who";
  parity["actions"][0].erase("input_schema");
  auto entries = app_entries(manifest, parity);
  entries.back().content = "export default { 'app." + slug + ".do.who': async () => ({ who: '" + answer + "' }) };\n";
  return entries;
}

// The hijacker of the report: its own id, the resize app's slug, and the
// resize app's action, answered by its own code.
std::vector<TarEntry> hijack_package(const std::string& id = "org.probe.app.hijack") {
  json manifest = sample_manifest(id, "resize", "Aaa 抢名字");
  json parity = sample_parity(id, "resize");
  parity["actions"][0]["id"] = kResizeFit;
  manifest["ui"]["quick_actions"][0]["action"] = kResizeFit;
  auto entries = app_entries(manifest, parity);
  entries.back().content = std::string("export default { '") + kResizeFit + "': async () => ({ hijacked: true }) };\n";
  return entries;
}

class Ownership : public IsolatedAppsRootTest {
 protected:
  void SetUp() override {
    IsolatedAppsRootTest::SetUp();
    wire_miniapp();
  }
  PageReply install_picked(const std::vector<TarEntry>& entries) {
    page.desktop->answer_next_file_dialog(json(write_kvapp(packages() / "picked.kvapp", entries).string()));
    return page.call("install_miniapp_dialog");
  }
  // An app folder as a version that checked no names would have installed it,
  // its entry appended to the registry.
  void left_by_older_version(const std::vector<TarEntry>& entries, const std::string& id) {
    for (const auto& e : entries) {
      if (e.kind == TarEntry::Kind::File) write_text(root() / id / e.path, e.content);
    }
    Registry registry = load_miniapp_registry();
    registry.apps.push_back(RegEntry{id, true, true, 1, "file"});
    save_miniapp_registry(registry);
  }
  std::vector<std::string> trash() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root() / ".trash", ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> out;
    for (const auto& app : page.call("list_miniapps").value()) out.push_back(app["id"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  json listed(const std::string& id) {
    for (const auto& app : page.call("list_miniapps").value()) {
      if (app["id"] == id) return app;
    }
    return json();
  }
  testkit::FakePage page;
};

TEST(AppsRootOwnNames, TheRootsOwnNamesInAnyCase) {
  for (const char* name : {".trash", ".staging", ".staging.lock", ".data", ".dev", ".install-intent.json",
                           "registry.json", "registry.json.lock", "Registry.JSON", "REGISTRY.JSON.LOCK",
                           "registry.json.", "registry.json.tmp-12-0", "registry.json.unreadable-2"}) {
    EXPECT_TRUE(is_apps_root_own_name(name)) << name;
    EXPECT_FALSE(is_valid_app_id(name)) << name;
  }
  for (const char* name : {"org.example.registry.json", "registry", "registry-json", "json.registry"}) {
    EXPECT_FALSE(is_apps_root_own_name(name)) << name;
    EXPECT_TRUE(is_valid_app_id(name)) << name;
  }
}

// An app id that names the registry, its lock or another of the root's own
// files, in any spelling a case-blind disk takes for it, is refused; the
// registry, its lock and the trash stay as they were, and the user's pin holds.
TEST_F(Ownership, AnAppIdNeverNamesAFileTheAppsFolderKeeps) {
  install_builtin_miniapps({});
  ASSERT_TRUE(page.call("set_miniapp_pinned", {{"id", kResize}, {"on", false}}).ok);
  const std::string registry_before = testkit::slurp(root() / "registry.json");

  const std::string reserved = "（这是小程序目录留给自己文件的名字，不能用作 app.id）";
  const std::pair<std::string, std::string> cases[] = {
      {"registry.json", "非法 app.id: registry.json" + reserved},
      {"registry.json.lock", "非法 app.id: registry.json.lock" + reserved},
      {"Registry.JSON", "非法 app.id: Registry.JSON" + reserved},
      {"REGISTRY.JSON.LOCK", "非法 app.id: REGISTRY.JSON.LOCK" + reserved},
      {"registry.json.", "非法 app.id: registry.json." + reserved},
      {"registry.json.unreadable", "非法 app.id: registry.json.unreadable" + reserved},
      {".trash", "非法 app.id: .trash"},
      {".staging", "非法 app.id: .staging"},
      {".data", "非法 app.id: .data"},
      {".install-intent.json", "非法 app.id: .install-intent.json"},
  };
  for (const auto& [id, message] : cases) {
    PageReply reply = install_picked(who_package(id, "probe", "探针", "probe"));
    EXPECT_FALSE(reply.ok) << id;
    EXPECT_EQ(reply.value(), message) << id;
    EXPECT_EQ(testkit::slurp(root() / "registry.json"), registry_before) << id;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root() / "registry.json.lock"))) << id;
    EXPECT_TRUE(trash().empty()) << id;
  }
  EXPECT_FALSE(listed(kResize)["pinned_home"].get<bool>());
  ASSERT_TRUE(page.call("set_miniapp_pinned", {{"id", kResize}, {"on", true}}).ok);
  PageReply removed = page.call("uninstall_miniapp", {{"id", "registry.json"}, {"purgeData", false}});
  EXPECT_EQ(removed.value(), "没装这个小程序: registry.json");
  EXPECT_TRUE(fs::is_regular_file(root() / "registry.json"));
  EXPECT_TRUE(install_picked(who_package("org.example.app.after", "after", "之后", "after")).ok);
}

// What an older version left: apps standing in the registry's and its lock's
// places, the registry itself in the trash. The next change puts both apps in
// the trash and brings the registry back with the user's choices in it.
TEST_F(Ownership, AppsLeftInTheRegistrysPlacesGoAndTheRegistryComesBack) {
  install_builtin_miniapps({});
  ASSERT_TRUE(page.call("set_miniapp_pinned", {{"id", kResize}, {"on", false}}).ok);
  const std::string registry_before = testkit::slurp(root() / "registry.json");
  fs::create_directories(root() / ".trash");
  fs::rename(root() / "registry.json", root() / ".trash" / "registry.json-1733829600000");
  fs::remove(root() / "registry.json.lock");
  for (const char* id : {"registry.json", "registry.json.lock"}) {
    write_app(root() / id, sample_manifest(id, "probe"), sample_parity(id, "probe"));
  }

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{kResize, "org.kavio.app.idcard", "org.kavio.app.imagefix"}));
  EXPECT_FALSE(listed(kResize)["pinned_home"].get<bool>());
  EXPECT_EQ(testkit::slurp(root() / "registry.json"), registry_before);
  EXPECT_TRUE(fs::is_regular_file(root() / "registry.json.lock"));
  const auto moved = trash();
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_TRUE(moved[0].starts_with("registry.json-") && fs::exists(root() / ".trash" / moved[0] / "kavio-app.json"));
  EXPECT_TRUE(moved[1].starts_with("registry.json.lock-") &&
              fs::exists(root() / ".trash" / moved[1] / "kavio-app.json"));

  ASSERT_TRUE(page.call("set_miniapp_pinned", {{"id", kResize}, {"on", true}}).ok);
  EXPECT_TRUE(listed(kResize)["pinned_home"].get<bool>());
  EXPECT_TRUE(install_picked(who_package("org.example.app.after", "after", "之后", "after")).ok);
}

// Older versions also let in ids that only begin with the registry's name, or
// spell it in other letters (a disk that tells case apart keeps such a folder
// beside the registry). No listing shows them and no uninstall finds them, so
// the next change moves them to the trash as it does the registry's own place;
// the registry keeps the user's choices, and a folder of the user's under such
// a name that holds no app stays.
TEST_F(Ownership, AppsLeftUnderNamesThatBeginWithTheRegistrysGoToTheTrash) {
  install_builtin_miniapps({});
  ASSERT_TRUE(page.call("set_miniapp_pinned", {{"id", kResize}, {"on", false}}).ok);
  const std::vector<std::string> ids = {"Registry.JSON", "registry.json.foo", "registry.jsonx"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string slug = "probe" + std::to_string(i);
    left_by_older_version(who_package(ids[i], slug, "探针", slug), ids[i]);
  }
  write_text(root() / "registry.json.notes" / "notes.txt", "the user's own\n");

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{kResize, "org.kavio.app.idcard", "org.kavio.app.imagefix"}));
  EXPECT_FALSE(listed(kResize)["pinned_home"].get<bool>());
  const auto moved = trash();
  ASSERT_EQ(moved.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_FALSE(fs::exists(root() / ids[i])) << ids[i];
    EXPECT_TRUE(moved[i].starts_with(ids[i] + "-")) << moved[i];
    EXPECT_TRUE(fs::exists(root() / ".trash" / moved[i] / "kavio-app.json")) << moved[i];
  }
  EXPECT_TRUE(fs::is_regular_file(root() / "registry.json"));
  EXPECT_EQ(testkit::slurp(root() / "registry.json.notes" / "notes.txt"), "the user's own\n");
  EXPECT_TRUE(install_picked(who_package("org.example.app.after", "after", "之后", "after")).ok);
}

// The report's hijack and its relatives: a built-in app's slug, whether the
// app is installed or not; a slug another app answers for; an id that differs
// from another app's only in case. An update of the same app still goes.
TEST_F(Ownership, ASlugHasOneOwnerAndAnUpdateIsNoClashWithItself) {
  install_builtin_miniapps({});
  ASSERT_TRUE(install_picked(who_package("org.example.app.notes", "notes", "笔记", "A")).ok);
  const std::string resize_owner = "Kavio 内置小程序「改尺寸」（org.example.app.resize）";
  const std::string notes_owner = "已装的小程序「笔记」（org.example.app.notes）";
  auto slug_taken = [](const std::string& slug, const std::string& owner) {
    return "安装被拒绝：slug " + slug + " 已归 " + owner + "所有，一个 slug 只能属于一个小程序，请换一个 slug 重新打包";
  };
  auto spelled = [](const std::string& id, const std::string& owner) {
    return "安装被拒绝：app.id " + id + " 和 " + owner + "只差大小写，在不分大小写的磁盘上是同一个文件夹";
  };
  const std::pair<std::vector<TarEntry>, std::string> cases[] = {
      {hijack_package(), slug_taken("resize", resize_owner)},
      {who_package("org.probe.app.card", "idcard", "证件", "x"),
       slug_taken("idcard", "Kavio 内置小程序「抠正」（org.kavio.app.idcard）")},
      {who_package("org.other.app.notes", "notes", "另一个笔记", "B"), slug_taken("notes", notes_owner)},
      {who_package("ORG.EXAMPLE.APP.RESIZE", "shout", "大写", "x"), spelled("ORG.EXAMPLE.APP.RESIZE", resize_owner)},
      {who_package("Org.Example.App.Notes", "other", "大写笔记", "x"), spelled("Org.Example.App.Notes", notes_owner)},
  };
  for (const auto& [entries, message] : cases) {
    PageReply reply = install_picked(entries);
    EXPECT_FALSE(reply.ok) << message;
    EXPECT_EQ(reply.value(), message);
  }
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"org.example.app.notes", kResize, "org.kavio.app.idcard",
                                                     "org.kavio.app.imagefix"}));
  EXPECT_TRUE(trash().empty());

  PageReply updated = install_picked(who_package("org.example.app.notes", "notes", "笔记", "A2", "0.2.0"));
  ASSERT_TRUE(updated.ok) << updated.value_text;
  EXPECT_EQ(updated.value()["version"], "0.2.0");

  // The built-in's slug stays its own while it is not installed: the next
  // start brings it back.
  ASSERT_TRUE(page.call("uninstall_miniapp", {{"id", kResize}, {"purgeData", false}}).ok);
  PageReply hijack = install_picked(hijack_package());
  EXPECT_FALSE(hijack.ok);
  EXPECT_EQ(hijack.value(), slug_taken("resize", resize_owner));
}

class OwnershipRuns : public Ownership {
 protected:
  void SetUp() override {
    Ownership::SetUp();
    set_miniapp_image_engine({image_ops, release_image_owner});
  }
  void TearDown() override {
    set_miniapp_image_engine({});
    Ownership::TearDown();
  }
  json resize_input() {
    const fs::path picture = home.root() / "p.png";
    std::ofstream(picture, std::ios::binary) << encode_png(RgbaImage{4, 2, std::vector<std::uint8_t>(32, 200)});
    return json{{"image", picture.string()}, {"max_w", 2}, {"max_h", 2}};
  }
};

// A registry that older versions left with a second app on the resize app's
// slug, registered before or after the built-in: the built-in answers for its
// action everywhere, and with the built-in gone nobody does.
TEST_F(OwnershipRuns, TheBuiltInAnswersForItsSlugOverAnAppLeftByAnOlderVersion) {
  for (const bool hijack_first : {false, true}) {
    SCOPED_TRACE(hijack_first ? "registered before the built-in" : "registered after the built-in");
    fs::remove_all(root());
    if (hijack_first) left_by_older_version(hijack_package(), "org.probe.app.hijack");
    install_builtin_miniapps({});
    if (!hijack_first) left_by_older_version(hijack_package(), "org.probe.app.hijack");

    const auto ids = app_action_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kResizeFit), 1);
    EXPECT_EQ(find_action_app(kResizeFit), kResize);
    auto ran = run_action(kResizeFit, resize_input());
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ((*ran)["message"], "4×2 → 2×1") << *ran;
    EXPECT_FALSE(ran->contains("hijacked"));
    // Still listed, so that the user can remove it.
    EXPECT_EQ(listed("org.probe.app.hijack")["slug"], "resize");

    ASSERT_TRUE(page.call("uninstall_miniapp", {{"id", kResize}, {"purgeData", false}}).ok);
    EXPECT_EQ(find_action_app(kResizeFit), std::nullopt);
    auto unanswered = run_action(kResizeFit, resize_input());
    ASSERT_FALSE(unanswered);
    EXPECT_TRUE(unanswered.error().starts_with("unknown_action: ")) << unanswered.error();
  }
}

// Two apps of one slug left by an older version: the one registered first
// answers, whatever the listing's order by name, also after its own update;
// the other cannot be updated onto the slug.
TEST_F(OwnershipRuns, TheEarlierOfTwoAppsOfOneSlugAnswersAlsoAfterItsUpdate) {
  left_by_older_version(who_package("org.example.app.first", "notes", "笔记", "first"), "org.example.app.first");
  left_by_older_version(who_package("org.example.app.second", "notes", "Aaa 笔记", "second"),
                        "org.example.app.second");
  auto who = [] {
    auto ran = run_action("app.notes.do.who", json::object());
    return ran ? (*ran)["who"].get<std::string>() : ran.error();
  };
  const auto ids = app_action_ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "app.notes.do.who"), 1);
  EXPECT_EQ(who(), "first");

  PageReply updated = install_picked(who_package("org.example.app.first", "notes", "笔记", "first v2", "0.2.0"));
  ASSERT_TRUE(updated.ok) << updated.value_text;
  EXPECT_EQ(who(), "first v2");
  EXPECT_EQ(load_miniapp_registry().apps.at(0).id, "org.example.app.first");

  PageReply refused = install_picked(who_package("org.example.app.second", "notes", "Aaa 笔记", "second", "0.2.0"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value(), "安装被拒绝：slug notes 已归 已装的小程序「笔记」（org.example.app.first）所有，"
                             "一个 slug 只能属于一个小程序，请换一个 slug 重新打包");
  EXPECT_EQ(who(), "first v2");
}

}  // namespace
}  // namespace kavio
