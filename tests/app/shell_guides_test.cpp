// Help guides, online pages and feeds: published copies through the real curl
// against the loopback server, the carried pages otherwise.
#include "shell_fixture.hpp"

#include "testkit/http_server.hpp"

namespace kavio::testing_shell {
namespace {

using shell_detail::GuidePage;
using shell_detail::online_asset_urls;
using testkit::HttpResponse;
using testkit::LoopbackServer;

// Runs the guide, online page and feed commands against a loopback server that takes the place of
// the published sites. A page command tries the sites in order, writes the accepted copy or a
// built-in page into the temporary folder and hands that file to `xdg-open`; a feed comes back as
// text. Tests set routes on the server or stop it, make the call, then read the written file, the
// server's request list or the helper's log.
class ShellGuides : public ShellTest {
 protected:
  void SetUp() override {
    // The base class comes first: it creates the folder for fake programs and puts it on PATH,
    // which the recording `xdg-open` depends on.
    ShellTest::SetUp();
    home.route_https_to(server);
    record_program("xdg-open");
  }

  // Throws for an unknown command, so a wrong name ends the test instead of comparing with some
  // other page.
  const GuidePage& page(std::string_view command) {
    for (const auto& p : shell_detail::guide_pages()) {
      if (p.command == command) return p;
    }
    throw std::runtime_error("no guide " + std::string(command));
  }

  // The 600 spaces make the page long enough to pass for a whole one; the marker tells which site
  // it came from.
  std::string published_page(const std::string& marker) {
    return "<!DOCTYPE html><html><body>" + marker + std::string(600, ' ') + "</body></html>";
  }

  // Belongs to one test only, as gtest builds a new fixture for each, so routes and recorded
  // requests start out empty.
  LoopbackServer server;
};

TEST_F(ShellGuides, WithoutTheNetworkEveryGuideOpensItsCarriedPage) {
  server.stop();
  std::vector<std::string> opened;
  for (const auto& p : shell_detail::guide_pages()) {
    PageReply r = call(std::string(p.command));
    ASSERT_TRUE(r.ok) << p.command << ": " << r.value_text;
    EXPECT_EQ(r.value(), nullptr);
    const fs::path file = tmp / std::string(p.temp_name);
    EXPECT_EQ(testkit::slurp(file), shell_detail::carried_guide_html(p)) << p.command;
    opened.push_back(file.string());
  }
  // The helpers run side by side and may record in any order, so both lists are sorted before they
  // are compared.
  EXPECT_EQ(sorted(calls("xdg-open", opened.size())), sorted(opened));
}

TEST_F(ShellGuides, CarriedPagesAreCompleteChinesePagesWithCopyButtons) {
  for (const auto& p : shell_detail::guide_pages()) {
    const std::string html = shell_detail::carried_guide_html(p);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << p.command;
    EXPECT_GT(html.size(), 500u);
    EXPECT_NE(html.find("<h1>"), std::string::npos) << p.command;
    EXPECT_NE(html.find("常见问题"), std::string::npos) << p.command;
    // The two copy messages are required only of pages that show a command block.
    if (html.find("<pre class=\"cmd\">") != std::string::npos) {
      EXPECT_NE(html.find("已复制 ✓"), std::string::npos);
      EXPECT_NE(html.find("手动选中复制"), std::string::npos);
    }
  }
  // The loop above would also pass on an empty list; the fixed count rules that out.
  EXPECT_EQ(shell_detail::guide_pages().size(), 8u);
}

TEST_F(ShellGuides, PublishedCopiesMustLookLikeWholePages) {
  const auto urls = online_asset_urls("install-help.html");
  ASSERT_EQ(urls.size(), 3u);
  // The last occurrence must start exactly one file name before the end, so the address ends with
  // it.
  EXPECT_EQ(urls[0].rfind("/install-help.html"), urls[0].size() - std::string("/install-help.html").size());
  struct Case {
    std::string first;   // what the first site serves
    std::string second;  // what the second site serves
    std::string expected;
  };
  const std::string carried = shell_detail::carried_guide_html(page("open_install_help"));
  const std::string small = "<!DOCTYPE html><p>" + std::string(400, 'x') + "</p>";
  const std::string json_error = R"({"error":"not found"})" + std::string(600, ' ');
  const std::string good = published_page("second");
  // `small` opens like a page but has only 422 bytes, and the JSON error is long enough but does
  // not open like one; both send the search to the second site. Leading white space is accepted
  // and kept in the file. In the last case both sites serve the short page and the third has no
  // route, so the carried page is used.
  const std::vector<Case> cases = {
      {small, good, good},
      {json_error, good, good},
      {"<HTML>" + std::string(600, 'x'), good, good},
      {"\n \t" + published_page("first"), good, "\n \t" + published_page("first")},
      {"<html lang=\"zh\">" + std::string(600, 'y'), good, "<html lang=\"zh\">" + std::string(600, 'y')},
      {"<!doctype html>" + std::string(600, 'z'), good, "<!doctype html>" + std::string(600, 'z')},
      {small, small, carried},
  };
  for (const Case& c : cases) {
    server.route("GET", urls[0], HttpResponse::text(c.first));
    server.route("GET", urls[1], HttpResponse::text(c.second));
    ASSERT_TRUE(call("open_install_help").ok);
    // Every round writes the same file, so it has to be read before the next call replaces it.
    EXPECT_EQ(testkit::slurp(tmp / "kavio-install-help.html"), c.expected) << c.first.substr(0, 20);
  }
  // A failing status counts as no copy, however good the body looks.
  server.route("GET", urls[0], HttpResponse::text(published_page("404 page"), 404));
  server.route("GET", urls[1], HttpResponse::text(small));
  server.route("GET", urls[2], HttpResponse::text(published_page("third")));
  ASSERT_TRUE(call("open_install_help").ok);
  // The first site fails by its status and the second by its length, which leaves the third.
  EXPECT_EQ(testkit::slurp(tmp / "kavio-install-help.html"), published_page("third"));
}

TEST_F(ShellGuides, InstallGuideIsChosenByTheExactToolId) {
  server.stop();
  struct Case {
    std::string tool, temp_name;
  };
  // The id is compared exactly: `Codex` with a capital gets the general help page, as does an
  // empty id. `openclaw` and `clawx` share one guide.
  for (const Case& c : {Case{"claude-code", "kavio-claude-install.html"}, Case{"codex", "kavio-codex-cli-install.html"},
                        Case{"codex-app", "kavio-codex-install.html"}, Case{"openclaw", "kavio-openclaw-install.html"},
                        Case{"clawx", "kavio-openclaw-install.html"}, Case{"hermes", "kavio-hermes-install.html"},
                        Case{"Codex", "kavio-install-help.html"}, Case{"", "kavio-install-help.html"}}) {
    // Two file names occur twice in the list, so a file left from an earlier round would make the
    // check below pass by itself.
    fs::remove(tmp / c.temp_name);
    ASSERT_TRUE(call("open_install_guide", {{"tool", c.tool}}).ok) << c.tool;
    EXPECT_TRUE(fs::exists(tmp / c.temp_name)) << c.tool;
  }
}

TEST_F(ShellGuides, OnlinePagesAreCheckedThenFetchedOrShownAsMissing) {
  const std::string refused = "非法页面标识：";
  // Each name breaks the accepted form in some way, such as a capital, a slash, two dots, a
  // percent sign or another ending. The message repeats it untrimmed, even when it is only spaces.
  for (std::string slug : {"FAQ.html", "../x.html", "a/b.html", "faq.htm", "", "  ", "a..b.html", "f%2Fq.html", "é.html"}) {
    EXPECT_EQ(call("open_online_page", {{"slug", slug}}).value(), refused + slug) << slug;
  }
  EXPECT_TRUE(server.requests().empty()) << "refused before any network access";

  // White space around the name is trimmed before the check. No site has this page, yet the call
  // succeeds and opens a page saying so.
  ASSERT_TRUE(call("open_online_page", {{"slug", " faq.html\n"}}).ok);
  const std::string missing = testkit::slurp(tmp / "kavio-page-faq.html");
  EXPECT_EQ(missing, shell_detail::missing_online_page_html("faq.html"));
  for (std::string part : {"<title>Kavio</title>", "暂时无法加载内容", "这个页面的内容由服务器实时下发，当前没能连上。",
                           "请检查网络后重试，或稍后再来看。", "页面：faq.html"}) {
    EXPECT_NE(missing.find(part), std::string::npos) << part;
  }
  // One request for each of the three sites; the refused names added none.
  EXPECT_EQ(server.requests().size(), 3u);

  server.route("GET", online_asset_urls("news-2.html")[0], HttpResponse::text(published_page("news")));
  ASSERT_TRUE(call("open_online_page", {{"slug", "news-2.html"}}).ok);
  EXPECT_EQ(testkit::slurp(tmp / "kavio-page-news-2.html"), published_page("news"));
  EXPECT_EQ(sorted(calls("xdg-open", 2)),
            sorted({(tmp / "kavio-page-faq.html").string(), (tmp / "kavio-page-news-2.html").string()}));
}

TEST_F(ShellGuides, FeedsReturnTheFirstJsonLookingBody) {
  const auto urls = online_asset_urls("news.json");
  // The HTML page arrives with a good status but does not look like JSON, so the second site is
  // asked. Its body counts despite the leading white space, and the third is not needed.
  server.route("GET", urls[0], HttpResponse::text("<!DOCTYPE html><p>blocked</p>"));
  server.route("GET", urls[1], HttpResponse::text("  \n[{\"title\":\"一\"}]"));
  server.route("GET", urls[2], HttpResponse::json(R"({"third":true})"));
  PageReply r = call("fetch_online_feed", {{"slug", " news.json "}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), "  \n[{\"title\":\"一\"}]") << "the body unparsed, as served";

  EXPECT_EQ(call("fetch_online_feed", {{"slug", "none.json"}}).value(), "拉取动态清单失败（网络不可达或服务器无此清单）");
  // Earlier feeds have already made requests, so the refused names are measured against this count
  // rather than against zero.
  const std::size_t before = server.requests().size();
  for (std::string slug : {"News.json", "news.html", "../news.json", ""}) {
    EXPECT_EQ(call("fetch_online_feed", {{"slug", slug}}).value(), "非法清单标识：" + slug);
  }
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ShellGuides, FailuresToWriteOrOpenThePageAreReported) {
  server.stop();
  // A folder with something in it takes the file's name, so the page can be neither written there
  // nor put in its place by a simple remove.
  fs::create_directories(tmp / "kavio-apikey-guide.html" / "in-the-way");
  EXPECT_TRUE(call("open_apikey_guide").value().get<std::string>().starts_with("写教程文件失败: "));

  fs::remove(home.bin_dir() / "xdg-open");
  // PATH still holds /usr/bin and /bin, where a real `xdg-open` would be started instead of
  // failing. The writing failure above has been checked by then.
  if (find_in_path("xdg-open", env_raw("PATH").value_or(""))) GTEST_SKIP() << "this machine has xdg-open";
  EXPECT_EQ(call("open_codex_guide").value(), "打开教程失败: No such file or directory");
}

}  // namespace
}  // namespace kavio::testing_shell
