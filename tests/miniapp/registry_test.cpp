// The apps root, registry.json and the listing of installed apps.
#include <gtest/gtest.h>

#include <thread>

#include "lib/clock.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/sandbox.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

std::vector<std::string> names(const std::vector<MiniAppInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& info : infos) out.push_back(info.name);
  return out;
}

// Each app built here has the slug "sizer"; only the id and name differ, so no assertion can tell
// two of them apart by slug.
json app_named(const std::string& id, const std::string& name) {
  return sample_manifest(id, "sizer", name);
}

using AppsRoot = AppsRootTest;

TEST_F(AppsRoot, TheRootFollowsTheVariableElseLivesInKavioHome) {
  EXPECT_EQ(apps_root_dir(), root());
  EXPECT_EQ(app_data_dir("a.b"), root() / ".data" / "a.b");
  EXPECT_EQ(trash_dir(), root() / ".trash");
  ::unsetenv("KAVIO_APPS_ROOT");
  EXPECT_EQ(apps_root_dir(), home.root() / ".kavio" / "apps");
}

TEST_F(AppsRoot, AnEmptyRootListsNothingAndWritesNoRegistry) {
  // The listing runs once before the directory is made and once after, so a missing root and an
  // empty one must both give an empty list rather than an error.
  EXPECT_TRUE(list_installed_miniapps().empty());
  fs::create_directories(root());
  EXPECT_TRUE(list_installed_miniapps().empty());
  EXPECT_FALSE(fs::exists(root() / "registry.json"));
}

TEST_F(AppsRoot, ListingAdoptsPrunesSkipsReservedNamesAndSortsByName) {
  write_app(root() / "b", app_named("org.example.b", "B"), sample_parity("org.example.b"));
  write_app(root() / "a", app_named("org.example.a", "A"), sample_parity("org.example.a"));
  write_app(root() / "z", app_named("org.example.z", "Z"), sample_parity("org.example.z"));
  // The lower-case name shows that the sort goes by byte value: "a" (0x61) comes after "Z" (0x5A),
  // whereas a case-blind sort would put it beside "A".
  write_app(root() / "lower", app_named("org.example.l", "a"), sample_parity("org.example.l"));
  // This app is complete, with manifest and parity file, so its dotted directory name is the one
  // thing that can keep it out of the list.
  write_app(root() / ".git", app_named("org.example.git", "G"), sample_parity("org.example.git"));
  write_app(root() / "broken", app_named("org.example.gone", "X"), sample_parity("org.example.gone"));
  // With its parity file gone the app no longer loads, although its directory and manifest are
  // still there. Its registry entry must go all the same.
  fs::remove(root() / "broken" / "action-parity.json");
  Registry before;
  before.version = 1;
  // The fields are id, enabled, pinned_home, installed_at and source. The entry of org.example.a
  // differs from an adopted one in its pin, time and source, so overwriting it would show.
  before.apps = {{"org.example.gone", true, true, 5, "file"}, {"org.example.a", true, false, 7, "file"}};
  save_miniapp_registry(before);
  // Adoption stamps installed_at from the wall clock; a fixed time lets the stamp be compared
  // exactly.
  set_wall_clock([] { return std::int64_t{1733829600000}; });

  auto infos = list_installed_miniapps();
  // The fixed clock is dropped before the assertions, since a failing ASSERT leaves the test early
  // and would carry it into later tests.
  set_wall_clock({});

  EXPECT_EQ(names(infos), (std::vector<std::string>{"A", "B", "Z", "a"}));
  EXPECT_FALSE(infos[0].pinned_home);  // from its entry
  EXPECT_TRUE(infos[1].pinned_home);   // adopted: ui.home_dock
  Registry after = load_miniapp_registry();
  EXPECT_EQ(after.version, 1u);
  std::vector<std::string> ids;
  for (const auto& e : after.apps) ids.push_back(e.id);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], "org.example.a");  // the broken app's entry went, the others were adopted
  // Index 0 is the surviving entry, which keeps its own source and time; adopted entries are
  // appended after it.
  for (std::size_t i = 1; i < after.apps.size(); ++i) {
    EXPECT_EQ(after.apps[i].source, "adopted");
    EXPECT_EQ(after.apps[i].installed_at, 1733829600000);
  }
}

// One entry pruned and one adopted leave the count unchanged: the registry is
// still saved, so the adopted app has its entry.
TEST_F(AppsRoot, ARegistryWithOnePrunedAndOneAdoptedEntryIsSaved) {
  write_app(root() / "a", app_named("org.example.a", "A"), sample_parity("org.example.a"));
  save_miniapp_registry(Registry{1, {{"org.example.gone", true, true, 5, "file"}}});

  list_installed_miniapps();

  Registry after = load_miniapp_registry();
  ASSERT_EQ(after.apps.size(), 1u);
  EXPECT_EQ(after.apps[0].id, "org.example.a");
  EXPECT_EQ(after.apps[0].source, "adopted");
}

// Each of the 16 threads changes a different entry of the same file. If two read the same old
// text, the later save would put the other's pin back to true. No app is on disk, so an entry
// alone is enough for pinning to succeed.
TEST_F(AppsRoot, WritersAtTheSameMomentDoNotLoseEachOthersChanges) {
  Registry registry;
  for (int i = 0; i < 16; ++i) registry.apps.push_back({fmt::format("org.example.a{}", i), true, true, 0, "file"});
  save_miniapp_registry(registry);

  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([i] { EXPECT_TRUE(set_miniapp_pinned(fmt::format("org.example.a{}", i), false)); });
  }
  for (auto& t : writers) t.join();

  for (const auto& entry : load_miniapp_registry().apps) EXPECT_FALSE(entry.pinned_home) << entry.id;
}

TEST_F(AppsRoot, DeveloperAppsAreNeverPinnedNorAdopted) {
  write_app(root() / ".dev" / "org.example.dev", app_named("org.example.dev", "Dev"), sample_parity("org.example.dev"));
  Registry registry;
  // The entry asks for a pin, so the false in the listing below must come from the listing itself
  // and not from a default.
  registry.apps = {{"org.example.dev", true, true, 1, "file"}};
  save_miniapp_registry(registry);

  auto infos = list_installed_miniapps();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].dev);
  EXPECT_FALSE(infos[0].pinned_home);
  // The entry stays although its app lies under .dev: pruning does not count a developer app as
  // missing.
  EXPECT_EQ(load_miniapp_registry().apps.size(), 1u);

  auto by_id = miniapp_info_by_id("org.example.dev");
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_TRUE(by_id->dev);
  EXPECT_TRUE(by_id->pinned_home);  // the lookup does not force it

  // With no entry left, an ordinary app would be adopted by the next listing; a developer app must
  // leave the registry empty.
  fs::remove(root() / "registry.json");
  list_installed_miniapps();
  EXPECT_TRUE(load_miniapp_registry().apps.empty());
}

TEST_F(AppsRoot, TheInfoRecordInItsWireOrder) {
  json manifest = sample_manifest();
  manifest["permissions"] = {{"ai", {{"image_edit", true}}},
                             {"fs", {{"open_dialog", true}}},
                             {"net", {{"allow", {"https://api.example.com"}}}},
                             {"host_actions", {"runtime.doc.read"}}};
  write_app(root() / "org.example.app.sizer", manifest);

  // A kernel with every part: of its declared network only the hosts are not held.
  struct Kernel {
    Kernel() { set_sandbox_support_for_tests(SandboxSupport{7, true, true}); }
    // The destructor undoes the override even when the ASSERT below ends the test early.
    ~Kernel() { set_sandbox_support_for_tests(std::nullopt); }
  } kernel;
  auto infos = list_installed_miniapps();
  ASSERT_EQ(infos.size(), 1u);
  // The whole text is compared, so a moved, added or dropped key fails here. The permission lines
  // follow the order ai, fs, net, host_actions.
  EXPECT_EQ(miniapp_info_json(infos[0]).dump(),
            R"({"id":"org.example.app.sizer","slug":"sizer","name":"改尺寸","version":"0.1.0",)"
            R"("summary":"把图片缩到指定尺寸","kind":"web","icon":"lucide:scaling","accent":"#0ea5e9",)"
            R"("container":"embed","home_dock":true,"pinned_home":true,"enabled":true,)"
            R"("actions":["app.sizer.image.fit"],)"
            R"("quick_actions":[{"action":"app.sizer.image.fit","label":"改尺寸","icon":null}],)"
            R"("permissions":["修改图片（消耗额度）","打开你选的文件","访问 https://api.example.com（端口 443）",)"
            R"("调用宿主动作 runtime.doc.read"],"dev":false,"unconfined":["network_hosts"]})");
  EXPECT_EQ(permission_denied_message("ai.chat"), "permission_denied: 这个小程序没有申请 ai.chat 权限");
}

TEST_F(AppsRoot, LookupsByIdRefuseIdsThatCouldLeaveTheRoot) {
  write_app(root() / "org.example.app.sizer");
  EXPECT_TRUE(miniapp_info_by_id("org.example.app.sizer"));
  // Joined to the root, "a/b" would reach a nested directory, "../resize" a sibling of the root,
  // and ".dev" the folder that holds developer apps.
  for (const char* id : {"a/b", "../resize", ".dev", ""}) {
    auto info = miniapp_info_by_id(id);
    ASSERT_FALSE(info) << id;
    EXPECT_EQ(info.error(), std::string("没装这个小程序: ") + id);
  }
}

TEST_F(AppsRoot, TheRegistryIsReadStrictlyAndWrittenPretty) {
  fs::create_directories(root());
  // Unknown keys such as "x" and "y" are tolerated, and a missing enabled or pinned_home reads as
  // true.
  write_text(root() / "registry.json", R"({"version":3,"apps":[{"id":"a"},{"id":"b","enabled":false,"x":1}],"y":2})");
  Registry read = load_miniapp_registry();
  EXPECT_EQ(read.version, 3u);
  ASSERT_EQ(read.apps.size(), 2u);
  EXPECT_TRUE(read.apps[0].enabled);
  EXPECT_TRUE(read.apps[0].pinned_home);
  EXPECT_FALSE(read.apps[1].enabled);

  // In turn: an entry without an id, a negative version, apps that is not an array, a repeated
  // key, a root that is not an object, and cut-off text. One bad part discards the whole registry,
  // leaving version 0 and no apps.
  for (const char* text : {R"({"apps":[{"enabled":true}]})", R"({"version":-1})", R"({"apps":{}})",
                           R"({"version":1,"version":1})", "[]", "{"}) {
    write_text(root() / "registry.json", text);
    EXPECT_TRUE(load_miniapp_registry().apps.empty()) << text;
    EXPECT_EQ(load_miniapp_registry().version, 0u) << text;
  }

  EXPECT_EQ(registry_text(Registry{}), "{\n  \"version\": 0,\n  \"apps\": []\n}");
  EXPECT_EQ(registry_text(Registry{1, {{"a", true, false, 9, "file"}}}),
            "{\n  \"version\": 1,\n  \"apps\": [\n    {\n      \"id\": \"a\",\n      \"enabled\": true,\n"
            "      \"pinned_home\": false,\n      \"installed_at\": 9,\n      \"source\": \"file\"\n    }\n  ]\n}");
}

// An unreadable registry used to be overwritten by the next save: the user's
// hand edit is now kept beside it.
TEST_F(AppsRoot, AnUnreadableRegistryIsKeptAsideBeforeTheNextSave) {
  write_app(root() / "org.example.app.sizer");
  // The comma before the closing bracket makes this invalid JSON, a likely slip in a hand edit.
  const std::string broken = R"({"version":1,"apps":[{"id":"org.example.app.sizer","pinned_home":false},])";
  write_text(root() / "registry.json", broken);

  list_installed_miniapps();  // adopts the app: a save

  EXPECT_EQ(testkit::slurp(root() / "registry.json.unreadable"), broken);
  Registry now = load_miniapp_registry();
  ASSERT_EQ(now.apps.size(), 1u);
  // The entry is built afresh: nothing is salvaged from the unreadable text, which survives only
  // in the copy.
  EXPECT_EQ(now.apps[0].source, "adopted");
  // A readable registry is replaced in place, nothing more kept aside.
  save_miniapp_registry(now);
  EXPECT_FALSE(fs::exists(root() / "registry.json.unreadable-2"));
  // The scan comes after both saves, so neither may leave its temporary file in the root.
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_FALSE(entry.path().filename().string().find(".tmp-") != std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace kavio
