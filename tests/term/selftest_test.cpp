// The terminal self-test switches of the real program.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

// Runs the program at KAVIO_MINI_BIN as a child process and judges it from outside, by its exit
// code, stdout and stderr. One switch answers with a JSON report, the other passes on what a shell
// command printed. Each test sets SHELL to /bin/bash for the child, so the result does not hang on
// the account's own shell.
class TermSelfTestSwitches : public testkit::HomeTest {};

TEST_F(TermSelfTestSwitches, SessionTestPasses) {
  Command cmd(KAVIO_MINI_BIN, {"--term-session-test"});
  cmd.set_env("SHELL", "/bin/bash");
  auto run = run_captured(cmd, 180s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  // The parse throws on anything but one JSON document, so a stray line on stdout fails the test
  // too.
  auto report = nlohmann::json::parse(run->out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["order_ok"], true);
  EXPECT_EQ(report["eof_sentinel"], true);
  EXPECT_EQ(report["fails"], nlohmann::json::array());
  EXPECT_TRUE(report["write_1mb_ms"].is_number_integer());
}

TEST_F(TermSelfTestSwitches, TermTestPrintsWhatTheCommandPrinted) {
  // The shell does the sum: OUT23 can come only from the command's output, since its text holds
  // OUT$((20+3)).
  Command cmd(KAVIO_MINI_BIN, {"--term-test", "echo OUT$((20+3)); echo $TERM"});
  cmd.set_env("SHELL", "/bin/bash");
  auto run = run_captured(cmd, 60s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_NE(run->err.find("pty: backend=(none) buildNumber=null\n"), std::string::npos);
  EXPECT_NE(run->out.find("OUT23"), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("xterm-256color"), std::string::npos) << run->out;
}

TEST_F(TermSelfTestSwitches, TermTestEndsACommandThatKeepsRunning) {
  Command cmd(KAVIO_MINI_BIN, {"--term-test", "echo STARTED$((1+1)); sleep 30"});
  cmd.set_env("SHELL", "/bin/bash");
  auto run = run_captured(cmd, 60s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_NE(run->out.find("STARTED2"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace kavio
