// The GEO page's commands: releasing the tool, the project folders, reading
// the tool's result line, and the replies and errors of each check. The tool
// run is a stand-in node (the portable-runtime place, which the program
// prefers) that records its arguments and prints a scripted output; one test
// runs the real tool under the real node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/fake_page.hpp"
#include "geo/commands.hpp"
#include "geo/geo_tool.hpp"
#include "platform/environment.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// Drives the GEO commands inside a test home, from releasing the tool's files to the reply the
// page receives. Most tests plant a shell script as the portable node with fake_node, call a page
// command through FakePage, then compare the reply with the arguments the script left behind in
// node-args. wire_geo has to run before a page command or a runtime.geo action is called. The
// script, its canned replies and its records are files in the home, so a later fake_node call
// replaces the replies and a later run overwrites the records. The text helpers for folder names,
// labels and result lines are tested directly.
class Geo : public testkit::HomeTest {
 protected:
  fs::path tool() const { return home.root() / ".kavio/skills/pxa-geo"; }
  fs::path geo(const std::string& folder) const { return home.root() / ".kavio/geo" / folder; }

  // A node that records its arguments and PATH, then prints reply.err to
  // standard error and reply.out to standard output.
  void fake_node(const std::string& out, const std::string& err = "") {
    // The script finds its replies and leaves its records through $HOME, so it works only when the
    // command hands the test home down to the child. The single > empties node-args on each start,
    // which leaves the arguments of the latest run only.
    const fs::path node = home.write_file(".kavio/runtime/node/bin/node",
                                          "#!/bin/sh\n"
                                          "printf '%s\\n' \"$@\" > \"$HOME/node-args\"\n"
                                          "printf '%s' \"$PATH\" > \"$HOME/node-path\"\n"
                                          "cat \"$HOME/reply.err\" >&2\n"
                                          "cat \"$HOME/reply.out\"\n");
    // The kernel starts the script by its #! line only if the file is executable, so the mode is
    // set here after the text is written.
    fs::permissions(node, fs::perms::owner_all);
    // The replies lie in files of their own rather than in the script, so quotes, backslashes and
    // Chinese text need no shell quoting.
    home.write_file("reply.out", out);
    home.write_file("reply.err", err);
  }
  // One element per argument, in order, with the entry script first because node itself is not
  // part of "$@". An empty argument stays an empty element, one holding a newline would be split
  // in two, and a node that did not run yields an empty list.
  std::vector<std::string> node_args() const {
    std::vector<std::string> lines;
    std::ifstream in(home.root() / "node-args");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(Geo, ReleaseWritesTheToolOnceAndAgainWhenItsMarkerIsOld) {
  auto entry = install_geo_cli();
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, tool() / "bin/pxa.mjs");
  // The number of carried files is pinned: adding or dropping a file of the tool means changing it
  // here.
  ASSERT_EQ(geo_tool_files().size(), 18u);
  for (const auto& file : geo_tool_files()) {
    EXPECT_EQ(testkit::slurp(tool() / file.path), file.text) << file.path;
  }
  EXPECT_EQ(testkit::slurp(tool() / ".kavio-embed-version"), "7");

  // marker text, whether the folder is written again
  const std::vector<std::pair<std::string, bool>> cases = {
      {"7", false}, {" +7\n", false}, {"12", false}, {"6", true}, {"seven", true}, {"", true}, {"-7", true}, {"7x", true},
  };
  // The marker is read as a number after trimming, and the folder is left alone when that number
  // is 7 or more: " +7\n" and "12" pass, "6" is too old, and "seven", "", "-7" and "7x" count as
  // no usable version. SKILL.md is spoiled before each install, so "changed" surviving proves that
  // the file was not written again.
  for (const auto& [marker, rewritten] : cases) {
    home.write_file(".kavio/skills/pxa-geo/SKILL.md", "changed");
    home.write_file(".kavio/skills/pxa-geo/.kavio-embed-version", marker);
    ASSERT_TRUE(install_geo_cli());
    EXPECT_EQ(testkit::slurp(tool() / "SKILL.md") != "changed", rewritten) << "marker " << marker;
    if (rewritten) EXPECT_EQ(testkit::slurp(tool() / ".kavio-embed-version"), "7");
  }
  // A current marker without the entry script: written again.
  fs::remove(tool() / "bin/pxa.mjs");
  fs::remove(tool() / ".kavio-embed-version");
  home.write_file(".kavio/skills/pxa-geo/.kavio-embed-version", "7");
  // The marker says 7, which in the cases above was enough to leave the folder alone. The script
  // coming back shows that the entry file must exist as well.
  ASSERT_TRUE(install_geo_cli());
  EXPECT_TRUE(fs::exists(tool() / "bin/pxa.mjs"));
}

TEST_F(Geo, AFailedReleaseNamesTheFileAndKeepsWhatWasWritten) {
  // A folder stands where the file src/cli.mjs belongs, and it has a child, so it can be neither
  // opened for writing nor replaced like an empty folder. The release has to fail at exactly this
  // file.
  fs::create_directories(tool() / "src/cli.mjs/blocked");
  auto entry = install_geo_cli();
  ASSERT_FALSE(entry);
  EXPECT_TRUE(entry.error().starts_with(fmt::format("释放 GEO 技能 {} 失败: ", (tool() / "src/cli.mjs").string())))
      << entry.error();
  // channels.mjs is written before cli.mjs and stays after the failure. The marker must be missing
  // then, or a half-written tool would look current to the next release.
  EXPECT_TRUE(fs::exists(tool() / "src/channels.mjs"));
  EXPECT_FALSE(fs::exists(tool() / ".kavio-embed-version"));

  wire_geo();
  // The blocking folder is still there, so the tool cannot become complete in the meantime. The
  // action itself succeeds and reports the state in its fields; a missing tool is a blocker, not
  // an error.
  auto inspected = run_action("runtime.geo.inspect", json::object());
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ((*inspected)["installed"], false);
  EXPECT_EQ((*inspected)["ready"], false);
  EXPECT_EQ((*inspected)["blockers"][0], "GEO 技能包还没释放到本机");
  testkit::FakePage page;
  auto installed = page.call("geo_installed");
  ASSERT_TRUE(installed.ok) << installed.value_text;
  EXPECT_EQ(installed.value(), false);
}

TEST_F(Geo, FolderNamesAndAuditLabels) {
  // Each character that is neither a letter nor a digit of some script becomes one underscore,
  // without merging: the four characters "/../" give four. Length is counted in characters and cut
  // at 40, so "长" with its three bytes leaves room for 39 x, and the four-byte rocket gives a
  // single underscore.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"深圳 A&B 公司", "深圳_A_B_公司"},
      {"Café-Ωmega 1号", "Café_Ωmega_1号"},
      {"a/../b", "a____b"},
      {"🚀x", "_x"},
      {std::string(45, 'k'), std::string(40, 'k')},
      {"长" + std::string(50, 'x'), "长" + std::string(39, 'x')},
  };
  for (const auto& [name, folder] : names) EXPECT_EQ(geo_folder_name(name), folder) << name;

  const std::vector<std::pair<std::string, std::string>> urls = {
      {"https://user:pw@www.example.com:8443/a/b?c#d", "example.com"},
      {"http://www.www.shop.cn", "shop.cn"},
      {"example.org/about", "example.org"},
      {"ftp://x.com?q=1", "x.com"},
      {"https://a@b@www.c.com#top", "c.com"},
  };
  for (const auto& [url, label] : urls) EXPECT_EQ(geo_url_label(url), label) << url;
}

TEST_F(Geo, TheResultIsTheLastLineStartingWithABrace) {
  // The brace must be the first character after leading blanks, so "进度 {" does not count, and the
  // later of the two objects wins although other lines follow it. The search does not parse: a
  // broken object is returned too and fails later.
  EXPECT_EQ(last_json_line("进度 {\n  {\"ok\":true,\"n\":1}\n{\"ok\":false}\nbye\n\n"), "{\"ok\":false}");
  EXPECT_EQ(last_json_line("no json\n"), std::nullopt);
  // A byte that is not valid UTF-8 in an earlier line does not stop the search, and the line found
  // keeps its indentation.
  EXPECT_EQ(last_json_line("\xff{\"a\":1}\n  {\"b\":2}"), "  {\"b\":2}");
  std::string err = "  " + std::string(100, 'a');
  for (int i = 0; i < 240; ++i) err += "错";
  // The input is two spaces, 100 a, 240 times "错" and a newline. The tail is the last 240
  // characters, not bytes, and the newline is trimmed before counting; otherwise it would take the
  // place of one "错".
  EXPECT_EQ(stderr_tail(err + "\n"), [] {
    std::string s;
    for (int i = 0; i < 240; ++i) s += "错";
    return s;
  }());
  EXPECT_EQ(stderr_tail("  short \n"), "short");
}

TEST_F(Geo, ChecksPassTheirArgumentsAndReadTheReply) {
  wire_geo();
  testkit::FakePage page;
  fake_node("进度一\n{\"ok\":true,\"panel\":\"/p/体检面板.html\",\"channels\":4294967340,\"autoRan\":true}\n");
  auto scan = page.call("geo_scan", {{"name", "  深圳 A&B 公司 "}, {"region", " 南山 "}});
  ASSERT_TRUE(scan.ok) << scan.value_text;
  // The tool's 4294967340 is 2^32 + 44, and the reply carries 44: the number is narrowed to its
  // low 32 bits. The page also gets auto_ran where the tool printed autoRan.
  EXPECT_EQ(scan.value(), json({{"panel", "/p/体检面板.html"}, {"channels", 44}, {"auto_ran", true}}));
  const std::string project = geo("深圳_A_B_公司").string();
  // Name and region arrive trimmed, and the name keeps its blanks and "&" as one argument. Only
  // the project folder uses the underscored form.
  EXPECT_EQ(node_args(), (std::vector<std::string>{(tool() / "bin/pxa.mjs").string(), "scan", "--name", "深圳 A&B 公司", "--json",
                                                   "--quiet", "--project", project, "--region", "南山"}));
  EXPECT_TRUE(fs::is_directory(project));
  const std::string path = testkit::slurp(home.root() / "node-path");
  // The child's PATH is the inherited one with tool folders put in front; the size check below
  // rules out that nothing was added.
  EXPECT_TRUE(path.ends_with(":" + env_raw("PATH").value_or(""))) << path;
  EXPECT_GT(path.size(), env_raw("PATH").value_or("").size() + 1) << "the tool folders come first: " << path;
  const std::string log = testkit::slurp(home.root() / ".kavio/logs/geo.log");
  EXPECT_NE(log.find("] ===== 体检开始 name=深圳 A&B 公司 region=南山 =====\n"), std::string::npos) << log;

  fake_node("{\"ok\":true,\"page\":\"/r.html\",\"score\":72.5}\n");
  auto aicheck = page.call("geo_aicheck", {{"name", "Acme"}, {"industry", "保洁"}});
  ASSERT_TRUE(aicheck.ok) << aicheck.value_text;
  // A score that is not a whole number becomes 0 instead of being rounded: 72.5 does not turn into
  // 72 or 73.
  EXPECT_EQ(aicheck.value(), json({{"page", "/r.html"}, {"score", 0}}));
  EXPECT_EQ(node_args(), (std::vector<std::string>{(tool() / "bin/pxa.mjs").string(), "aicheck", "--name", "Acme", "--provider",
                                                   "openai", "--json", "--quiet", "--project", geo("Acme").string(),
                                                   "--industry", "保洁"}));

  // This reply has no newline at its end, so the result line must also be found when the output
  // stops right after it.
  fake_node("{\"ok\":true,\"page\":\"/d.html\",\"score\":64}");
  auto inspect = page.call("geo_inspect", {{"url", " https://me@www.shop.cn:8080/x "}});
  ASSERT_TRUE(inspect.ok) << inspect.value_text;
  EXPECT_EQ(inspect.value(), json({{"page", "/d.html"}, {"score", 64}}));
  EXPECT_EQ(node_args(), (std::vector<std::string>{(tool() / "bin/pxa.mjs").string(), "inspect", "--url",
                                                   "https://me@www.shop.cn:8080/x", "--json", "--quiet", "--project",
                                                   geo("shop_cn").string()}));
  ASSERT_TRUE(page.call("geo_inspect", {{"url", "shop.cn"}, {"name", "小店"}}).ok);
  EXPECT_EQ(node_args().back(), "小店");
  // Element 7 is the value after --project: script, inspect, --url, address, --json, --quiet and
  // --project come before it. A given name decides the folder in place of the address.
  EXPECT_EQ(node_args()[7], geo("小店").string());
}

TEST_F(Geo, FailuresReachThePageAsTheirTexts) {
  wire_geo();
  testkit::FakePage page;
  fake_node("");
  // Blank means empty after trimming, and a region does not make up for a missing name. Each
  // command has its own text for it.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"geo_scan", {{"name", "   "}}}, {"geo_aicheck", {{"name", ""}, {"region", "x"}}}, {"geo_inspect", {{"url", " "}}},
           {"geo_open_panel", {{"path", "  "}}}}) {
    auto r = page.call(command, args);
    ASSERT_FALSE(r.ok) << command;
    EXPECT_EQ(r.value(), command == "geo_inspect" ? "请先填网址" : command == "geo_open_panel" ? "面板路径为空" : "请先填公司名");
  }
  EXPECT_FALSE(fs::exists(home.root() / "node-args")) << "nothing may start for blank input";

  // tool output, command, arguments, expected error
  struct Case {
    std::string out, err, command;
    json args;
    std::string want;
  };
  const std::string long_err = std::string(300, 'e') + "TAIL";
  // Only the boolean true counts as success, so the text "true" fails. The tool's error is shown
  // if it is a string; a 7 gives way to the command's own text. Without a result line the end of
  // standard error is quoted: long_err has 304 characters, 240 are kept, hence substr(64).
  // Ordinary progress output is not quoted.
  const std::vector<Case> cases = {
      {"{\"ok\":false}\n", "", "geo_scan", {{"name", "a"}}, "体检失败"},
      {"{\"ok\":false,\"error\":7}\n", "", "geo_aicheck", {{"name", "a"}}, "AI 可见度测试失败"},
      {"{\"ok\":\"true\"}\n", "", "geo_inspect", {{"url", "a.cn"}}, "网页诊断失败"},
      {"{\"ok\":false,\"error\":\"缺少公司名。\"}\n", "", "geo_scan", {{"name", "a"}}, "缺少公司名。"},
      {"progress only\n", long_err, "geo_scan", {{"name", "a"}}, "体检没有返回结果：" + long_err.substr(64)},
      {"", "boom", "geo_aicheck", {{"name", "a"}}, "测试没有返回结果：boom"},
      {"", "", "geo_inspect", {{"url", "a.cn"}}, "诊断没有返回结果："},
  };
  for (const auto& c : cases) {
    fake_node(c.out, c.err);
    auto r = page.call(c.command, c.args);
    ASSERT_FALSE(r.ok) << c.command << " " << c.out;
    EXPECT_EQ(r.value(), c.want) << c.out;
  }
  // The line starts with a brace, so it is taken as the result and fails in the parser. That error
  // differs from the one for output without a result line.
  fake_node("{\"ok\":tru\n");
  auto bad = page.call("geo_inspect", {{"url", "a.cn"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value().get<std::string>().starts_with("解析诊断输出失败: ")) << bad.value_text;

  // The projects' folder cannot be made: a file stands in its place.
  fs::remove_all(home.root() / ".kavio/geo");
  home.write_file(".kavio/geo", "");
  for (const auto& [command, args, prefix] : std::vector<std::tuple<std::string, json, std::string>>{
           {"geo_scan", {{"name", "a"}}, "建体检目录失败: "},
           {"geo_aicheck", {{"name", "a"}}, "建体检目录失败: "},
           {"geo_inspect", {{"url", "a.cn"}}, "建诊断目录失败: "}}) {
    auto r = page.call(command, args);
    ASSERT_FALSE(r.ok) << command;
    EXPECT_TRUE(r.value().get<std::string>().starts_with(prefix)) << r.value_text;
  }
  fs::remove(home.root() / ".kavio/geo");

  // create_directories fails on a path that is already a file, so the script has to go before a
  // folder can take its place.
  fs::remove(home.root() / ".kavio/runtime/node/bin/node");
  fs::create_directories(home.root() / ".kavio/runtime/node/bin/node");  // there, but not a program
  auto unstartable = page.call("geo_scan", {{"name", "a"}});
  ASSERT_FALSE(unstartable.ok);
  EXPECT_TRUE(unstartable.value().get<std::string>().starts_with("启动 node 失败（是不是没装 Node？）: ")) << unstartable.value_text;
}

TEST_F(Geo, TheRealToolBuildsThePanelAndTheInspectionSeesNode) {
  wire_geo();
  testkit::FakePage page;
  auto scan = page.call("geo_scan", {{"name", "Acme 清洁"}});
  ASSERT_TRUE(scan.ok) << scan.value_text;
  const fs::path panel = geo("Acme_清洁") / "site/体检面板.html";
  EXPECT_EQ(scan.value(), json({{"panel", panel.string()}, {"channels", 44}, {"auto_ran", false}}));
  // The title keeps the name as typed, while the folder above has an underscore for the blank.
  EXPECT_NE(testkit::slurp(panel).find("<title>互联网体检 · Acme 清洁｜Pxa</title>"), std::string::npos);

  auto installed = page.call("geo_installed");
  ASSERT_TRUE(installed.ok);
  EXPECT_EQ(installed.value(), true);
  auto inspected = run_action("runtime.geo.inspect", json::object());
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(*inspected, json({{"installed", true}, {"ready", true}, {"blockers", json::array()}}));
}

TEST_F(Geo, WithoutNodeTheInspectionSaysWhy) {
  // A PATH that holds a shell and nothing else.
  const fs::path bin = home.root() / "only-sh";
  fs::create_directories(bin);
  fs::create_symlink("/bin/sh", bin / "sh");
  const auto saved = env_raw("PATH");
  env_set("PATH", bin.string());
  wire_geo();
  auto inspected = run_action("runtime.geo.inspect", json::object());
  // PATH belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  env_set("PATH", saved.value_or("/usr/bin:/bin"));
  ASSERT_TRUE(inspected) << inspected.error();
  // Nothing in this test installs the tool by hand, yet it is reported as installed: the wiring or
  // the inspection released it, which needs no node.
  EXPECT_EQ(*inspected, json({{"installed", true},
                              {"ready", false},
                              {"blockers", {"找不到 node：技能包是 node 脚本，没有它跑不起来"}}}));
}

TEST_F(Geo, ThePanelOpensThroughTheDesktopOpener) {
  home.write_program("xdg-open", "printf '%s\\n' \"$@\" >> \"" + (home.root() / "opened").string() + "\"");
  home.write_program("open", "touch \"" + (home.root() / "mac-open").string() + "\"");
  // The opener looks its helper up on this process's PATH.
  struct RestorePath {
    // The value is taken when restore is created, before PATH is changed below, and the destructor
    // puts it back even if an ASSERT returns early.
    std::optional<std::string> saved = env_raw("PATH");
    ~RestorePath() { env_set("PATH", saved.value_or("/usr/bin:/bin")); }
  } restore;
  env_set("PATH", home.bin_dir().string() + ":" + restore.saved.value_or("/usr/bin:/bin"));
  wire_geo();
  testkit::FakePage page;
  auto opened = page.call("geo_open_panel", {{"path", " /tmp/体检 面板.html"}});
  ASSERT_TRUE(opened.ok) << opened.value_text;
  EXPECT_TRUE(opened.value().is_null());
  // The file appears when the stand-in opens it, a moment before its line.
  ASSERT_TRUE(testkit::wait_until([&] { return testkit::slurp(home.root() / "opened").ends_with('\n'); }));
  // One line means one start with one argument. The leading blank is still there: trimming serves
  // only to detect an empty path, and the opener gets the path as given.
  EXPECT_EQ(testkit::slurp(home.root() / "opened"), " /tmp/体检 面板.html\n");
  EXPECT_FALSE(fs::exists(home.root() / "mac-open"));
}

}  // namespace
}  // namespace kavio
