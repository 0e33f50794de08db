// The official MCP client SDK (Node) against the real server.
#include <gtest/gtest.h>

#include "lib/version.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

// Hands the server's path and the expected version to a Node script and judges the run by its exit
// code and its closing message.
class McpSdkClient : public testkit::HomeTest {};

TEST_F(McpSdkClient, InitializeListCallAndRefuse) {
  std::string script = std::string(KAVIO_SOURCE_DIR) + "/tests/mcp_serve/sdk_client.mjs";
  auto r = run_captured(Command("node", {script, KAVIO_MINI_BIN, kAppVersion}), std::chrono::seconds(90));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  // Asked for besides exit code 0, so a script that stops early without an error does not pass.
  EXPECT_NE(r->out.find("sdk client: all checks passed"), std::string::npos) << r->out << r->err;
}

}  // namespace
}  // namespace kavio
