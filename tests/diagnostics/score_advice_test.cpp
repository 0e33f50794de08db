// The doctor's score posted for its percentile, and the advice feed with its
// built-in copy, both against the maker's loopback stand-in through the real curl.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.hpp"
#include "host/fake_page.hpp"
#include "platform/environment.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;

class Online : public testkit::HomeTest {
 protected:
  Online() { home.route_https_to(server); }
  testkit::LoopbackServer server;
  // The score is posted by curl found on this process's own PATH.
  testkit::ScopedEnv path{"PATH", home.bin_dir().string() + ":/usr/bin:/bin"};
};

TEST(ScoreReport, PercentileIsTheIntegerAfterTheFirstKey) {
  struct Case {
    std::string answer;
    std::optional<std::int64_t> percentile;
  } cases[] = {
      {R"({"percentile": 87})", 87},
      {R"({"ok":true,"percentile":42,"total":1000})", 42},
      {R"({"percentile":87.5})", 87},
      {R"({"percentile" :  : 5})", 5},
      {R"({"percentile":"87"})", std::nullopt},
      {R"({"percentile": -3})", std::nullopt},
      {R"({"percentile":12,"x":{"percentile":99}})", 12},
      {R"({"percentile":99999999999999999999})", std::nullopt},
      {"", std::nullopt},
      {"<html><body>502 Bad Gateway</body></html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percentile_of(c.answer), c.percentile) << c.answer;
}

TEST_F(Online, ScoreIsPostedAndItsPercentileReplied) {
  server.route("POST", "https://zeplon.cn/kavio/score", HttpResponse::json(R"({"ok":true,"percentile": 87})"));
  wire_diagnostics();
  testkit::FakePage page;
  auto reply = page.call("airuntime_report_score", {{"score", 72}, {"version", "1.0"}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), 87);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"score":72,"version":"1.0","os":"linux"})");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");

  // The whole unsigned 32-bit range is accepted, nothing beyond it.
  EXPECT_TRUE(page.call("airuntime_report_score", {{"score", 0}, {"version", "1.0"}}).ok);
  EXPECT_EQ(server.requests().back().body, R"({"score":0,"version":"1.0","os":"linux"})");
  EXPECT_TRUE(page.call("airuntime_report_score", {{"score", 4294967295u}, {"version", "1.0"}}).ok);
  const std::size_t sent = server.requests().size();
  for (const json& bad : {json{{"score", 4294967296}, {"version", "1.0"}}, json{{"score", -1}, {"version", "1.0"}},
                          json{{"score", 1.5}, {"version", "1.0"}}, json{{"version", "1.0"}}}) {
    auto refused = page.call("airuntime_report_score", bad);
    EXPECT_FALSE(refused.ok) << bad.dump();
  }
  EXPECT_EQ(server.requests().size(), sent);

  // No key in the answer (an error page): null, never an error.
  server.route("POST", "https://zeplon.cn/kavio/score", HttpResponse::text("<html>oops</html>", 500));
  reply = page.call("airuntime_report_score", {{"score", 72}, {"version", "1.0"}});
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value().is_null());
}

std::string feed(std::uint32_t version, const json& advices) {
  return json{{"version", version}, {"advices", advices}}.dump();
}

TEST_F(Online, AdviceFeedKeepsWhatAppliesHere) {
  // `which` is asked on this process's PATH; this one notes every name.
  const fs::path asked = home.root() / "which.log";
  home.write_program("which", "echo \"$1\" >> '" + asked.string() + "'\nexec /usr/bin/which \"$1\"");
  home.write_file(".claude/settings.json", "{}");
  const auto urls = advice_feed_urls();
  auto probe = [](const char* kind, const char* member, const char* value) {
    json p = json::object();
    p["kind"] = kind;
    p[member] = value;
    return p;
  };
  auto item = [](const char* id, json extra = json::object()) {
    json a = {{"id", id}, {"title", "t"}, {"detail", "d"}};
    a.update(extra);
    return a;
  };
  const json advices = json::array({
      item("here", {{"os", json::array({"windows", "linux"})},
                    {"when", json::array({probe("tool_installed", "name", "sh"),
                                          probe("file_exists", "path", "~/.claude/settings.json")})}}),
      item("case", {{"os", json::array({"Linux"})}}),
      item("first-fails", {{"when", json::array({probe("tool_installed", "name", "no-such-tool-kv"),
                                                 probe("tool_missing", "name", "never-asked")})}}),
      item("blank-name", {{"when", json::array({probe("tool_missing", "name", "a b")})}}),
      item("home-var", {{"url", "https://x"}, {"severity", "warn"},
                        {"when", json::array({probe("file_exists", "path", "%HOME%/.claude")})}}),
      item("missing-file", {{"when", json::array({probe("file_exists", "path", "~/nope")})}}),
  });
  server.route("GET", urls[0], HttpResponse::text("<html>not json</html>"));
  server.route("GET", urls[1], HttpResponse::json(feed(2, advices)));
  wire_diagnostics();
  testkit::FakePage page;
  auto reply = page.call("fetch_optimize_advice");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  ASSERT_TRUE(reply.value().is_array()) << reply.value_text;
  std::vector<std::string> ids;
  for (const auto& a : reply.value()) ids.push_back(a["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"here", "blank-name", "home-var"}));
  EXPECT_EQ(reply.value_text.substr(0, 60).find("{\"id\":\"here\",\"os\":"), 1u) << reply.value_text;
  const json items = reply.value();
  const json& first = items[0];
  EXPECT_EQ(first["severity"], "info");
  EXPECT_EQ(first["url"], "");
  EXPECT_EQ(first["when"][1], json::parse(R"({"kind":"file_exists","path":"~/.claude/settings.json"})"));
  EXPECT_EQ(items[2]["severity"], "warn");
  EXPECT_EQ(testkit::slurp(asked), "sh\nno-such-tool-kv\n");  // the second probe never ran, nor the blank name

  // A first copy no newer than the built-in one is dropped, and the second host not asked.
  const std::size_t before = server.requests().size();
  server.route("GET", urls[0], HttpResponse::json(feed(1, advices)));
  reply = page.call("fetch_optimize_advice");
  EXPECT_EQ(reply.value(), json::array());
  EXPECT_EQ(server.requests().size(), before + 1);

  // A newer copy with no items empties the list; an unknown probe kind makes a copy invalid.
  server.route("GET", urls[0], HttpResponse::json(feed(2, json::array())));
  EXPECT_EQ(page.call("fetch_optimize_advice").value(), json::array());
  server.route("GET", urls[0],
               HttpResponse::json(feed(9, json::array({item("x", {{"when", json::array({probe("run", "name", "rm")})}})}))));
  server.route("GET", urls[1], HttpResponse::json(feed(3, json::array({item("y")}))));
  EXPECT_EQ(page.call("fetch_optimize_advice").value()[0]["id"], "y");
}

TEST_F(Online, WithoutTheNetworkTheBuiltInCopyAlone) {
  auto builtin = parse_advice_file(builtin_advice_text());
  ASSERT_TRUE(builtin) << builtin.error();
  EXPECT_EQ(builtin->version, 1u);
  ASSERT_EQ(builtin->advices.size(), 2u);
  EXPECT_EQ(builtin->advices[0].id, "codex-app-serialport-crash");
  EXPECT_EQ(load_optimize_advice().size(), 0u);  // both items are for Windows
}

TEST(AdvicePaths, TildeAndPercentNamesExpand) {
  testkit::ScopedEnv home("HOME", "/home/u");
  testkit::ScopedEnv profile("USERPROFILE", std::nullopt);
  testkit::ScopedEnv tag("KV_TAG", "x");
  EXPECT_EQ(expand_advice_path("~/a~b"), "/home/u/a/home/ub");
  EXPECT_EQ(expand_advice_path("%HOME%/%KV_TAG%/%kv_tag%/%NOPE%"), "/home/u/x/%kv_tag%/%NOPE%");
}

}  // namespace
}  // namespace kavio
