// Loading `kavio-app.json` with its action declaration.
#include <gtest/gtest.h>

#include <functional>

#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

using Change = std::function<void(json& manifest, json& parity)>;

// Writes a sample app folder below the test's home root, loads it with load_miniapp_manifest, and
// compares the loaded values or the start of the error text. The table tests pass load_changed a
// lambda that edits the manifest and its action declaration in memory; the result is written to
// disk and loaded, so each row starts from an unchanged sample. The last test needs no folder and
// checks how version text is split into numbers.
class Manifest : public testkit::HomeTest {
 protected:
  fs::path dir() const { return home.root() / "app"; }
  // Loads the sample app after `change` has been made to its two documents.
  std::expected<LoadedMiniApp, std::string> load_changed(const Change& change) {
    json manifest = sample_manifest();
    json parity = sample_parity();
    // Both documents go in by reference, so a row can keep them in step: the dotted-id row changes
    // app.id and application.id together, leaving the id's spelling as the only thing to refuse.
    change(manifest, parity);
    // Files from an earlier row must not decide this one. On the first row there is no folder yet,
    // and remove_all then does nothing.
    fs::remove_all(dir());
    write_app(dir(), manifest, parity);
    return load_miniapp_manifest(dir());
  }
};

TEST_F(Manifest, TheSampleLoadsWithItsDefaultsAndIgnoredMembers) {
  json manifest = sample_manifest();
  manifest["$schema"] = "https://example.invalid/schema.json";
  manifest["market"] = {{"category", "image"}, {"tags", {"a"}}, {"price", 0}};
  manifest["app"]["license"] = "MIT";
  manifest["ui"]["annotation"] = {{"kind", "quad"}};
  // With the whole section gone, the permission values expected below are defaults: app_data on,
  // image_edit and open_dialog off, and 0 AI calls per run.
  manifest.erase("permissions");
  // The declaration must still be found without this member; the parity check below proves that it
  // was read.
  manifest.erase("action_parity");
  write_app(dir(), manifest);

  auto loaded = load_miniapp_manifest(dir());
  // ASSERT leaves the test before loaded is dereferenced, and error() is evaluated only when the
  // load has failed.
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& m = loaded->manifest;
  EXPECT_EQ(m.app.id, "org.example.app.sizer");
  EXPECT_FALSE(m.action_parity);  // the default path is not written back
  EXPECT_EQ(m.package.web->entry, "index.html");
  EXPECT_EQ(m.ui.container, "embed");
  EXPECT_FALSE(m.permissions.ai.image_edit);
  EXPECT_EQ(m.permissions.ai.max_calls_per_run, 0u);
  EXPECT_TRUE(m.permissions.fs.app_data);
  EXPECT_FALSE(m.permissions.fs.open_dialog);
  EXPECT_EQ(loaded->parity["actions"][0]["id"], "app.sizer.image.fit");

  // An ai object that is present but empty is not the same as no permissions: the call limit
  // becomes 4 instead of 0.
  manifest["permissions"] = {{"ai", json::object()}};
  write_app(dir(), manifest);
  loaded = load_miniapp_manifest(dir());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->manifest.permissions.ai.max_calls_per_run, 4u);
}

// Each case changes the sample and names the message the load must give.
TEST_F(Manifest, EachRuleRefusesWithItsMessage) {
  struct Case {
    const char* what;
    Change change;
    std::string message;  // a prefix of the expected error
  };
  // Some rows also fix the order of the checks. The empty id is set in the manifest only, yet the
  // id message is expected, so that check comes before the comparison with the declaration.
  // Versions compare as numbers: 0.10 is newer than host 0.9.90 because 10 is greater than 9,
  // though as text it would sort lower. The namespace ends at its dot, so app.sizerx.image.fit is
  // outside app.sizer. even though the letters before the x match.
  const Case cases[] = {
      {"profile", [](json& m, json&) { m["profile"] = "x"; }, "profile 应为 action-parity/miniapp@0.1，实际 x"},
      {"dot id", [](json& m, json& p) { m["app"]["id"] = p["application"]["id"] = ".hidden"; }, "非法 app.id: .hidden"},
      {"slash id", [](json& m, json& p) { m["app"]["id"] = p["application"]["id"] = "org/example"; },
       "非法 app.id: org/example"},
      {"empty id", [](json& m, json&) { m["app"]["id"] = ""; }, "非法 app.id: "},
      {"slug upper", [](json& m, json&) { m["app"]["slug"] = "Resize"; }, "非法 app.slug: Resize（"},
      {"slug short", [](json& m, json&) { m["app"]["slug"] = "a"; }, "非法 app.slug: a（"},
      {"slug long", [](json& m, json&) { m["app"]["slug"] = std::string(25, 'a'); }, "非法 app.slug: aaaa"},
      {"slug underscore", [](json& m, json&) { m["app"]["slug"] = "img_fix"; }, "非法 app.slug: img_fix（"},
      {"slug digit", [](json& m, json&) { m["app"]["slug"] = "9lives"; }, "非法 app.slug: 9lives（"},
      {"slug dot", [](json& m, json&) { m["app"]["slug"] = "re.size"; }, "非法 app.slug: re.size（"},
      {"kind case", [](json& m, json&) { m["package"]["kind"] = "Web"; }, "不认识的 package.kind: Web"},
      {"no web", [](json& m, json&) { m["package"].erase("web"); }, "package.kind=web 但缺 package.web"},
      {"entry", [](json& m, json&) { m["package"]["web"]["entry"] = "main.html"; }, "入口文件不存在: web/main.html"},
      {"root", [](json& m, json&) { m["package"]["web"]["root"] = "../web"; }, "package.web.root 路径非法"},
      {"no module", [](json& m, json&) { m["package"]["web"].erase("actions"); },
       "有动作声明 headless=true，但 package.web.actions 没填"},
      {"module", [](json& m, json&) { m["package"]["web"]["actions"] = "gone.mjs"; }, "动作模块不存在: web/gone.mjs"},
      {"script", [](json& m, json&) { m["package"] = {{"kind", "script"}, {"script", {{"skill_dir", "skill"}}}}; },
       "skill 目录不存在: skill"},
      {"native", [](json& m, json&) { m["package"] = {{"kind", "native"}, {"native", {{"exe", "bin/app"}}}}; },
       "可执行文件不存在: bin/app"},
      {"icon", [](json& m, json&) { m["ui"]["icon"] = "icon.png"; }, "图标文件不存在: icon.png"},
      {"quick action", [](json& m, json&) { m["ui"]["quick_actions"][0]["action"] = "app.sizer.other.x"; },
       "ui.quick_actions 引用了不存在的动作 app.sizer.other.x"},
      {"host action", [](json& m, json&) { m["permissions"]["host_actions"] = {"runtime.doc.read", "app.other.do"}; },
       "permissions.host_actions 里的 app.other.do 是小程序动作，这里只填宿主动作"},
      {"newer host", [](json& m, json&) { m["app"]["min_host_version"] = "0.9.91"; },
       "这个小程序需要 Kavio 0.9.91 或更新，当前是 0.9.90"},
      {"newer minor", [](json& m, json&) { m["app"]["min_host_version"] = "0.10"; }, "这个小程序需要 Kavio 0.10 或更新"},
      {"beta", [](json& m, json&) { m["app"]["min_host_version"] = "1.0.0-beta"; }, "这个小程序需要 Kavio 1.0.0-beta"},
      {"no ui", [](json& m, json&) { m.erase("ui"); }, "kavio-app.json 解析失败: "},
      {"wrong type", [](json& m, json&) { m["ui"]["home_dock"] = "yes"; }, "kavio-app.json 解析失败: "},
      {"spec major", [](json&, json& p) { p["spec_version"] = "1.0.0"; },
       "这个小程序用的是 ActionParity 1.0.0，当前 Kavio 只吃 0.x —— 升级 Kavio 试试"},
      {"spec bare", [](json&, json& p) { p["spec_version"] = "0"; }, "这个小程序用的是 ActionParity 0，"},
      {"spec missing", [](json&, json& p) { p.erase("spec_version"); }, "这个小程序用的是 ActionParity ，"},
      {"identity case", [](json&, json& p) { p["application"]["id"] = "Org.example.app.sizer"; },
       "身份不一致: kavio-app.json=org.example.app.sizer action-parity.json=Org.example.app.sizer"},
      {"version", [](json&, json& p) { p["application"]["version"] = "0.2.0"; },
       "版本不一致: kavio-app.json=0.1.0 action-parity.json=0.2.0"},
      {"actions object", [](json&, json& p) { p["actions"] = json::object(); }, "action-parity.json 里一个动作都没有"},
      {"actions empty", [](json&, json& p) { p["actions"] = json::array(); }, "action-parity.json 里一个动作都没有"},
      {"namespace", [](json&, json& p) { p["actions"][0]["id"] = "app.sizerx.image.fit"; },
       "动作 \"app.sizerx.image.fit\" 不在命名空间 app.sizer. 内"},
      {"one name", [](json&, json& p) { p["actions"][0]["id"] = "app.sizer.fit"; }, "动作 \"app.sizer.fit\" 不在"},
      {"upper name", [](json&, json& p) { p["actions"][0]["id"] = "app.sizer.Image.fit"; }, "动作 \"app.sizer.Image"},
      {"digit name", [](json&, json& p) { p["actions"][0]["id"] = "app.sizer.image.2x"; }, "动作 \"app.sizer.image.2x"},
      {"no action id", [](json&, json& p) { p["actions"][0].erase("id"); }, "动作 \"\" 不在命名空间 app.sizer. 内"},
      {"parity path", [](json& m, json&) { m["action_parity"] = "../x.json"; }, "action_parity 路径非法"},
      {"parity missing", [](json& m, json&) { m["action_parity"] = "./decl.json"; }, "读不到 ./decl.json: "},
  };
  for (const auto& c : cases) {
    auto loaded = load_changed(c.change);
    // Stops at the first row that loads, since the next line calls error(), which is valid only on
    // a failed load.
    ASSERT_FALSE(loaded) << c.what;
    // Only the start is compared, so a short message can match more than its own case. The opening
    // bracket after a slug pins its end: without it, the row for slug a would also accept the
    // message for aaaa.
    EXPECT_TRUE(loaded.error().starts_with(c.message)) << c.what << ": " << loaded.error();
  }
}

TEST_F(Manifest, AcceptedVariantsLoad) {
  struct Case {
    const char* what;
    Change change;
  };
  // These rows sit just beside refused ones. 0.9.90-rc1 splits into 0, 9, 90 and so equals the
  // host version, and 0.9 is older. A spec version of 0. or 00.9 passes, while a bare 0 is refused
  // above.
  const Case cases[] = {
      {"slug with dash", [](json& m, json& p) {
         // Three values depend on the slug: action ids must lie under app.<slug>., and a quick
         // action must name a declared action. The chained assignment below sets the declaration
         // first and copies the same id into the manifest.
         m["app"]["slug"] = "image-fix";
         m["ui"]["quick_actions"][0]["action"] = p["actions"][0]["id"] = "app.image-fix.image.fit";
       }},
      {"id chars", [](json& m, json& p) { m["app"]["id"] = p["application"]["id"] = "Org.Example-app_1"; }},
      {"same host", [](json& m, json&) { m["app"]["min_host_version"] = "0.9.90-rc1"; }},
      {"older host", [](json& m, json&) { m["app"]["min_host_version"] = "0.9"; }},
      {"spec 0.", [](json&, json& p) { p["spec_version"] = "0."; }},
      {"spec 00.9", [](json&, json& p) { p["spec_version"] = "00.9"; }},
      {"double dot id", [](json& m, json& p) {
         // A quick action must name a declared action, so the list is dropped before the action is
         // renamed.
         m["ui"].erase("quick_actions");
         p["actions"][0]["id"] = "app.sizer..image.fit";
       }},
      {"duplicate ids", [](json&, json& p) { p["actions"].push_back(p["actions"][0]); }},
      {"dotted parity path", [](json& m, json&) { m["action_parity"] = "././action-parity.json"; }},
      {"not headless without module", [](json& m, json& p) {
         p["actions"][0]["execution"]["headless"] = "true";  // only the JSON value true counts
         // The module path is required only when an action is headless; with the sample's own
         // headless action, the same erase is refused above.
         m["package"]["web"].erase("actions");
       }},
      {"script without skill dir", [](json& m, json&) { m["package"] = {{"kind", "script"}, {"script", json::object()}}; }},
      {"native with broken web", [](json& m, json&) {
         // The kind selects which section is checked: the missing gone.html does not matter to a
         // native package, and neither does a native section without exe.
         m["package"] = {{"kind", "native"}, {"native", json::object()}, {"web", {{"entry", "gone.html"}}}};
       }},
      {"null optional", [](json& m, json&) { m["ui"]["accent"] = nullptr; m["ui"]["window"] = nullptr; }},
  };
  for (const auto& c : cases) {
    auto loaded = load_changed(c.change);
    // EXPECT lets the remaining rows run, and the conditional calls error() only on a failed load.
    EXPECT_TRUE(loaded) << c.what << ": " << (loaded ? "" : loaded.error());
  }
}

TEST_F(Manifest, ADuplicateMemberOrAMissingFileIsRefused) {
  write_app(dir());
  std::string text = sample_manifest().dump(2);
  // The duplicate has to be made in the text, because a json object holds one value per key. The
  // new member goes in front of the first "slug", so the same object reads "other" and then the
  // sample's slug.
  text.insert(text.find("\"slug\""), "\"slug\": \"other\",\n    ");
  write_text(dir() / "kavio-app.json", text);
  auto loaded = load_miniapp_manifest(dir());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("kavio-app.json 解析失败: ")) << loaded.error();

  // Nothing creates this folder, so reading the manifest is the first step that can fail.
  auto missing = load_miniapp_manifest(home.root() / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读不到 kavio-app.json: ")) << missing.error();
}

TEST(VersionParts, SplitsAtDotsDashesAndPlusSigns) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> parts;
  };
  const Case cases[] = {
      {"0.9.90", {0, 9, 90}}, {"1.0.0-beta.2", {1, 0, 0}}, {"2-1", {2, 1}},    {"0.10", {0, 10}},
      {"r1.2", {0, 2}},       {"", {0}},                   {"1.2.3.4", {1, 2, 3}}, {"99999999999.1", {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_app_version_parts(c.text), c.parts) << c.text;
}

}  // namespace
}  // namespace kavio
