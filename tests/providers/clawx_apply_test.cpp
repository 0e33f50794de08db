// The managed ClawX apply (close, write, start again) against a stand-in ClawX
// executable in the applications folder, with the real pgrep and pkill; and
// the check whether ClawX still has to be pointed at the cloud preset.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/topic_log.hpp"
#include "platform/apps.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "providers/clawx_apply.hpp"
#include "providers/driver_switch.hpp"
#include "providers/writers/openclaw.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::function<std::expected<std::string, std::string>()> no_device_key() {
  return [] { return std::expected<std::string, std::string>(std::unexpected(std::string("读取 IOPlatformUUID 失败: 无"))); };
}

class ClawxApply : public testkit::HomeTest {
 protected:
  void SetUp() override {
    set_applications_root(home.root() / "Applications");
    // pgrep and pkill match names machine-wide: this test's stand-in answers
    // to a name no other running test process and no real ClawX has: the
    // whole pid (at most 7 digits) and a serial, at most 14 characters of the 15
    // a process name keeps.
    static int serial = 0;
    process_name = "cxt" + std::to_string(::getpid()) + "n" + std::to_string(++serial % 1000);
    set_clawx_process_name(process_name);
  }
  void TearDown() override {
    // End every stand-in of this test, also one restarted so late that it has
    // not written its pid yet: each runs from this test's own home, which
    // its command line names. A survivor would answer to "ClawX" in the next test.
    const std::string mine = (home.root() / "Applications").string();
    for (int i = 0; i < 40; ++i) {
      (void)run_captured(Command("pkill", {"-9", "-f", mine}));
      auto left = run_captured(Command("pgrep", {"-f", mine}));
      if (!left || left->exit_code != 0) break;
      // Until reaped, a killed ClawX still answers to its name.
      std::this_thread::sleep_for(50ms);
    }
    set_applications_root(std::nullopt);
    set_clawx_process_name("");
  }

  std::string process_name;

  fs::path pid_file() const { return home.root() / "clawx.pids"; }

  // ClawX.app whose executable records its pid and lives about ten seconds.
  fs::path install_clawx() const {
    fs::path exe = home.write_file("Applications/ClawX.app/Contents/MacOS/" + process_name,
                                   "#!/bin/sh\n[ -e '" + (home.root() / "stubborn").string() +
                                       "' ] && trap '' TERM\necho $$ >> '" + pid_file().string() +
                                       "'\ni=0\nwhile [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n");
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }

  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    std::ifstream in(pid_file());
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
  }

  // Starts the stand-in ClawX and waits until it answers to its name.
  void start_running_clawx() {
    fs::path exe = install_clawx();
    ASSERT_TRUE(spawn_detached(Command(exe.string(), {})));
    ASSERT_TRUE(testkit::wait_until([] { return clawx_process_running(); }, 60s));
  }

  // The apply outside the self-test mode, where ClawX is really closed (the
  // home stays this test's own), with the "clawx" topic log it wrote.
  ActionResult apply_for_real(const json& input, std::vector<std::string>& lines, std::string& log) {
    const auto saved = env_raw("KAVIO_TEST_HOME");
    env_unset("KAVIO_TEST_HOME");
    auto r = apply(input, lines);
    log = topic_log_tail("clawx", 4096).value_or("");
    env_set("KAVIO_TEST_HOME", *saved);
    return r;
  }

  ActionResult apply(const json& input, std::vector<std::string>& lines,
                     std::function<std::expected<std::string, std::string>()> key = no_device_key()) {
    return clawx_apply_managed(input, [&](const std::string& l) { lines.push_back(l); }, key);
  }
};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(ClawxApply, RunningClawxIsClosedWrittenAndStartedAgain) {
  start_running_clawx();
  if (HasFatalFailure()) return;
  std::vector<std::string> lines;
  std::string log;
  auto r = apply_for_real({{"provider_id", "deepseek"}, {"api_key", "sk-user"}}, lines, log);

  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["applied"]["clawx"], "已把 ClawX 模型切到 DeepSeek 官方（deepseek-v4-flash）");
  EXPECT_EQ(lines, (std::vector<std::string>{"正在关闭 ClawX（对话已自动保存）…", "正在写入 ClawX 配置…", "正在重启 ClawX…", "完成"}));
  EXPECT_TRUE(testkit::wait_until([&] { return pids().size() >= 2; }, 60s));
  auto started = pids();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_FALSE(alive(started[0]));
  EXPECT_TRUE(alive(started[1]));
  EXPECT_NE(log.find("请求优雅关闭 ClawX"), std::string::npos) << log;
  EXPECT_NE(log.find("ClawX 已退出（等待 "), std::string::npos) << log;
  EXPECT_NE(log.find("已重新拉起 ClawX"), std::string::npos) << log;
}

TEST_F(ClawxApply, ClawxIgnoringTheRequestIsForcedToEnd) {
  home.write_file("stubborn", "");
  start_running_clawx();
  if (HasFatalFailure()) return;
  std::vector<std::string> lines;
  std::string log;
  auto r = apply_for_real({{"provider_id", "deepseek"}, {"api_key", "sk-user"}}, lines, log);

  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"正在关闭 ClawX（对话已自动保存）…", "ClawX 未响应，正在强制结束…",
                                             "正在写入 ClawX 配置…", "正在重启 ClawX…", "完成"}));
  EXPECT_NE(log.find("等待退出超时 3500ms，最终未退出"), std::string::npos) << log;
  EXPECT_NE(log.find("优雅关超时，强制结束 ClawX"), std::string::npos) << log;
  EXPECT_FALSE(alive(pids().at(0)));
}

TEST_F(ClawxApply, InSelfTestModeOnlyTheFileIsWritten) {
  std::vector<std::string> lines;
  auto r = apply({{"provider_id", "deepseek"}, {"api_key", "sk-user"}, {"model", "m1"}}, lines);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"正在写入 ClawX 配置…", "完成"}));
  EXPECT_EQ((*r)["applied"]["clawx"], "已把 ClawX 模型切到 DeepSeek 官方（m1）");
  EXPECT_TRUE((*r)["applied"]["claude"].is_null());
  EXPECT_TRUE(r->contains("state_version"));
  EXPECT_NE(testkit::slurp(clawx_providers_path()).find("kavio-zeplon"), std::string::npos);
}

TEST_F(ClawxApply, KeyAndProviderFailuresComeBack) {
  std::vector<std::string> lines;
  auto no_key = apply({{"provider_id", "deepseek"}, {"api_key", "   "}}, lines);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "读取 IOPlatformUUID 失败: 无");
  EXPECT_TRUE(lines.empty());

  auto device = [] { return std::expected<std::string, std::string>(std::string("sk-device")); };
  auto unknown = apply({{"provider_id", 5}}, lines, device);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "未知驱动 ");
  EXPECT_FALSE(fs::exists(clawx_providers_path()));
}

TEST_F(ClawxApply, TheProcessNameIsTheTestsOwn) {
  EXPECT_LE(process_name.size(), 15u);
  EXPECT_EQ(clawx_process_name(), process_name);
  fs::path exe = install_clawx();
  auto other = spawn_detached(Command(exe.string(), {}));
  ASSERT_TRUE(other);
  EXPECT_TRUE(testkit::wait_until([] { return clawx_process_running(); }));
  set_clawx_process_name("");
  EXPECT_EQ(clawx_process_name(), "ClawX");
  set_clawx_process_name(process_name);
}

// OpenClaw's failure no longer fails the write, so a ClawX closed for it is
// started again (here the apply runs with ClawX not running: it only writes).
TEST_F(ClawxApply, AnOpenclawFailureDoesNotFailTheManagedApply) {
  home.write_file(".openclaw/openclaw.json", R"({"models": "not an object"})");
  std::vector<std::string> lines;
  auto r = apply({{"provider_id", "deepseek"}, {"api_key", "sk-user"}}, lines);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE((*r)["applied"]["clawx"].get<std::string>().find("OpenClaw 配置未更新"), std::string::npos);
  EXPECT_EQ(lines.back(), "完成");
}

// The managed apply writes through the driver switch: "official" afterwards
// gives ClawX's file back as it was.
TEST_F(ClawxApply, OfficialAfterAManagedApplyGivesTheFileBack) {
  const std::string mine =
      "{\n  \"providerAccounts\": {\"mine\": {\"id\": \"mine\", \"isDefault\": true}},\n  \"defaultProvider\": \"mine\"\n}\n";
  fs::create_directories(clawx_providers_path().parent_path());
  std::ofstream(clawx_providers_path()) << mine;
  std::vector<std::string> lines;
  auto r = apply({{"provider_id", "deepseek"}, {"api_key", "sk-user"}}, lines);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(testkit::slurp(clawx_providers_path()).find("kavio-zeplon"), std::string::npos);
  auto back = apply_provider_to_tools("official", "", std::nullopt, {"clawx"});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->clawx, "已移除 ClawX 的zeplon云配置");
  EXPECT_EQ(testkit::slurp(clawx_providers_path()), mine);
}

TEST_F(ClawxApply, DefaultProviderStatusFollowsTheProviderFile) {
  struct Case {
    bool installed;
    std::optional<std::string> file;
    bool needs_cloud;
  };
  const std::vector<Case> cases = {
      {false, R"({"defaultProvider":"other"})", false},
      {true, std::nullopt, true},
      {true, R"({"defaultProvider":"kavio-zeplon"})", false},
      {true, R"({"defaultProvider":"other"})", true},
      {true, R"({"defaultProvider":7})", true},
      {true, "{broken", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.root() / "Applications");
    fs::remove(clawx_providers_path());
    if (c.installed) fs::create_directories(home.root() / "Applications" / "ClawX.app");
    if (c.file) {
      fs::create_directories(clawx_providers_path().parent_path());
      std::ofstream(clawx_providers_path()) << *c.file;
    }
    EXPECT_EQ(openclaw_default_provider_status(), c.needs_cloud) << c.installed << " " << c.file.value_or("-");
  }
}

}  // namespace
}  // namespace kavio
