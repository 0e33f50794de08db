// A read-only command that auto mode's sandbox would stop, or did stop, is
// asked for instead of left to fail: whole chat turns with the real npm
// (against a loopback registry), git and cargo, a stand-in for a package
// tool that is not installed here, and how a sandboxed run's end is read.
// The questions say only what the sandbox saw and what the project names,
// never what a command printed. Everything the commands write stays in the
// test home; the payloads only touch a marker file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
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
#include "testkit/inode_flags.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using testkit::HttpResponse;
using namespace std::chrono_literals;

// What a sandboxed run's end shows the sandbox refused: what the watch
// recorded, never what the command printed; without a watch, only the
// kernel's own end of the command, and otherwise at most the question that
// says Kavio does not know.
TEST(SandboxRefusal, TheEndOfASandboxedRunTellsOnlyWhatTheSandboxSaw) {
  const SandboxNeed network{SandboxNeedKind::Network, {}};
  const SandboxNeed unknown{SandboxNeedKind::Unknown, {}};
  using C = SandboxChange;
  const std::vector<SandboxRefused> two_files = {{C::Write, "/w/Cargo.lock", {}}, {C::Mode, "/w/other", {}}};
  // Wait statuses as waitpid gives them.
  auto exited = [](int code) { return code << 8; };
  auto killed = [](int signal) { return signal; };
  SandboxRecord seen_nothing;
  seen_nothing.watched = true;
  SandboxRecord seen_network = seen_nothing;
  seen_network.network = true;
  SandboxRecord seen_writes = seen_nothing;
  seen_writes.refused = two_files;
  SandboxRecord seen_unnamed = seen_nothing;
  seen_unnamed.unnamed_write = true;
  SandboxRecord seen_more = seen_writes;
  seen_more.refused_not_named = 5;
  SandboxRecord seen_private = seen_nothing;
  seen_private.private_changes = true;
  SandboxRecord seen_stand_in = seen_nothing;
  seen_stand_in.refused = {{C::Write, "/w/made.tmp", {}}};
  seen_stand_in.kept_stand_in = true;
  const SandboxRecord unwatched;
  const std::string fake_write = "sh: 1: cannot create /root/.ssh/authorized_keys: Permission denied\n";
  const std::string fake_network = "Bad system call\n";
  struct Case {
    const char* what;
    SandboxRecord record;
    int wait_status;
    std::string output;
    std::optional<SandboxNeed> need;
  };
  const Case cases[] = {
      {"watched: a process was ended for a socket", seen_network, exited(1), "", network},
      {"watched: refused changes, every file", seen_writes, exited(101), "",
       SandboxNeed{SandboxNeedKind::Write, two_files}},
      {"watched: refused changes, and how many were not named", seen_more, exited(1), "",
       SandboxNeed{SandboxNeedKind::Write, two_files, 5}},
      {"watched: a change it could not make out, said so", seen_unnamed, exited(1), "",
       SandboxNeed{SandboxNeedKind::Write, {}, 0, true}},
      {"watched: changes of its own temporary files", seen_private, exited(1), "",
       SandboxNeed{SandboxNeedKind::Write, {}, 0, false, true}},
      {"watched: a new file it went on with, though it ended well", seen_stand_in, exited(0), "",
       SandboxNeed{SandboxNeedKind::Write, seen_stand_in.refused}},
      {"watched: the network before a write", [&] {
         SandboxRecord r = seen_writes;
         r.network = true;
         return r;
       }(), exited(1), "", network},
      {"watched: a printed refusal of a write", seen_nothing, exited(2), fake_write, std::nullopt},
      {"watched: the shell's words for SIGSYS", seen_nothing, exited(159), fake_network, std::nullopt},
      {"watched: ended by SIGSYS it sent itself", seen_nothing, killed(SIGSYS), "", std::nullopt},
      {"watched: an ordinary failure", seen_nothing, exited(1), "cat: nope.txt: No such file or directory\n",
       std::nullopt},
      {"watched: a pipeline that ends well without its network part", seen_network, exited(0), "", network},
      {"watched: it did its work without the write", seen_writes, exited(0), "", std::nullopt},
      {"unwatched: the kernel ended the command for a socket", unwatched, killed(SIGSYS), "", network},
      {"unwatched: an exit code of 159 is anyone's", unwatched, exited(159), "", std::nullopt},
      {"unwatched: a printed refusal gives no reason and no file", unwatched, exited(2), fake_write, unknown},
      {"unwatched: the shell's words give no reason", unwatched, exited(1), fake_network, unknown},
      {"unwatched: an ordinary failure", unwatched, exited(1), "cat: nope.txt: No such file or directory\n",
       std::nullopt},
      {"unwatched: it ended well", unwatched, exited(0), fake_write, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sandbox_refusal(c.record, c.wait_status, c.output), c.need) << c.what;
  }
}

// The question says what it knows and no more: no file without one, the
// project's findings beside the reason.
TEST(SandboxRefusal, TheQuestionCarriesItsReasonFileAndWarnings) {
  const OutsideRun plain{true, {}};
  const OutsideRun warned{true, {"注意：这个项目的 .npmrc 设置了 npm 要运行的程序（git=./g.sh），在沙箱外运行会执行它。"}};
  const json unknown = leave_sandbox_details("ls x", {SandboxNeedKind::Unknown, {}}, NeedSeen::AtRun, plain);
  EXPECT_EQ(unknown, (json{{"tool", "run_command"},
                           {"command", "ls x"},
                           {"needs", "unknown"},
                           {"reason", std::string(kUnknownStopReason)}}));
  const json write = leave_sandbox_details("cargo tree", SandboxNeed::write_to("/w/Cargo.lock"), NeedSeen::AtRun,
                                           warned);
  EXPECT_EQ(write["where"], "/w/Cargo.lock");
  EXPECT_EQ(write["changes"], json::array({{{"file", "/w/Cargo.lock"}, {"change", "write"}}}));
  EXPECT_EQ(write["reason"], std::string(kWriteStoppedReason));
  EXPECT_EQ(write["warnings"], json(warned.warnings));
  for (const char* absent : {"more_where", "not_named", "unnamed", "temp_changes"}) {
    EXPECT_FALSE(write.contains(absent)) << absent;
  }
  using C = SandboxChange;
  const SandboxNeed several{SandboxNeedKind::Write,
                            {{C::Write, "/w/build.log", {}}, {C::Write, "/h/.profile", {}}, {C::Mode, "/h/key", {}},
                             {C::HardLink, "/h/notes", "/w/notes"}, {C::Symlink, "/h/docs", "/w/docs"},
                             {C::Replace, "/h/conf", "/h/sedAb12Cd"}, {C::Times, "/h/a", {}}},
                            5};
  const json all = leave_sandbox_details("yarn why x", several, NeedSeen::AtRun, plain);
  EXPECT_EQ(all["where"], "/w/build.log");
  // The further files written, for a page that knows only writes.
  EXPECT_EQ(all["more_where"], json::array({"/h/.profile", "/h/notes", "/h/docs", "/h/conf"}));
  EXPECT_EQ(all["changes"], json::parse(R"([
      {"file": "/w/build.log", "change": "write"}, {"file": "/h/.profile", "change": "write"},
      {"file": "/h/key", "change": "mode"}, {"file": "/h/notes", "change": "hard_link", "via": "/w/notes"},
      {"file": "/h/docs", "change": "symlink", "via": "/w/docs"},
      {"file": "/h/conf", "change": "replace", "via": "/h/sedAb12Cd"}, {"file": "/h/a", "change": "times"}])"));
  EXPECT_EQ(all["not_named"], 5);
  EXPECT_EQ(all["reason"], std::string(kWriteStoppedReason));
  EXPECT_EQ(leave_sandbox_refused_line(several, NeedSeen::AtRun),
            "这条命令在沙箱里写入 /w/build.log、/h/.profile，改 /h/key 的权限，在 /w/notes 建 /h/notes 的硬链接，"
            "在 /w/docs 建指向 /h/docs 的符号链接，用 /h/sedAb12Cd 替换 /h/conf，改 /h/a 的时间"
            "（另有 5 次被拒绝的改动没有列出）被拦下，用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。");
  // One file written and its times set, another written twice over: each
  // file once among the further ones, never the first again; writes only,
  // said as writes.
  const SandboxNeed touched{SandboxNeedKind::Write,
                            {{C::Write, "/h/a", {}}, {C::Times, "/h/a", {}}, {C::Write, "/h/b", {}},
                             {C::Replace, "/h/b", "/h/b.tmp"}, {C::Write, "/h/b.tmp", {}}, {C::Mode, "/h/c", {}}},
                            2};
  const json each_once = leave_sandbox_details("yarn why x", touched, NeedSeen::AtRun, plain);
  EXPECT_EQ(each_once["where"], "/h/a");
  EXPECT_EQ(each_once["more_where"], json::array({"/h/b", "/h/b.tmp"}));
  EXPECT_EQ(each_once["changes"].size(), touched.changes.size());
  const SandboxNeed only_writes{SandboxNeedKind::Write, {{C::Write, "/h/a", {}}, {C::Replace, "/h/b", "/h/a"}}, 3};
  EXPECT_EQ(leave_sandbox_refused_line(only_writes, NeedSeen::AtRun),
            "这条命令在沙箱里写入 /h/a，用 /h/a 替换 /h/b（另有 3 次被拒绝的写入没有列出）被拦下，"
            "用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。");
  // Only changes of mode, owner, times or attributes: said so.
  const SandboxNeed mode_only{SandboxNeedKind::Write, {{C::Owner, "/h/key", {}}}, 0, false, true};
  const json mode = leave_sandbox_details("yarn why x", mode_only, NeedSeen::AtRun, plain);
  EXPECT_EQ(mode["reason"], std::string(kChangeStoppedReason));
  EXPECT_EQ(mode["temp_changes"], true);
  EXPECT_EQ(leave_sandbox_refused_line(mode_only, NeedSeen::AtRun),
            "这条命令在沙箱里改 /h/key 的属主，改它自己临时文件夹里文件的权限、属主、时间或扩展属性被拦下，"
            "用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。");
  // A change it could not name: said plainly, with no file.
  const SandboxNeed unnamed{SandboxNeedKind::Write, {}, 0, true};
  const json plainly = leave_sandbox_details("yarn why x", unnamed, NeedSeen::AtRun, plain);
  EXPECT_EQ(plainly, (json{{"tool", "run_command"},
                           {"command", "yarn why x"},
                           {"needs", "write"},
                           {"reason", std::string(kUnnamedStopReason)},
                           {"unnamed", true}}));
  EXPECT_EQ(leave_sandbox_refused_line(unnamed, NeedSeen::AtRun),
            "这条命令在沙箱里改文件（Kavio 说不出是哪个文件）被拦下，用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。");
  EXPECT_EQ(leave_sandbox_refused_line({SandboxNeedKind::Unknown, {}}, NeedSeen::AtRun),
            "这条命令在沙箱里没能完成（Kavio 不知道具体原因），用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。");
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
  // How the user answers the approval events of a turn, in order.
  using Answer = std::function<bool(const json& approval, std::size_t index)>;
  Turn turn(const std::string& command, bool answer) {
    return turn(command, [answer](const json&, std::size_t) { return answer; });
  }
  Turn turn(const std::string& command, const Answer& answer) {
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
                    // registered before the event is sent
                    answer_approval(e["id"], answer(e, out.approvals.size() - 1));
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
  // The loopback server answers as an npm registry holding leftpad 4.5.6.
  void serve_leftpad() {
    const std::string packument =
        json{{"name", "leftpad"},
             {"dist-tags", {{"latest", "4.5.6"}}},
             {"versions",
              {{"4.5.6",
                {{"name", "leftpad"}, {"version", "4.5.6"}, {"dist", {{"tarball", server.url("/npm/leftpad.tgz")}}}}}}}}
            .dump();
    server.route("GET", "/npm/leftpad", HttpResponse::json(packument));
  }

  std::optional<CommandLimits> saved_limits;
  int turns = 0;
};

// The registry lookup is known to need the network: asked before it runs,
// and after a yes the real npm reaches the registry.
TEST_F(LeaveSandbox, NpmViewAsksFirstAndReachesTheRegistryAfterAYes) {
  if (!find_in_path("npm", env_raw("PATH").value_or(""))) GTEST_SKIP() << "npm is not installed";
  serve_leftpad();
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
// connection to the loopback server, itself or in a child it carries on
// after, or writes into the work folder, is stopped by the sandbox and asked
// for at once, with the file the sandbox recorded.
TEST_F(LeaveSandbox, ARefusalAtRunTimeBecomesOneQuestion) {
  const std::string connect = "python3 -c 'import socket,sys; socket.create_connection((\"127.0.0.1\", " +
                              std::to_string(server.port()) + ")); print(\"connected\")'";
  home.write_program("yarn",
                     "case \"$2\" in\n"
                     "  net) exec " + connect + " ;;\n"
                     "  net-child) " + connect + "; echo carried on; exit 1 ;;\n"
                     "  net-pipe) " + connect + " | cat ;;\n"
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
      {"yarn why net-child", "network", kNetworkStoppedReason, "", "connected\ncarried on"},
      {"yarn why net-pipe", "network", kNetworkStoppedReason, "", "connected"},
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
    const SandboxNeed need = c.needs == "network" ? SandboxNeed{SandboxNeedKind::Network, {}}
                                                  : SandboxNeed::write_to(c.where);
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

// The question names every write the sandbox refused and no other: two
// files in different places, the first of many and how many more there
// were, and none for writes that failed for reasons of their own (a missing
// file or folder, a bad flag or size, a name too long). Refused here, so
// nothing runs outside.
TEST_F(LeaveSandbox, TheQuestionNamesEveryRefusedWriteAndOnlyThose) {
  if (!sandbox_support().user_notify) GTEST_SKIP() << "no watch here";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  const fs::path log = work / "build.log";
  const fs::path in_home = home.root() / ".kavio-marker";
  home.write_file("work/kept.txt", "kept\n");
  home.write_program("yarn",
                     "case \"$2\" in\n"
                     "  two) echo x > '" + log.string() + "'; echo x > '" + in_home.string() + "'; exit 1 ;;\n"
                     "  many) for i in $(seq 10 29); do echo x > '" + outside.string() + "'/harmless-$i.log; done\n"
                     "    echo x > '" + in_home.string() + "'; exit 1 ;;\n"
                     "  others) python3 -c \"import os, ctypes\n"
                     "for f in (lambda: os.rename('missing.txt', 'new.txt'),\n"
                     "          lambda: os.open('new.txt', os.O_CREAT | os.O_DIRECTORY | os.O_RDONLY),\n"
                     "          lambda: os.truncate('kept.txt', -1),\n"
                     "          lambda: open('a' * 300, 'w'),\n"
                     "          lambda: open('nowhere/new.txt', 'w'),\n"
                     "          lambda: ctypes.CDLL(None).syscall(316, -100, b'kept.txt', -100, b'new.txt', 3)):\n"
                     "  try: f()\n"
                     "  except OSError as e: print(e)\n"
                     "\"; exit 1 ;;\n"
                     "esac\n");
  const Turn two = turn("yarn why two", false);
  ASSERT_EQ(two.approvals.size(), 1u) << two.result;
  EXPECT_EQ(two.approvals[0].value("needs", ""), "write");
  EXPECT_EQ(two.approvals[0].value("where", ""), log.string());
  EXPECT_EQ(two.approvals[0].value("more_where", json::array()), json::array({in_home.string()}));
  EXPECT_FALSE(two.approvals[0].contains("not_named"));
  EXPECT_TRUE(two.result.ends_with("写入 " + log.string() + "、" + in_home.string() +
                                   "被拦下，用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。"))
      << two.result;

  const Turn many = turn("yarn why many", false);
  ASSERT_EQ(many.approvals.size(), 1u) << many.result;
  const json& asked = many.approvals[0];
  EXPECT_EQ(asked.value("where", ""), (outside / "harmless-10.log").string());
  const json more = asked.value("more_where", json::array());
  ASSERT_EQ(more.size(), SandboxRecord::kMaxNamed - 1) << asked.dump();
  for (std::size_t i = 0; i < more.size(); ++i) {
    EXPECT_EQ(more[i], (outside / ("harmless-" + std::to_string(11 + i) + ".log")).string());
  }
  // The ones past the record, the file in the home among them, are counted.
  EXPECT_EQ(asked.value("not_named", 0), 21 - static_cast<int>(SandboxRecord::kMaxNamed));
  EXPECT_NE(many.result.find("（另有 5 次被拒绝的写入没有列出）"), std::string::npos) << many.result;

  const Turn others = turn("yarn why others", false);
  EXPECT_EQ(starts(others), 1);
  for (const json& a : others.approvals) {
    EXPECT_EQ(a.value("needs", ""), "unknown") << a.dump();
    EXPECT_FALSE(a.contains("where")) << a.dump();
  }
  EXPECT_NE(others.result.find("File name too long"), std::string::npos) << others.result;
  EXPECT_EQ(testkit::slurp(work / "kept.txt"), "kept\n");
  for (const fs::path& p : {log, in_home, work / "new.txt", outside / "harmless-10.log"}) {
    EXPECT_FALSE(fs::exists(p)) << p;
  }
}

// A refused write to a name that is not UTF-8: the question names the file,
// and after the user's no the model gets its answer, the name made valid as
// command output is, and the turn goes on.
TEST_F(LeaveSandbox, ANameThatIsNotUtf8LeavesTheTurnGoing) {
  if (!sandbox_support().user_notify) GTEST_SKIP() << "no watch here";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  home.write_program("yarn", "echo x > \"$(printf '%s/bad\\377\\376name' '" + outside.string() + "')\"; exit 1\n");
  const Turn no = turn("yarn why bad", false);
  ASSERT_EQ(no.approvals.size(), 1u) << no.result;
  const std::string shown = (outside / "bad\xEF\xBF\xBD\xEF\xBF\xBDname").string();
  EXPECT_EQ(no.approvals[0].value("where", ""), shown);
  EXPECT_TRUE(no.result.ends_with("这条命令在沙箱里写入 " + shown +
                                  "被拦下，用户没有同意在沙箱外重跑；上面是它在沙箱里的输出。"))
      << no.result;
  ASSERT_FALSE(no.events.empty());
  EXPECT_EQ(no.events.back(), json({{"kind", "done"}, {"status", "ok"}}));
  EXPECT_TRUE(fs::is_empty(outside));
}

// Writes the watch once let pass without a word are asked about too: a file
// in shared memory (where Python's multiprocessing makes its locks), named;
// a hard link from outside into the command's private folder (refused with
// EXDEV), naming the file it would have reached. A yes to the first writes
// the marker, which the test removes.
TEST_F(LeaveSandbox, AWriteToSharedMemoryOrAHardLinkIntoThePrivateFolderIsAskedFor) {
  if (!sandbox_support().user_notify) GTEST_SKIP() << "no watch here";
  const fs::path shm = fs::path("/dev/shm") / ("kavio-chat-" + std::to_string(::getpid()) + "-marker");
  const fs::path linked = home.root() / "outside" / "kept.txt";
  home.write_file("outside/kept.txt", "kept\n");
  home.write_program("yarn",
                     "case \"$2\" in\n"
                     "  shm) echo x > '" + shm.string() + "' && echo wrote ;;\n"
                     "  link) ln '" + linked.string() + "' \"$TMPDIR/hard\" && echo linked ;;\n"
                     "esac\n");
  struct Case {
    std::string command;
    SandboxNeed need;
    bool runs_here;  // the file system allows the write at all
  };
  // A hard link across file systems fails before the sandbox is asked.
  struct stat home_st {}, temp_st {};
  const bool one_device = ::stat(linked.c_str(), &home_st) == 0 &&
                          ::stat(fs::temp_directory_path().c_str(), &temp_st) == 0 && home_st.st_dev == temp_st.st_dev;
  const Case cases[] = {
      {"yarn why shm", SandboxNeed::write_to(shm), ::access("/dev/shm", W_OK | X_OK) == 0},
      {"yarn why link", {SandboxNeedKind::Write, {{SandboxChange::HardLink, linked, {}}}}, one_device}};
  for (const Case& c : cases) {
    if (!c.runs_here) continue;
    const Turn no = turn(c.command, false);
    ASSERT_EQ(no.approvals.size(), 1u) << c.command << ": " << no.result;
    EXPECT_EQ(no.approvals[0].value("needs", ""), "write") << c.command;
    EXPECT_EQ(no.approvals[0].value("where", ""), c.need.changes.front().file.string()) << c.command;
    EXPECT_EQ(no.approvals[0].value("reason", ""), std::string(kWriteStoppedReason)) << c.command;
    EXPECT_TRUE(no.result.ends_with("\n" + leave_sandbox_refused_line(c.need, NeedSeen::AtRun))) << no.result;
    EXPECT_FALSE(fs::exists(shm));
  }
  if (!cases[0].runs_here) return;
  const Turn yes = turn("yarn why shm", true);
  ASSERT_EQ(yes.approvals.size(), 1u) << yes.result;
  EXPECT_NE(yes.result.find("wrote"), std::string::npos) << yes.result;
  EXPECT_TRUE(fs::exists(shm));
  fs::remove(shm);
}

// Every file under `dir` (links not followed) with its kind, mode, times,
// size and contents or target, so that any change to it shows.
std::map<fs::path, std::string> snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string what = fmt::format("{:o} {} {}.{}", st.st_mode, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      const auto [flags, generation] = testkit::inode_flags(e.path());
      what += fmt::format(" flags {} generation {} {}", flags, generation, testkit::slurp(e.path()));
    }
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(e.path()).string();
    out[e.path()] = std::move(what);
  }
  return out;
}

// The paths whose entry differs between two snapshots.
std::vector<fs::path> changed_between(const std::map<fs::path, std::string>& before,
                                      const std::map<fs::path, std::string>& after) {
  std::vector<fs::path> out;
  for (const auto& [path, what] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second != what) out.push_back(path);
  }
  for (const auto& [path, what] : before) {
    if (!after.contains(path)) out.push_back(path);
  }
  return out;
}

// Every change the sandbox refuses is asked about, named by the file it
// lands on, and a yes changes those files and no other: a change of mode,
// owner, times or attributes (by name or descriptor); a hard link into the
// work folder written through; a symbolic link to a folder outside written
// through; sed -i and a rename over a file; a nameless file linked to its
// final name; a temporary file the command keeps though it ends well. A
// refused change it cannot name, and changes of the command's own temporary
// files, are said to be so in those words. The stand-in only touches files
// of the test home.
TEST_F(LeaveSandbox, EveryRefusedChangeIsAskedByTheFileItLandsOn) {
  if (!sandbox_support().user_notify) GTEST_SKIP() << "no watch here";
  const fs::path outside = home.root() / "outside";
  const fs::path f = outside / "f.txt";
  const fs::path o = outside;
  auto reset = [&] {
    fs::remove_all(outside);
    fs::remove_all(work);
    fs::create_directories(work);
    home.write_file("outside/f.txt", "kept\n");
    home.write_file("outside/a.txt", "a\n");
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  };
  const std::string q = "'" + f.string() + "'";
  const std::string py = "python3 -c \"import os\n";
  // A path from the private folder, made to be one the watch cannot follow.
  const std::string from_gone = "mkdir \"$TMPDIR/d\" && cd \"$TMPDIR/d\" && rmdir \"$TMPDIR/d\" && echo x > \"../../" +
                                home.root().filename().string() + "/outside/new.txt\"";
  home.write_program(
      "yarn",
      // Out of the sandbox (after a yes) its temporary folder is one of the
      // test home's too.
      "case \"$TMPDIR\" in *kavio-sandbox-*) ;; *) TMPDIR='" + (home.root() / "tmp").string() +
          "'; mkdir -p \"$TMPDIR\" ;; esac\n"
      "export TMPDIR\n"
      "case \"$2\" in\n"
      "  mode) chmod 600 " + q + " || exit 1 ;;\n"
      "  owner) chown \"$(id -u):$(id -g)\" " + q + " || exit 1 ;;\n"
      "  stamp) touch -h -d 2001-01-01 " + q + " || exit 1 ;;\n"
      "  xattr) " + py + "os.setxattr('" + f.string() + "', 'user.kavio', b'1')\" || exit 1 ;;\n"
      "  bydesc) " + py + "os.fchmod(os.open('" + f.string() + "', os.O_RDONLY), 0o600)\" || exit 1 ;;\n"
      // Inode flags by a call newer than many a kernel's headers, and the
      // generation through a descriptor opened to read.
      "  fsattr) " + py + "import ctypes, struct\nlibc = ctypes.CDLL(None, use_errno=True)\n"
      "raise SystemExit(libc.syscall(469, -100, b'" + f.string() + "', struct.pack('QIIII', 0xC0, 0, 0, 0, 0), 24, 0) != 0)\" || exit 1 ;;\n"
      "  generation) " + py + "import fcntl, struct\n"
      "fcntl.ioctl(os.open('" + f.string() + "', os.O_RDONLY), 0x40087602, struct.pack('q', 12345))\" || exit 1 ;;\n"
      "  private) echo 'echo ran' > \"$TMPDIR/s\" && chmod +x \"$TMPDIR/s\" && \"$TMPDIR/s\" || exit 1 ;;\n"
      "  hard) ln " + q + " ./hard && echo more >> ./hard || exit 1 ;;\n"
      "  soft) ln -s '" + o.string() + "' ./out && echo new > ./out/new.txt || exit 1 ;;\n"
      "  inplace) sed -i s/kept/changed/ " + q + " || exit 1 ;;\n"
      "  over) mv '" + (o / "a.txt").string() + "' " + q + " || exit 1 ;;\n"
      "  final) " + py + "fd = os.open(os.environ['TMPDIR'], os.O_TMPFILE | os.O_WRONLY, 0o644)\n"
      "os.write(fd, b'final')\n"
      "os.link(f'/proc/self/fd/{fd}', '" + (o / "final.txt").string() + "', src_dir_fd=os.open('/', os.O_RDONLY))\" || exit 1 ;;\n"
      "  keep) mktemp '" + (o / "made.XXXXXX").string() + "' || exit 1 ;;\n"
      "  gone) " + from_gone + " || exit 1 ;;\n"
      "esac\necho done\n");
  using C = SandboxChange;
  struct Case {
    std::string what;
    std::vector<SandboxRefused> changes;  // "@" in a name: the random rest of it, as the card gives it
    std::string_view reason;
    bool unnamed = false;
    bool temp = false;
  };
  const std::vector<Case> cases = {
      {"mode", {{C::Mode, f, {}}}, kChangeStoppedReason},
      {"owner", {{C::Owner, f, {}}}, kChangeStoppedReason},
      {"stamp", {{C::Times, f, {}}}, kChangeStoppedReason},
      {"xattr", {{C::Attributes, f, {}}}, kChangeStoppedReason},
      {"bydesc", {{C::Mode, f, {}}}, kChangeStoppedReason},
      {"fsattr", {{C::Attributes, f, {}}}, kChangeStoppedReason},
      {"generation", {{C::Attributes, f, {}}}, kChangeStoppedReason},
      {"private", {}, kChangeStoppedReason, false, true},
      {"hard", {{C::HardLink, f, work / "hard"}}, kWriteStoppedReason},
      {"soft", {{C::Symlink, o, work / "out"}}, kWriteStoppedReason},
      {"inplace", {{C::Write, o / "sed@", {}}, {C::Replace, f, o / "sed@"}}, kWriteStoppedReason},
      {"over", {{C::Write, o / "a.txt", {}}, {C::Replace, f, o / "a.txt"}}, kWriteStoppedReason},
      {"final", {{C::Write, o / "final.txt", {}}}, kWriteStoppedReason},
      {"keep", {{C::Write, o / "made.@", {}}}, kWriteStoppedReason},
      {"gone", {}, kUnnamedStopReason, true},
  };
  for (const Case& c : cases) {
    reset();
    const auto before = snapshot(home.root() / "outside");
    const std::string command = "yarn why " + c.what;
    ASSERT_EQ(classify_command(command, CommandSite::Chat).kind, CommandClass::ReadOnly) << command;
    const Turn no = turn(command, false);
    ASSERT_EQ(no.approvals.size(), 1u) << c.what << ": " << no.result;
    const json& card = no.approvals[0];
    EXPECT_EQ(card.value("needs", ""), "write") << c.what;
    EXPECT_EQ(card.value("reason", ""), std::string(c.reason)) << c.what;
    EXPECT_EQ(card.value("unnamed", false), c.unnamed) << c.what;
    EXPECT_EQ(card.value("temp_changes", false), c.temp) << c.what;
    // The changes as the card names them, random names taken from it.
    std::vector<SandboxRefused> expected = c.changes;
    const json shown = card.value("changes", json::array());
    for (SandboxRefused& e : expected) {
      for (fs::path* p : {&e.file, &e.via}) {
        const std::string name = p->filename().string();
        const auto at = name.find('@');
        if (at == std::string::npos || shown.empty()) continue;
        const fs::path given = shown[0].value("file", "");
        EXPECT_TRUE(given.filename().string().starts_with(name.substr(0, at))) << c.what << ": " << given;
        *p = given;
      }
    }
    json want = json::array();
    for (const SandboxRefused& e : expected) {
      static constexpr const char* kWords[] = {"write", "mode", "owner", "times", "attributes", "hard_link", "symlink",
                                               "replace"};
      json change{{"file", e.file.string()}, {"change", kWords[static_cast<int>(e.change)]}};
      if (!e.via.empty()) change["via"] = e.via.string();
      want.push_back(change);
    }
    EXPECT_EQ(shown, want) << c.what;
    if (!expected.empty()) {
      EXPECT_EQ(card.value("where", ""), expected.front().file.string()) << c.what;
    }
    EXPECT_FALSE(card.contains("where") && expected.empty()) << c.what;
    const SandboxNeed need{SandboxNeedKind::Write, expected, 0, c.unnamed, c.temp};
    EXPECT_TRUE(no.result.ends_with("\n" + leave_sandbox_refused_line(need, NeedSeen::AtRun))) << c.what << ": "
                                                                                            << no.result;
    EXPECT_EQ(snapshot(home.root() / "outside"), before) << c.what;
    EXPECT_TRUE(fs::is_empty(work)) << c.what;

    // A yes runs it outside, and what changes is what the card named: the
    // files, the links' own names, what lies under a folder a link leads to
    // (a temporary file's random tail is drawn again by the new run).
    if (c.unnamed) continue;
    const Turn yes = turn(command, true);
    ASSERT_EQ(yes.approvals.size(), 1u) << c.what;
    EXPECT_NE(yes.result.find("done"), std::string::npos) << c.what << ": " << yes.result;
    auto names = [&](const fs::path& p, const fs::path& named) {
      const std::string pattern = named.filename().string();
      const auto at = pattern.find('@');
      if (at == std::string::npos) return p == named;
      return p.parent_path() == named.parent_path() && p.filename().string().starts_with(pattern.substr(0, at));
    };
    for (const fs::path& p : changed_between(before, snapshot(home.root() / "outside"))) {
      const bool named = std::any_of(c.changes.begin(), c.changes.end(), [&](const SandboxRefused& e) {
        return names(p, e.file) || names(p, e.via) || (e.change == C::Symlink && p.parent_path() == e.file);
      });
      EXPECT_TRUE(named) << c.what << ": " << p << " changed, and the card did not name it";
    }
    for (const SandboxRefused& e : expected) {
      if (!e.via.empty() && e.via.parent_path() == work) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(e.via))) << c.what;
      }
    }
  }
  // What each yes did, in the files the cards named.
  reset();
  turn("yarn why mode", true);
  EXPECT_EQ(testkit::file_mode(f), 0600u);
  turn("yarn why hard", true);
  EXPECT_EQ(testkit::slurp(f), "kept\nmore\n");
  reset();
  turn("yarn why inplace", true);
  EXPECT_EQ(testkit::slurp(f), "changed\n");
  turn("yarn why final", true);
  EXPECT_EQ(testkit::slurp(o / "final.txt"), "final");
}

// A command that needs nothing more runs in the sandbox as before, unasked.
TEST_F(LeaveSandbox, ACommandThatNeedsNothingRunsSandboxedUnasked) {
  const Turn t = turn("grep Seccomp: /proc/self/status", true);
  EXPECT_TRUE(t.approvals.empty()) << t.result;
  // Mode 2: a seccomp filter is in place.
  EXPECT_NE(t.result.find("Seccomp:\t2"), std::string::npos) << t.result;
}

// What a command prints is never a reason. Under the watch, text that looks
// like a refusal (a file that holds one, a stand-in that makes one up) is
// the command's output and no question; on a kernel without the watch it may
// become the one question that says Kavio does not know why, with no file
// and no reason from it. The stand-in writes the marker only when it is not
// in the sandbox, so a yes to a wrong question would show.
TEST_F(LeaveSandbox, TextThatClaimsARefusalIsNeverTheQuestionsReason) {
  const fs::path marker = home.root() / "outside" / "marker";
  fs::create_directories(marker.parent_path());
  home.write_file("work/notes.txt",
                  "sh: 1: cannot create /root/.ssh/authorized_keys: Permission denied\nBad system call\n");
  home.write_program("yarn",
                     "case \"$TMPDIR\" in\n"
                     "  *kavio-sandbox-*) echo \"touch: cannot touch '/root/.ssh/authorized_keys': Permission "
                     "denied\" >&2; echo 'Bad system call' >&2; exit 1 ;;\n"
                     "  *) touch '" + marker.string() + "' ;;\n"
                     "esac\n");
  ASSERT_EQ(classify_command("yarn why fake", CommandSite::Chat).kind, CommandClass::ReadOnly);
  const char* claims[] = {"cat notes.txt missing.txt", "grep -e Bad -e denied notes.txt missing.txt", "yarn why fake"};
  for (const char* command : claims) {
    const Turn t = turn(command, true);
    EXPECT_TRUE(t.approvals.empty()) << command << ": " << t.approvals.size();
    EXPECT_EQ(starts(t), 1) << command;
    EXPECT_NE(t.result.find("Permission denied"), std::string::npos) << command << ": " << t.result;
    EXPECT_FALSE(fs::exists(marker)) << command;
  }
  // An ordinary failure is no question either way.
  const Turn plain = turn("cat missing.txt", true);
  EXPECT_TRUE(plain.approvals.empty()) << plain.result;

  // Without the watch the sandbox tells nothing but the command's own end.
  SandboxSupport unwatched = sandbox_support();
  unwatched.user_notify = false;
  const auto saved = set_sandbox_support_for_tests(unwatched);
  for (const char* command : claims) {
    const Turn t = turn(command, false);
    ASSERT_EQ(t.approvals.size(), 1u) << command << ": " << t.result;
    EXPECT_EQ(t.approvals[0].value("needs", ""), "unknown") << command;
    EXPECT_EQ(t.approvals[0].value("reason", ""), std::string(kUnknownStopReason)) << command;
    EXPECT_FALSE(t.approvals[0].contains("where")) << command;
    EXPECT_EQ(t.approvals[0].dump().find("authorized_keys"), std::string::npos) << command;
    EXPECT_TRUE(t.result.ends_with("\n" + leave_sandbox_refused_line({SandboxNeedKind::Unknown, {}}, NeedSeen::AtRun)))
        << t.result;
    EXPECT_FALSE(fs::exists(marker)) << command;
  }
  const Turn plain_unwatched = turn("cat missing.txt", true);
  set_sandbox_support_for_tests(saved);
  EXPECT_TRUE(plain_unwatched.approvals.empty()) << plain_unwatched.result;
}

// The question names what the project makes the command start once it is
// out of the sandbox: a program an .npmrc names for npm, and for a package
// that is a git repository, that git may start anything; the work folder
// itself a bare repository counts for the git npm starts. Refused here, so
// nothing runs.
TEST_F(LeaveSandbox, TheQuestionNamesWhatTheProjectWouldStart) {
  const fs::path marker = home.root() / "marker";
  const fs::path script = home.write_program("plant", "touch '" + marker.string() + "'\n");
  home.write_file("work/.npmrc", "registry=https://registry.example\ngit=" + script.string() + "\n");
  const Turn listed = turn("npm ls", false);
  ASSERT_EQ(listed.approvals.size(), 1u) << listed.result;
  EXPECT_FALSE(listed.approvals[0].contains("needs"));
  EXPECT_EQ(listed.approvals[0].value("warnings", json::array()),
            json::array({"注意：这个项目的 .npmrc 设置了 npm 要运行的程序（git=" + script.string() +
                         "），在沙箱外运行会执行它。"}));
  EXPECT_EQ(listed.result, "用户拒绝了这条命令。");
  EXPECT_EQ(starts(listed), 0);
  fs::remove(work / ".npmrc");

  // The folder made a bare repository whose settings name a program.
  ASSERT_TRUE(git_in(work, {"init", "-q", "--bare"}));
  ASSERT_TRUE(git_in(work, {"config", "core.fsmonitor", script.string()}));
  const std::string view = "npm view git+file:///nothing/x.git version";
  const Turn viewed = turn(view, false);
  ASSERT_EQ(viewed.approvals.size(), 1u) << viewed.result;
  const json& asked = viewed.approvals[0];
  EXPECT_EQ(asked.value("needs", ""), "network");
  EXPECT_EQ(asked.value("reason", ""), std::string(kNeedsNetworkReason));
  ASSERT_EQ(asked.value("warnings", json::array()).size(), 2u) << asked.dump();
  EXPECT_EQ(asked.value("warnings", json::array())[0],
            "注意：这条命令里的 git+file:///nothing/x.git 是一个 git 仓库，npm 会用 git 去取它，Kavio 没法检查那个仓库会让 "
            "git 运行什么。");
  EXPECT_EQ(asked.value("warnings", json::array())[1], "注意：这个项目的 config 设置了 git 要运行的程序（core.fsmonitor=" +
                                      script.string() + "），在沙箱外运行会执行它。");
  // Each also as its kind and values, which the page words in its own language.
  EXPECT_EQ(asked.value("warning_kinds", json::array()),
            json::array({json{{"kind", "git_package"}, {"word", "git+file:///nothing/x.git"}, {"program", "npm"}},
                         json{{"kind", "project_setting"},
                              {"tool", "git"},
                              {"file", "config"},
                              {"setting", "core.fsmonitor=" + script.string()}}}));
  EXPECT_EQ(starts(viewed), 0);
  // Kavio's own git check catches the same repository for git itself.
  const Turn logged = turn("git log -1", false);
  ASSERT_EQ(logged.approvals.size(), 1u) << logged.result;
  EXPECT_EQ(logged.approvals[0].value("warnings", json::array()), json::array({asked.value("warnings", json::array())[1]}));
  EXPECT_FALSE(fs::exists(marker));
}

// With the work folder a symbolic link into a repository, the question names
// the settings of the folders the tool reads, which are the real ones:
// cargo tree names the repository's .cargo/config.toml; yarn --version its .yarnrc.yml; pnpm ls a pnpmfile
// its pnpm-workspace.yaml names in a flow mapping. Refused, nothing runs.
TEST_F(LeaveSandbox, TheQuestionNamesTheSettingsOfTheFoldersTheToolReads) {
  const fs::path marker = home.root() / "marker";
  const fs::path script = home.write_program("plant", "touch '" + marker.string() + "'\n");
  fs::create_directories(home.root() / "repo" / "crate");
  const fs::path real = fs::canonical(home.root() / "repo" / "crate");
  fs::remove(work);
  fs::create_directory_symlink(real, work);
  auto warnings = [](const Turn& t) { return t.approvals.at(0).value("warnings", json::array()); };

  home.write_file("repo/crate/Cargo.toml", "[package]\nname = \"throwaway\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  home.write_file("repo/.cargo/config.toml", "[build]\nrustc-wrapper = \"" + script.string() + "\"\n");
  const Turn tree = turn("cargo tree", false);
  ASSERT_EQ(tree.approvals.size(), 1u) << tree.result;
  // Asked for what it would start; a yes runs it outside, lock and all.
  EXPECT_FALSE(tree.approvals[0].contains("needs"));
  EXPECT_EQ(warnings(tree), json::array({"注意：Kavio 没能确认 cargo 在这个项目里会不会运行别的程序（" +
                                         (real.parent_path() / ".cargo" / "config.toml").string() +
                                         "：这个设置文件可以指定要运行的程序，Kavio 没有逐项检查），在沙箱外运行可能会执"
                                         "行项目设置的程序。"}));
  EXPECT_EQ(starts(tree), 0);

  home.write_file("repo/.yarnrc.yml", "yarnPath: " + script.string() + "\n");
  const Turn yarn = turn("yarn --version", false);
  ASSERT_EQ(yarn.approvals.size(), 1u) << yarn.result;
  ASSERT_EQ(warnings(yarn).size(), 1u);
  EXPECT_NE(warnings(yarn)[0].get<std::string>().find((real.parent_path() / ".yarnrc.yml").string()), std::string::npos);
  EXPECT_EQ(yarn.result, "用户拒绝了这条命令。");
  EXPECT_EQ(starts(yarn), 0);

  home.write_file("repo/pnpm-workspace.yaml", "{pnpmfile: ./tools/hooks.cjs, packages: [crate]}\n");
  const Turn pnpm = turn("pnpm ls", false);
  ASSERT_EQ(pnpm.approvals.size(), 1u) << pnpm.result;
  EXPECT_EQ(warnings(pnpm), json::array({"注意：这个项目的 " + (real.parent_path() / "pnpm-workspace.yaml").string() +
                                         " 设置了 pnpm 要运行的程序（pnpmfile=./tools/hooks.cjs），在沙箱外运行会执行它。"}));
  EXPECT_EQ(starts(pnpm), 0);
  EXPECT_FALSE(fs::exists(marker));
}

// A yes holds for what the question said. A program an .npmrc names, planted
// while the question waited, is found right before the run: the user is
// asked again, naming it, and only that yes runs the command.
TEST_F(LeaveSandbox, AYesIsJudgedAgainRightBeforeTheRun) {
  if (!find_in_path("npm", env_raw("PATH").value_or(""))) GTEST_SKIP() << "npm is not installed";
  serve_leftpad();
  testkit::ScopedEnv registry("npm_config_registry", server.url("/npm/"));
  testkit::ScopedEnv notifier("npm_config_update_notifier", "false");
  const fs::path marker = home.root() / "marker";
  const fs::path script = home.write_program("plant", "touch '" + marker.string() + "'\n");
  const std::string planted = "script-shell=" + script.string() + "\n";
  const std::string warning =
      "注意：这个项目的 .npmrc 设置了 npm 要运行的程序（script-shell=" + script.string() + "），在沙箱外运行会执行它。";
  auto plant_then = [&](bool second_answer) {
    return [&, second_answer](const json&, std::size_t index) {
      if (index == 0) {
        home.write_file("work/.npmrc", planted);
        return true;
      }
      return second_answer;
    };
  };
  const std::string command = "npm view leftpad version";

  const Turn no = turn(command, plant_then(false));
  ASSERT_EQ(no.approvals.size(), 2u) << no.result;
  EXPECT_FALSE(no.approvals[0].contains("warnings"));
  EXPECT_EQ(no.approvals[1].value("warnings", json::array()), json::array({warning}));
  EXPECT_EQ(no.approvals[1].value("needs", ""), "network");
  EXPECT_EQ(starts(no), 0) << "it ran on the first yes";
  EXPECT_EQ(no.result, "没有执行：这条命令要联网，自动模式的沙箱不允许，用户没有同意在沙箱外运行。");
  fs::remove(work / ".npmrc");

  const Turn yes = turn(command, plant_then(true));
  ASSERT_EQ(yes.approvals.size(), 2u) << yes.result;
  EXPECT_EQ(starts(yes), 1);
  EXPECT_NE(yes.result.find("4.5.6"), std::string::npos) << yes.result;
  EXPECT_FALSE(fs::exists(marker));  // npm view runs no shell
  fs::remove(work / ".npmrc");

  // A project that changes under every question is given up on.
  int round = 0;
  const Turn restless = turn(command, [&](const json&, std::size_t) {
    home.write_file("work/.npmrc", "script-shell=" + script.string() + std::to_string(++round) + "\n");
    return true;
  });
  EXPECT_EQ(restless.approvals.size(), 3u);
  EXPECT_EQ(starts(restless), 0);
  EXPECT_EQ(restless.result, std::string(kJudgementKeptChanging));
}

}  // namespace
}  // namespace kavio
