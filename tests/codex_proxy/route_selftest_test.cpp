// `--codex-route-test` run by the real executable: it works only on a sandbox
// Codex home, and everything it writes stays in that sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testkit::slurp;

class CodexRouteSelfTest : public testkit::HomeTest {
 protected:
  Captured run(std::optional<std::string> codex_home) {
    Command c(KAVIO_MINI_BIN, {"--codex-route-test"});
    if (codex_home) c.set_env("CODEX_HOME", *codex_home);
    else c.remove_env("CODEX_HOME");
    auto r = run_captured(c, std::chrono::seconds(60));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }
  // Every file and folder below the home, with the content of the files.
  std::set<std::string> home_listing(const fs::path& skip) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(home.root()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == skip) {
        it.disable_recursion_pending();
        continue;
      }
      out.insert(it->path().string() + "=" + (it->is_regular_file() ? slurp(it->path()) : "/"));
    }
    return out;
  }
};

TEST_F(CodexRouteSelfTest, WritesOnlyIntoItsSandbox) {
  // The user's own route record asks for a local proxy; the test neither uses nor changes it.
  home.write_file(".kavio/codex-route.json",
                  R"({"kind":"custom","model":"mine","label":"Mine","base_url":"http://127.0.0.1:9/v1","key":"sk-mine"})");
  const fs::path sandbox = home.root() / "codex-sandbox";
  fs::create_directories(sandbox);
  const auto before = home_listing(sandbox);

  auto r = run(sandbox.string());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("start -> {\"Ok\":{")) << r.out;
  EXPECT_NE(r.out.find("\nstatus -> {"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"direct\":true"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n--- config.toml ---\n" + slurp(sandbox / "config.toml")), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("[OK] 直连配置就位，无本地代理\n")) << r.out;

  const std::string config = slurp(sandbox / "config.toml");
  EXPECT_NE(config.find("kavio_deepseek"), std::string::npos);
  EXPECT_NE(config.find("wire_api = \"responses\""), std::string::npos);
  EXPECT_EQ(config.find("127.0.0.1:15722"), std::string::npos);
  EXPECT_EQ(json::parse(slurp(sandbox / ".kavio/codex-route.json"))["kind"], "zeplon");
  EXPECT_EQ(home_listing(sandbox), before) << "nothing outside the sandbox changed";
}

TEST_F(CodexRouteSelfTest, RefusesWithoutASandboxAndFailsOnABrokenOne) {
  for (std::optional<std::string> codex_home : {std::optional<std::string>(), std::optional<std::string>("  \t")}) {
    auto r = run(codex_home);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[FAIL] 请先设 CODEX_HOME 指向沙箱目录，否则会改掉你真实的 codex 配置\n");
  }
  EXPECT_FALSE(fs::exists(home.root() / ".kavio"));
  EXPECT_FALSE(fs::exists(home.root() / ".codex"));

  // A Codex home that is a file: the start fails and so does the test.
  const fs::path not_a_folder = home.write_file("codex-file", "x");
  auto r = run(not_a_folder.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.starts_with("start -> {\"Err\":")) << r.out;
  EXPECT_TRUE(r.out.ends_with("[FAIL] 配置形态不对\n")) << r.out;
  EXPECT_FALSE(fs::exists(home.root() / ".kavio"));
}

}  // namespace
}  // namespace kavio
