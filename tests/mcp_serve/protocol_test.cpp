// The MCP server's wire behaviour, fed raw lines through the real executable's
// standard input.
#include "mcp_serve/mcp_serve.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/version.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using nlohmann::json;

// Feeds request lines to the `mcp serve` command of the built executable and checks what comes
// back on both output streams. The fixture's serve passes the whole input at once, waits for the
// process to end and splits standard output into one reply per line. Tests compare replies either
// as exact text, which also pins the member order, or parsed through the strict reader. Standard
// error is checked apart, for the ready line that opens it and for the parse error lines.
constexpr const char* kHiddenReady =
    "[mcp] Kavio action server ready (write actions: hidden — pass --allow-write to expose)\n";
constexpr const char* kExposedReady = "[mcp] Kavio action server ready (write actions: exposed)\n";

// Keeps -2 as exit code when the process could not be run, so a test that expects 0 fails instead
// of passing on empty output.
struct Served {
  int exit_code = -2;
  std::vector<std::string> replies;  // stdout lines
  std::string err;
};

// Each call of serve is a process of its own, so nothing the server holds in memory passes from
// one call to the next.
class McpProtocol : public testkit::HomeTest {
 protected:
  // Uses EXPECT and an early return because a gtest ASSERT cannot be used in a function that
  // returns a value.
  Served serve(std::string_view input, bool allow_write = false) {
    std::vector<std::string> args = {"mcp", "serve"};
    if (allow_write) args.push_back("--allow-write");
    auto r = run_captured(Command(KAVIO_MINI_BIN, args), std::chrono::seconds(60), input);
    EXPECT_TRUE(r) << r.error();
    Served s;
    if (!r) return s;
    EXPECT_FALSE(r->timed_out);
    s.exit_code = r->exit_code;
    s.err = r->err;
    std::string_view out = r->out;
    // Every reply, the last one included, has to be closed by a line feed; a client that reads by
    // lines would otherwise wait for more.
    EXPECT_TRUE(out.empty() || out.ends_with("\n")) << out;
    while (!out.empty()) {
      auto nl = out.find('\n');
      s.replies.emplace_back(out.substr(0, nl));
      out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    }
    return s;
  }

  // On a line that does not parse, the test is marked failed and a null value is returned, so
  // lookups by the caller give null rather than reading through an empty result.
  static json parsed(const std::string& line) {
    auto v = parse_json_strict(line);
    EXPECT_TRUE(v) << line;
    return v ? *v : json();
  }

  // Moves on by one character after each match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  static std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(McpProtocol, BadLinesAreSkippedAndServingGoesOn) {
  // The id is an array 2000 levels deep, far beyond the 512 levels the reader accepts.
  std::string nested = "{\"id\":" + std::string(2000, '[') + std::string(2000, ']') + ",\"method\":\"ping\"}";
  std::string input;
  // Of these 23 lines and the one added below, five get no reply: the notification without an id,
  // the array, the bare number, the empty line and the blank one. That leaves 19 replies. An id
  // that is present but null still counts as a request and is answered.
  for (std::string line : {
           std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
           std::string("not json at all"),
           std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
           std::string(R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])"),
           std::string("42"),
           std::string(""),
           std::string("   \t "),
           std::string(R"({"id":null,"method":"ping"})"),
           std::string("{\"id\":\"\xff\xfe\",\"method\":\"ping\"}"),
           std::string("\xc3(garbage"),
           nested,
           // A NUL would end the parse early and the request would be answered.
           std::string(R"({"id":20,"method":"ping"})") + '\0' + R"({"id":21,"method":"ping"})",
           std::string("{\"id\":2,\"method\":\"ping\"}\r"),
           std::string(R"({"id":{"n":[1,"x"]},"method":"ping","params":[]})"),
           std::string(R"({"id":"a","method":"nope"})"),
           std::string(R"({"id":3})"),
           std::string(R"({"id":4,"method":7})"),
           std::string(R"({"id":5,"method":"tools/call"})"),
           std::string(R"({"id":6,"method":"tools/call","params":{"name":7}})"),
           std::string(R"({"id":7,"method":"tools/call","params":"runtime_crash_inspect"})"),
           std::string(R"({"id":8,"method":"tools/call","params":{"name":"no_such_tool"}})"),
           std::string(R"({"id":10,"method":"tools/call","params":{"name":"runtime.driver.apply","arguments":{}}})"),
           std::string(R"({"id":11,"method":"tools/call","params":{"name":"runtime_footprint_remove"}})"),
       }) {
    input += line + "\n";
  }
  input += R"({"id":12,"method":"ping"})";  // the last line may lack its line feed

  auto s = serve(input);
  EXPECT_EQ(s.exit_code, 0);
  // A line that is not a JSON message is answered with the parse error, id
  // null; its reason is the one the standard-error line gives.
  std::vector<std::string> reasons;
  // Parse error replies carry reasons not spelled out in the expected list. Each is checked here
  // and then replaced by a short marker, so the comparison below still proves its place among the
  // other replies.
  for (auto& reply : s.replies) {
    json j = parsed(reply);
    if (!j.contains("error") || j["error"]["code"] != -32700) continue;
    EXPECT_TRUE(j["id"].is_null()) << reply;
    EXPECT_EQ(j["jsonrpc"], "2.0");
    const std::string message = j["error"]["message"];
    ASSERT_TRUE(message.starts_with("Parse error: ")) << reply;
    // "Parse error: " is 13 characters long; what follows is the bare reason.
    reasons.push_back(message.substr(13));
    EXPECT_NE(s.err.find("[mcp] parse error: " + reasons.back() + "\n"), std::string::npos) << reply;
    reply = "parse error";
  }
  EXPECT_EQ(reasons.size(), 5u);
  // Members appear in alphabetical order because nlohmann's default object type sorts its keys. A
  // method that is absent or not a string is reported as an empty name, and params that are not an
  // object count as a missing tool name.
  std::vector<std::string> expected = {
      R"({"id":1,"jsonrpc":"2.0","result":{}})",
      "parse error",
      R"({"id":null,"jsonrpc":"2.0","result":{}})",
      "parse error",
      "parse error",
      "parse error",
      "parse error",
      R"({"id":2,"jsonrpc":"2.0","result":{}})",
      R"({"id":{"n":[1,"x"]},"jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32601,"message":"method not found: nope"},"id":"a","jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"method not found: "},"id":4,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"missing tool name"},"id":5,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"missing tool name"},"id":6,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"missing tool name"},"id":7,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"unknown tool: no_such_tool"},"id":8,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"runtime.driver.apply is a write action; restart the server with --allow-write to expose it"},"id":10,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"runtime.footprint.remove is a destructive action; restart the server with --allow-write to expose it"},"id":11,"jsonrpc":"2.0"})",
      R"({"id":12,"jsonrpc":"2.0","result":{}})",
  };
  EXPECT_EQ(s.replies, expected);
  EXPECT_TRUE(s.err.starts_with(kHiddenReady)) << s.err;
  // not JSON, two lines of invalid UTF-8, the nesting, the NUL: five parse errors, one line each.
  EXPECT_EQ(count(s.err, "[mcp] parse error: "), 5u) << s.err;
  EXPECT_NE(s.err.find("[mcp] parse error: invalid JSON: nested deeper than 512 levels\n"), std::string::npos);
  // The first object on that line is 25 bytes long, so the NUL is byte 26: the position counts
  // from one.
  EXPECT_NE(s.err.find("[mcp] parse error: invalid JSON: NUL byte at position 26\n"), std::string::npos);
}

// The 17 MiB line is over the limit. Its reply has a null id although the text holds id 1, since
// the line is never parsed. The second reply shows that the rest of the long line is dropped and
// not read as further requests.
TEST_F(McpProtocol, OverlongLineIsRefusedWithoutEndingTheServer) {
  std::string input = "{\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(17 * 1024 * 1024, 'x') + "\"}\n";
  input += R"({"id":2,"method":"ping"})" "\n";
  auto s = serve(input);
  EXPECT_EQ(s.exit_code, 0);
  ASSERT_EQ(s.replies.size(), 2u);
  EXPECT_EQ(parsed(s.replies[0])["error"]["code"], -32700);
  EXPECT_TRUE(parsed(s.replies[0])["id"].is_null());
  EXPECT_EQ(s.replies[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_NE(s.err.find("[mcp] parse error: the line is longer than"), std::string::npos);
}

TEST_F(McpProtocol, InitializeAndReadOnlyToolList) {
  auto s = serve(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                 "\n");
  EXPECT_EQ(s.exit_code, 0);
  ASSERT_EQ(s.replies.size(), 2u);
  // Compared as a whole string, so an added capability or a changed member order fails here. The
  // version is the one the test itself was built with.
  EXPECT_EQ(s.replies[0],
            std::string(R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kavio","version":")") +
                kAppVersion + R"("}}})");
  auto tools = parsed(s.replies[1])["result"]["tools"];
  ASSERT_TRUE(tools.is_array());
  ASSERT_FALSE(tools.empty());
  bool saw_crash = false;
  for (const auto& t : tools) {
    std::string name = t["name"];
    // Dots belong to action ids; a listed tool name must have none.
    EXPECT_EQ(name.find('.'), std::string::npos) << name;
    // With writes hidden, each listed tool must carry the read-only sentence, so a changing action
    // that slipped into the list would fail here whatever its name.
    EXPECT_NE(t["description"].get<std::string>().find("\n\nRead-only; changes nothing. Action ID: "),
              std::string::npos)
        << name;
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    if (name == "runtime_crash_inspect") {
      saw_crash = true;
      // Pins the layout of a description: title, longer text, then the effect sentence with the
      // action id, with a blank line between the parts.
      EXPECT_EQ(t["description"],
                "Inspect Kavio's own crash and unclean-exit history\n\nRead Kavio's local crash log, panic and "
                "UI-crash records, and whether previous runs exited cleanly. Reads only; does not depend on "
                "Windows Event Log.\n\nRead-only; changes nothing. Action ID: runtime.crash.inspect");
    }
    EXPECT_NE(name, "runtime_driver_apply");
  }
  // Without this flag the exact comparison above would be skipped unnoticed if the tool vanished
  // from the list.
  EXPECT_TRUE(saw_crash);
}

TEST_F(McpProtocol, WriteActionsWithAllowWrite) {
  auto s = serve(R"({"id":1,"method":"tools/list"})"
                 "\n"
                 R"({"id":2,"method":"tools/call","params":{"name":"runtime_context_menu_set","arguments":{"enabled":false}}})"
                 "\n",
                 true);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_TRUE(s.err.starts_with(kExposedReady)) << s.err;
  ASSERT_EQ(s.replies.size(), 2u);
  json listing = parsed(s.replies[0]);
  // Starts as null and becomes an object at the first insertion, keyed by tool name.
  json by_name;
  for (const auto& t : listing["result"]["tools"]) by_name[t["name"].get<std::string>()] = t;
  // Asserted before the lookups below, because operator[] on a missing key would insert a null and
  // hide the real cause.
  ASSERT_TRUE(by_name.contains("runtime_driver_apply"));
  ASSERT_TRUE(by_name.contains("runtime_crash_inspect"));
  // Write tools show the catalog's own schema, confirm included.
  EXPECT_TRUE(by_name["runtime_driver_apply"]["inputSchema"]["properties"].contains("confirm"));
  EXPECT_TRUE(by_name["runtime_driver_apply"]["description"].get<std::string>().ends_with(
      "\n\nChanges this machine. Requires confirm=true. Action ID: runtime.driver.apply"));
  EXPECT_TRUE(by_name["runtime_aitool_uninstall"]["description"].get<std::string>().ends_with(
      "\n\nCHANGES THIS MACHINE AND CANNOT BE UNDONE. Requires confirm=true. Action ID: runtime.aitool.uninstall"));

  // The server adds no confirmation of its own: the runner's refusal comes back as a tool error.
  auto call = parsed(s.replies[1]);
  // A refusal by the runner is a normal result with isError set, unlike an unknown or hidden tool,
  // which gives a JSON-RPC error and no result.
  EXPECT_EQ(call["result"]["isError"], true);
  EXPECT_EQ(call["result"]["content"][0]["type"], "text");
  EXPECT_EQ(call["result"]["content"][0]["text"],
            "confirmation_required: `runtime.context_menu.set` 会改这台机器，必须显式传 confirm=true（CLI 用 --yes）");
}

TEST_F(McpProtocol, ToolCallByEitherNameRunsTheAction) {
  auto s = serve(R"({"id":1,"method":"tools/call","params":{"name":"runtime.crash.inspect","arguments":{}}})"
                 "\n"
                 R"({"id":2,"method":"tools/call","params":{"name":"runtime_crash_inspect"}})"
                 "\n"
                 R"({"id":3,"method":"tools/call","params":{"name":"runtime_crash_inspect","arguments":{"x":1}}})"
                 "\n"
                 R"({"id":4,"method":"tools/call","params":{"name":"runtime_crash_inspect","arguments":[]}})"
                 "\n");
  EXPECT_EQ(s.exit_code, 0);
  ASSERT_EQ(s.replies.size(), 4u);
  // The dotted id and the underscore name must both lead to the same action; leaving out arguments
  // works like passing an empty object.
  for (int i : {0, 1}) {
    auto result = parsed(s.replies[i])["result"];
    EXPECT_EQ(result["isError"], false) << s.replies[i];
    std::string text = result["content"][0]["text"];
    // A line feed, two blanks and a quote occur in a dump indented by two, not in a compact one.
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "pretty-printed: " << text;
    EXPECT_TRUE(parsed(text).contains("ready"));
  }
  auto unknown_member = parsed(s.replies[2])["result"];
  EXPECT_EQ(unknown_member["isError"], true);
  EXPECT_EQ(unknown_member["content"][0]["text"], "invalid_input: 未知字段 `x`（该动作不收这个参数）");
  EXPECT_EQ(parsed(s.replies[3])["result"]["content"][0]["text"], "invalid_input: 入参必须是 JSON 对象");

  // Every call went through the runner with the surface "mcp".
  std::string log = testkit::slurp(home.root() / ".kavio" / "logs" / "actions.log");
  // Four requests, four log lines: the two calls refused for bad arguments are logged as well.
  EXPECT_EQ(count(log, "] mcp runtime.crash.inspect ms="), 4u) << log;
}

TEST(McpNames, ToolNamesAndEffectSentences) {
  EXPECT_EQ(mcp_tool_name("runtime.driver.inspect"), "runtime_driver_inspect");
  // An underscore already in the id stays, so the mapping cannot be reversed: app.x.y.z would give
  // the same tool name.
  EXPECT_EQ(mcp_tool_name("app.x.y_z"), "app_x_y_z");
  EXPECT_EQ(effect_sentence("read"), "Read-only; changes nothing.");
  EXPECT_EQ(effect_sentence("destructive"), "CHANGES THIS MACHINE AND CANNOT BE UNDONE. Requires confirm=true.");
  EXPECT_EQ(effect_sentence("write"), "Changes this machine. Requires confirm=true.");
  // External actions share the wording of write actions; destructive ones have a stronger
  // sentence.
  EXPECT_EQ(effect_sentence("external"), "Changes this machine. Requires confirm=true.");
}

}  // namespace
}  // namespace kavio
