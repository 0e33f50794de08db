#include "journal/bindings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "actions/actions.hpp"
#include "journal/support.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

class Bindings : public testkit::HomeTest {
 protected:
  void SetUp() override {
    set_extra_actions_source({});
    std::string settings;
    for (int i = 1; i <= 11; ++i) settings += "// filler line\n";
    settings +=
        "<button data-action-id=\"runtime.driver.apply\">\n"         // 12
        "<button data-action-id=\"no.such\">\n"                      // 13
        "<button data-action-id={ACTION.RUNTIME_DRIVER_APPLY}>\n"    // 14
        "<button data-action-id={ACTION. NO_SUCH }>\n"               // 15
        "<button data-action-id={ACTION.UNCLOSED\n"
        "<button data-action-id=\"runtime.driver.inspect";          // no closing quote
    home.write_file("web/src/pages/Settings.tsx", settings);
    home.write_file("web/src/App.ts",
                    "invoke<Foo>('get_env', {});\ninvoke('term_open');\ninvoke( 'x_1' );\n"
                    "invoke('bad-name');\ninvoke(name);\ninvoke(\"get_env\");\ninvoke ('spaced');\n"
                    "invoke<T>('unclosed\n");
    home.write_file("web/src/App.tsx", "const r = await myinvoke(\"doc_read\");\n");
    home.write_file("web/src/old.js", "invoke('js_only'); <b data-action-id=\"no.js\">\n");
    home.write_file("web/src/App.tsx.bak", "invoke('bak_only'); <b data-action-id=\"no.bak\">\n");
    home.write_file("web/src/bad.ts", std::string("\xff\xfe invoke('bad_utf8') data-action-id=\"no.bad\"\n"));
    // A link back to the root must not trap the walk.
    fs::create_directory_symlink(home.root() / "web" / "src", home.root() / "web" / "src" / "pages" / "loop");
  }
  void TearDown() override { set_extra_actions_source({}); }
};

TEST_F(Bindings, ReportOverFixtureTree) {
  std::string src = (home.root() / "web" / "src").string();
  json report = action_bindings_report(src);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["src"], src);
  auto specs = list_action_specs();
  EXPECT_EQ(report["actions"], specs.size());
  EXPECT_EQ(report["ui_commands"], json({"doc_read", "get_env", "term_open", "x_1"}));
  EXPECT_EQ(report["ui_commands_count"], 4);
  EXPECT_EQ(report["bound"],
            json::parse(R"([{"id":"runtime.driver.apply","controls":["Settings.tsx:12","Settings.tsx:14"]}])"));
  EXPECT_EQ(report["stale"], json::parse(R"([{"id":"no.such","at":"Settings.tsx:13"},
                                             {"id":"ACTION.NO_SUCH","at":"Settings.tsx:15"}])"));
  json unbound = json::array();
  for (const auto& s : specs) {
    if (s.id != "runtime.driver.apply") unbound.push_back(s.id);
  }
  EXPECT_EQ(report["unbound"], unbound);

  std::ostringstream out, err;
  EXPECT_EQ(action_bindings_main({"kavio-mini", "action", "bindings", "--src", src}, out, err), 1);
  EXPECT_EQ(json::parse(out.str()), report);
}

TEST_F(Bindings, MissingFolderIsAnEmptyPassingReport) {
  std::string src = (home.root() / "nowhere").string();
  std::ostringstream out, err;
  EXPECT_EQ(action_bindings_main({"kavio-mini", "action", "bindings", "--src", src}, out, err), 0);
  json report = json::parse(out.str());
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["ui_commands"], json::array());
  EXPECT_EQ(report["ui_commands_count"], 0);
  EXPECT_EQ(report["bound"], json::array());
  EXPECT_EQ(report["stale"], json::array());
  EXPECT_EQ(report["unbound"].size(), list_action_specs().size());
}

TEST(BindingsNames, ConstantForm) {
  EXPECT_EQ(action_const_name("runtime.driver.apply"), "RUNTIME_DRIVER_APPLY");
  EXPECT_EQ(action_const_name("app.my-app.v2_go"), "APP_MY_APP_V2_GO");
  EXPECT_EQ(action_const_name("doc.读"), "DOC__");  // one "_" per character, not per byte
}

}  // namespace
}  // namespace kavio
