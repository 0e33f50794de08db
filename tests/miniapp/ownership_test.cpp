// An app id never names a file the apps root keeps for itself. Packages are
// installed through the page's own install command; what older versions may
// have left on disk is laid out by hand as they would have.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/fake_page.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

constexpr const char* kResize = "org.example.app.resize";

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

}  // namespace
}  // namespace kavio
