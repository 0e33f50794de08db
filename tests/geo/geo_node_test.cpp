// The released GEO tool under the real node: each script in tests/geo/scripts
// runs against the copy install_geo_cli wrote into the test home, so what is
// tested is what users get. The scripts serve their own loopback sites (and
// TLS on 127.0.0.1:443 for the model back end) and drive headless Chromium.
#include <gtest/gtest.h>

#include <filesystem>

#include "geo/geo_tool.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

class GeoNode : public testkit::HomeTest {
 protected:
  void run_script(const std::string& name) {
    const auto node = find_in_path("node", env_raw("PATH").value_or("/usr/bin:/bin"));
    if (!node) GTEST_SKIP() << "node is needed";
    auto entry = install_geo_cli();
    ASSERT_TRUE(entry) << entry.error();
    const fs::path script = fs::path(KAVIO_SOURCE_DIR) / "tests/geo/scripts" / name;
    Command c(*node, {"--test-reporter=spec", script.string()});
    c.set_env("GEO_TOOL", geo_tool_dir().string());
    c.set_env("KAVIO_SOURCE_DIR", KAVIO_SOURCE_DIR);
    c.set_env("GEO_ARTIFACTS", (fs::path(KAVIO_MINI_BIN).parent_path() / "test-artifacts").string());
    c.cwd(home.root());
    auto done = run_captured(c, std::chrono::seconds(110));
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(done->timed_out);
    EXPECT_EQ(done->exit_code, 0) << done->out << done->err;
  }
};

TEST_F(GeoNode, CommandLineContractAndHelpers) { run_script("cli.test.mjs"); }
TEST_F(GeoNode, PageAuditOfALoopbackSite) { run_script("inspect.test.mjs"); }
TEST_F(GeoNode, VisibilityTestAgainstModelsOverTls) { run_script("aicheck.test.mjs"); }
TEST_F(GeoNode, ContentCommandsAgainstModelsOverTls) { run_script("content.test.mjs"); }

TEST_F(GeoNode, ReportsInHeadlessChromium) {
  if (!fs::exists("/usr/bin/chromium") || !fs::exists(fs::path(KAVIO_SOURCE_DIR) / "web/node_modules/playwright-core")) {
    GTEST_SKIP() << "chromium and web/node_modules/playwright-core are needed";
  }
  run_script("report.test.mjs");
}

}  // namespace
}  // namespace kavio
