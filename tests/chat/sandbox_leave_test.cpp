// A read-only command that auto mode's sandbox would stop, or did stop, is
// asked for instead of left to fail: whole chat turns with the real npm
// (against a loopback registry) and the real cargo, a stand-in for a package
// tool that is not installed here, and how a sandboxed run's end is read.
// Everything the commands write stays in the test home.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/chat.hpp"
#include "chat/command_run.hpp"
#include "chat/safety.hpp"
#include "chat/sandbox_leave.hpp"
#include "chat_kit.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using testkit::HttpResponse;
using namespace std::chrono_literals;

class SandboxRefusal : public testkit::HomeTest {};

TEST_F(SandboxRefusal, TheEndOfASandboxedRunTellsWhatTheSandboxRefused) {
  const fs::path ws = home.root() / "ws";
  const fs::path scratch = home.root() / "scratch";
  fs::create_directories(ws);
  fs::create_directories(scratch);
  const std::string lock = (ws / "Cargo.lock").string();
  const SandboxNeed network{SandboxNeedKind::Network, {}};
  auto write = [](fs::path where) { return SandboxNeed{SandboxNeedKind::Write, std::move(where)}; };
  // Wait statuses as waitpid gives them.
  auto exited = [](int code) { return code << 8; };
  auto killed = [](int signal) { return signal; };
  struct Case {
    const char* what;
    int wait_status;
    std::string output;
    std::optional<SandboxNeed> need;
  };
  const Case cases[] = {
      {"the kernel ended it for a socket", killed(SIGSYS), "", network},
      {"the shell reports that", exited(159), "Bad system call\n", network},
      {"git reports a helper ended so", exited(128), "error: git-remote-https died of signal 31\n", network},
      {"npm reports a child ended so", exited(1), "npm error signal SIGSYS\n", network},
      {"cargo names the lock lines above the error number",
       exited(101),
       "error: failed to write " + lock + "\n\nCaused by:\n  failed to open: " + lock +
           "\n\nCaused by:\n  Permission denied (os error 13)\n",
       write(lock)},
      {"a relative name, quoted", exited(1), "touch: cannot touch 'out.txt': Read-only file system\n",
       write(ws / "out.txt")},
      {"a script's redirection, after the script's own path", exited(2),
       (home.bin_dir() / "tool").string() + ": 3: cannot create " + (ws / "log").string() + ": Permission denied\n",
       write(ws / "log")},
      {"node names the file after the error", exited(1),
       "Error: EACCES: permission denied, open '" + (ws / "n.json").string() + "'\n    at Object.openSync\n",
       write(ws / "n.json")},
      {"a panic that names no file", killed(SIGABRT),
       "thread 'main' panicked at src/main.rs:3:5:\nOs { code: 13, kind: PermissionDenied }: EACCES\n", write({})},
      {"in the Chinese locale", exited(1), "mkdir: 无法创建目录 “" + (ws / "b").string() + "”: 权限不够\n",
       write(ws / "b")},
      {"only its own folder named", exited(1),
       "cp: cannot create '" + (scratch / "x").string() + "': Permission denied\n", std::nullopt},
      {"it ended well", exited(0), "Permission denied\nBad system call\n", std::nullopt},
      {"it failed for another reason", exited(1), "cat: nope.txt: No such file or directory\n", std::nullopt},
      {"a header that mentions the signal", exited(2), "#define SIGSYS 31\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sandbox_refusal(c.wait_status, c.output, ws, scratch), c.need) << c.what;
  }
}

// Whole turns in mode "auto"; the user answers every question as told.
class LeaveSandbox : public testkit::HomeTest {
 protected:
  void SetUp() override {
    if (!sandbox_usable(sandbox_support())) GTEST_SKIP() << describe_sandbox_support(sandbox_support());
    home.route_https_to(server);
    work = home.root() / "work";
    fs::create_directories(work);
    // A command the sandbox left hanging would end with a time-out note
    // rather than a question; no wait here comes near this limit.
    saved_limits = set_command_limits_for_tests({20s, 20s, 2s});
  }
  void TearDown() override {
    if (saved_limits) set_command_limits_for_tests(*saved_limits);
  }

  struct Turn {
    std::vector<json> approvals;
    std::vector<json> events;
    std::string result;  // what the model got back
  };
  Turn turn(const std::string& command, bool answer) {
    std::vector<std::string> stream = one_call(0, "c0", "run_command", {{"command", command}});
    stream.push_back(kDone);
    auto count = std::make_shared<int>(0);
    server.route("POST", kEndpoint, [stream, count](const testkit::HttpRequest&) {
      return (*count)++ == 0 ? HttpResponse::sse(stream) : HttpResponse::sse({text_chunk("好"), kDone});
    });
    Turn out;
    run_chat_turn("leave-" + std::to_string(++turns), json::array({{{"role", "user"}, {"content", "看看"}}}), "m",
                  "k", work.string(), "auto", [&](const ChatEvent& e) {
                    out.events.push_back(e);
                    if (e.value("kind", "") != "approval") return;
                    out.approvals.push_back(e);
                    answer_approval(e["id"], answer);  // registered before the event is sent
                  });
    std::vector<testkit::HttpRequest> model_requests;
    for (const auto& r : server.requests()) {
      if (r.method == "POST") model_requests.push_back(r);
    }
    if (model_requests.size() >= 2) {
      const json sent = json::parse(model_requests.back().body);
      for (const auto& m : sent["messages"]) {
        if (m["role"] == "tool") out.result = m["content"];
      }
    }
    return out;
  }
  // How many times the command started.
  static int starts(const Turn& t) {
    int n = 0;
    for (const auto& e : t.events) n += e.value("kind", "") == "tool" && e.value("phase", "") == "start";
    return n;
  }

  testkit::LoopbackServer server;
  fs::path work;
  std::optional<CommandLimits> saved_limits;
  int turns = 0;
};

// The registry lookup is known to need the network: asked before it runs,
// and after a yes the real npm reaches the registry.
TEST_F(LeaveSandbox, NpmViewAsksFirstAndReachesTheRegistryAfterAYes) {
  if (!find_in_path("npm", env_raw("PATH").value_or(""))) GTEST_SKIP() << "npm is not installed";
  const std::string packument =
      json{{"name", "leftpad"},
           {"dist-tags", {{"latest", "4.5.6"}}},
           {"versions",
            {{"4.5.6",
              {{"name", "leftpad"}, {"version", "4.5.6"}, {"dist", {{"tarball", server.url("/npm/leftpad.tgz")}}}}}}}}
          .dump();
  server.route("GET", "/npm/leftpad", HttpResponse::json(packument));
  testkit::ScopedEnv registry("npm_config_registry", server.url("/npm/"));
  testkit::ScopedEnv notifier("npm_config_update_notifier", "false");
  const std::string command = "npm view leftpad version";

  const Turn no = turn(command, false);
  ASSERT_EQ(no.approvals.size(), 1u);
  EXPECT_EQ(no.approvals[0]["needs"], "network");
  EXPECT_EQ(no.approvals[0]["reason"], std::string(kNeedsNetworkReason));
  EXPECT_EQ(no.approvals[0]["command"], command);
  EXPECT_FALSE(no.approvals[0].contains("where"));
  EXPECT_EQ(starts(no), 0) << "it ran in the sandbox first";
  EXPECT_EQ(no.result, "没有执行：这条命令要联网，自动模式的沙箱不允许，用户没有同意在沙箱外运行。");

  const Turn yes = turn(command, true);
  ASSERT_EQ(yes.approvals.size(), 1u);
  EXPECT_EQ(starts(yes), 1);
  EXPECT_NE(yes.result.find("4.5.6"), std::string::npos) << yes.result;
}

// cargo tree in a project without a lock file writes one: asked first; a yes
// runs it as an approved command, which writes the lock.
TEST_F(LeaveSandbox, CargoTreeWithoutALockAsksToWriteItFirst) {
  // The toolchain of the account, when it is rustup's (its home is the
  // account's, not the test's).
  std::optional<testkit::ScopedEnv> rustup;
  if (auto account = account_home_dir(); account && !env_raw("RUSTUP_HOME") && fs::exists(*account + "/.rustup")) {
    rustup.emplace("RUSTUP_HOME", *account + "/.rustup");
  }
  auto probe = run_captured(Command("cargo", {"--version"}), 60s);
  if (!probe || probe->exit_code != 0) GTEST_SKIP() << "cargo does not run here";
  home.write_file("work/Cargo.toml", "[package]\nname = \"throwaway\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  home.write_file("work/src/main.rs", "fn main() {}\n");
  const fs::path lock = work / "Cargo.lock";

  const Turn no = turn("cargo tree", false);
  ASSERT_EQ(no.approvals.size(), 1u);
  EXPECT_EQ(no.approvals[0]["needs"], "write");
  EXPECT_EQ(no.approvals[0]["where"], lock.string());
  EXPECT_EQ(no.approvals[0]["reason"], std::string(kNeedsWriteReason));
  EXPECT_EQ(starts(no), 0);
  EXPECT_EQ(no.result, "没有执行：这条命令要写入 " + lock.string() + "，自动模式的沙箱不允许，用户没有同意在沙箱外运行。");
  EXPECT_FALSE(fs::exists(lock));

  const Turn yes = turn("cargo tree", true);
  ASSERT_EQ(yes.approvals.size(), 1u);
  EXPECT_NE(yes.result.find("throwaway v0.1.0"), std::string::npos) << yes.result;
  EXPECT_TRUE(fs::exists(lock));

  // With its lock it needs nothing more and is not asked for again.
  const Turn again = turn("cargo tree", true);
  EXPECT_TRUE(again.approvals.empty()) << again.result;
}

// What the table does not know shows when the run ends: a package tool
// (not installed here; a stand-in of the test's own) that opens a TCP
// connection to the loopback server or writes into the work folder is
// stopped by the sandbox and asked for at once.
TEST_F(LeaveSandbox, ARefusalAtRunTimeBecomesOneQuestion) {
  home.write_program("yarn",
                     "case \"$2\" in\n"
                     "  net) exec python3 -c 'import socket,sys; socket.create_connection((\"127.0.0.1\", " +
                         std::to_string(server.port()) +
                         ")); print(\"connected\")' ;;\n"
                     "  write) echo started; echo x > \"$PWD/yarn-state\" && echo wrote ;;\n"
                     "esac\n");
  ASSERT_EQ(classify_command("yarn why net", CommandSite::Chat).kind, CommandClass::ReadOnly);
  const fs::path state = work / "yarn-state";
  struct Case {
    std::string command;
    std::string needs;
    std::string_view reason;
    std::string where;
    std::string output;  // of the run outside the sandbox
  };
  const Case cases[] = {
      {"yarn why net", "network", kNetworkStoppedReason, "", "connected"},
      {"yarn why write", "write", kWriteStoppedReason, state.string(), "wrote"},
  };
  for (const auto& c : cases) {
    const Turn no = turn(c.command, false);
    ASSERT_EQ(no.approvals.size(), 1u) << c.command << ": " << no.result;
    EXPECT_EQ(no.approvals[0]["needs"], c.needs) << c.command;
    EXPECT_EQ(no.approvals[0]["reason"], std::string(c.reason)) << c.command;
    EXPECT_EQ(no.approvals[0].value("where", ""), c.where) << c.command;
    EXPECT_EQ(starts(no), 1) << c.command;
    // What it printed in the sandbox, then one line on why it went no further.
    const SandboxNeed need{c.needs == "network" ? SandboxNeedKind::Network : SandboxNeedKind::Write, c.where};
    const std::string line = leave_sandbox_refused_line(need, NeedSeen::AtRun);
    EXPECT_TRUE(no.result.starts_with("命令输出：\n")) << no.result;
    EXPECT_TRUE(no.result.ends_with("\n" + line)) << no.result;
    EXPECT_EQ(no.result.find("超时"), std::string::npos) << no.result;
    EXPECT_FALSE(fs::exists(state));

    const Turn yes = turn(c.command, true);
    ASSERT_EQ(yes.approvals.size(), 1u) << c.command;
    EXPECT_EQ(starts(yes), 2) << c.command;
    EXPECT_NE(yes.result.find(c.output), std::string::npos) << c.command << ": " << yes.result;
  }
  EXPECT_TRUE(fs::exists(state));
}

// A command that needs nothing more runs in the sandbox as before, unasked.
TEST_F(LeaveSandbox, ACommandThatNeedsNothingRunsSandboxedUnasked) {
  const Turn t = turn("grep Seccomp: /proc/self/status", true);
  EXPECT_TRUE(t.approvals.empty()) << t.result;
  // Mode 2: a seccomp filter is in place.
  EXPECT_NE(t.result.find("Seccomp:\t2"), std::string::npos) << t.result;
}

}  // namespace
}  // namespace kavio
