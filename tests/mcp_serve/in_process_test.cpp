// The server run in this process with its standard streams on files, so that
// stand-in actions (progress, mini-app entries) can join the catalog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "mcp_serve/mcp_serve.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using nlohmann::json;

class McpInProcess : public testkit::HomeTest {
 protected:
  // Runs after the test body has returned. A source left installed would still hold references to
  // that body's counters, which no longer exist by then.
  void TearDown() override { set_extra_actions_source({}); }

  struct Output {
    std::vector<json> replies;
    std::string err;
  };

  Output serve(const std::string& input, bool allow_write) {
    auto in_path = home.write_file("stdin.txt", input);
    auto out_path = home.root() / "stdout.txt";
    auto err_path = home.root() / "stderr.txt";
    int in_fd = ::open(in_path.c_str(), O_RDONLY);
    int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Text the test runner has buffered must go out now; flushed later, it would land in the reply
    // file and break the JSON parsing.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies of the real streams, needed to undo the dup2 calls below.
    int saved[3] = {::dup(0), ::dup(1), ::dup(2)};
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    serve_mcp(allow_write);
    // Replies still in stdio's buffer must reach the file while descriptor 1 points there, before
    // the loop below restores the real stream.
    std::fflush(stdout);
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(saved[fd], fd);
      ::close(saved[fd]);
    }
    for (int fd : {in_fd, out_fd, err_fd}) ::close(fd);

    Output o;
    o.err = testkit::slurp(err_path);
    std::string out = testkit::slurp(out_path);
    // One JSON value per line. A last line without a line feed is still taken: nl is then npos,
    // the length is clamped by substr, and at moves to the end.
    for (std::size_t at = 0; at < out.size();) {
      auto nl = out.find('\n', at);
      o.replies.push_back(json::parse(out.substr(at, nl - at)));
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return o;
  }
};

TEST_F(McpInProcess, ProgressLinesGoToStderr) {
  bind_action("runtime.backup.create", [](const std::string&, json input, const ProgressSink& progress)
                                           -> ActionResult {
    progress("copying 1/2");
    progress("copying 2/2");
    return json{{"result", input["dest_root"]}};
  });
  auto o = serve(R"({"id":1,"method":"tools/call","params":{"name":"runtime_backup_create",)"
                 R"("arguments":{"dest_root":"/d","confirm":true}}})" "\n",
                 true);
  ASSERT_EQ(o.replies.size(), 1u);
  EXPECT_EQ(o.replies[0]["result"]["isError"], false);
  EXPECT_EQ(o.replies[0]["result"]["content"][0]["text"], "{\n  \"result\": \"/d\"\n}");
  // The line feed at the start of the pattern also demands that the first progress message begins
  // a line of its own, after earlier output.
  EXPECT_NE(o.err.find("\n[mcp][progress] copying 1/2\n[mcp][progress] copying 2/2\n"), std::string::npos)
      << o.err;
}

TEST_F(McpInProcess, MiniAppToolsFollowTheWriteSwitch) {
  // Captured by reference, so they show which of the two clashing entries really ran.
  int calls_a = 0, calls_b = 0;
  set_extra_actions_source([&] {
    std::vector<ActionEntry> extra(3);
    extra[0].spec = {"app.demo.look", "Look", "Looks.", "read", "never", false, 600000, false,
                     std::nullopt, std::nullopt, std::nullopt};
    extra[0].run = [](const std::string&, json, const ProgressSink&) -> ActionResult { return json::object(); };
    // Two ids that give the same tool name: the first in catalog order answers.
    extra[1].spec = {"app.x_y", "First", "d", "external", "never", false, 600000, false,
                     std::nullopt, std::nullopt, std::nullopt};
    extra[1].run = [&](const std::string&, json, const ProgressSink&) -> ActionResult {
      ++calls_a;
      return json{{"who", "first"}};
    };
    extra[2].spec = {"app.x.y", "Second", "d", "external", "never", false, 600000, false,
                     std::nullopt, std::nullopt, std::nullopt};
    extra[2].run = [&](const std::string&, json, const ProgressSink&) -> ActionResult {
      ++calls_b;
      return json{{"who", "second"}};
    };
    return extra;
  });

  const std::string requests = R"({"id":1,"method":"tools/list"})" "\n"
                               R"({"id":2,"method":"tools/call","params":{"name":"app_x_y"}})" "\n"
                               R"({"id":3,"method":"tools/call","params":{"name":"app.x.y"}})" "\n";
  // Same requests, writes hidden: the external tools are missing from the list, and calling them
  // by name is refused with the id each name resolved to.
  auto hidden = serve(requests, false);
  ASSERT_EQ(hidden.replies.size(), 3u);
  std::vector<std::string> names;
  for (const auto& t : hidden.replies[0]["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "app_demo_look"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "app_x_y"), names.end());
  EXPECT_EQ(hidden.replies[1]["error"]["message"],
            "app.x_y is a external action; restart the server with --allow-write to expose it");
  EXPECT_EQ(hidden.replies[2]["error"]["message"],
            "app.x.y is a external action; restart the server with --allow-write to expose it");
  EXPECT_EQ(calls_a + calls_b, 0);

  auto exposed = serve(requests, true);
  ASSERT_EQ(exposed.replies.size(), 3u);
  // Both clashing entries are listed under one name. The running count tells them apart: the first
  // must end with app.x_y, the second with app.x.y.
  int listed = 0;
  for (const auto& t : exposed.replies[0]["result"]["tools"]) {
    if (t["name"] == "app_x_y") {
      ++listed;
      EXPECT_TRUE(t["description"].get<std::string>().ends_with(
          "\n\nChanges this machine. Requires confirm=true. Action ID: " +
          std::string(listed == 1 ? "app.x_y" : "app.x.y")));
      EXPECT_EQ(t["inputSchema"], json::parse(R"({"type":"object","additionalProperties":false})"));
    }
  }
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(exposed.replies[1]["result"]["content"][0]["text"], "{\n  \"who\": \"first\"\n}");
  // The dotted form is an id, and only the second entry has it.
  EXPECT_EQ(exposed.replies[2]["result"]["content"][0]["text"], "{\n  \"who\": \"second\"\n}");
}

}  // namespace
}  // namespace kavio
