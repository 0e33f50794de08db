#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "platform/atomic_file.hpp"
#include "platform/process_tree.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class Process : public testkit::HomeTest {};

TEST_F(Process, ArgumentsPassUnchangedWithoutAShell) {
  auto r = run_captured(Command("printf", {"%s|", "a b", "$HOME", "'q'", ""}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b|$HOME|'q'||");
  EXPECT_EQ(r->exit_code, 0);
}

TEST_F(Process, StdinDataCwdAndEnvironment) {
  Command cmd("sh", {"-c", "cat; pwd; echo \"$ONLY_CHILD\"; echo \"${DROPPED-unset}\""});
  cmd.cwd(home.root()).set_env("ONLY_CHILD", "yes").remove_env("HOME");
  std::string big(1 << 20, 'x');  // larger than a pipe buffer: no deadlock
  auto r = run_captured(cmd, std::nullopt, big);
  ASSERT_TRUE(r) << r.error();
  auto real_root = std::filesystem::canonical(home.root()).string();
  EXPECT_EQ(r->out, big + real_root + "\nyes\nunset\n");
}

TEST_F(Process, TimeoutKillsTheWholeGroup) {
  const auto number = home.root() / "grandchild.pid";
  const auto marker = home.root() / "grandchild-ran";
  // The grandchild notes its number, then would leave its mark much later;
  // its parent says "ready" once that number is there. A machine too busy to
  // get that far in the time given gets a longer time, and the test starts
  // over.
  Command cmd("sh", {"-c",
                     "sh -c 'echo $$ > \"$0\"; sleep 30; touch \"$1\"' \"$1\" \"$2\" & "
                     "while [ ! -s \"$1\" ]; do sleep 0.01; done; echo ready; sleep 60",
                     "sh", number.string(), marker.string()});
  cmd.group(ProcessGroup::Own);
  std::expected<Captured, std::string> r = std::unexpected(std::string("not run"));
  for (auto limit = std::chrono::seconds(2); limit <= std::chrono::seconds(16); limit *= 2) {
    std::filesystem::remove(number);
    const auto start = std::chrono::steady_clock::now();
    r = run_captured(cmd, limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(8));
    if (r->out == "ready\n") break;
  }
  ASSERT_EQ(r->out, "ready\n") << "the time ran out before the grandchild ran, every time";
  const pid_t grandchild = std::stoi(testkit::slurp(number));
  // Its end: with its group, long before it would leave its mark.
  EXPECT_TRUE(testkit::wait_until([&] { return !process_running(grandchild); })) << "the grandchild outlived its group";
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the grandchild outlived its group";
}

TEST_F(Process, ChildLifecycle) {
  auto child = spawn(Command("sleep", {"30"}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  EXPECT_TRUE(child->kill(SIGTERM));
  EXPECT_EQ(child->wait(), -1);
  EXPECT_EQ(child->try_wait(), -1);

  auto exits = spawn(Command("sh", {"-c", "exit 7"}));
  ASSERT_TRUE(exits);
  EXPECT_EQ(exits->wait(), 7);
}

TEST_F(Process, WaitForEndsWithTheChildOrAtTheLimit) {
  // A child that ends by itself is seen at its end, not at the limit.
  auto quick = spawn(Command("sh", {"-c", "sleep 0.2; exit 3"}));
  ASSERT_TRUE(quick);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(quick->wait_for(std::chrono::seconds(20)), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(quick->wait_for(std::chrono::seconds(1)), 3);  // already reaped: the same code at once

  // One still running at the limit is left running.
  auto slow = spawn(Command("sleep", {"30"}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  ASSERT_TRUE(slow);
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_EQ(slow->wait_for(std::chrono::milliseconds(150)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - waited, std::chrono::milliseconds(150));
  EXPECT_EQ(slow->try_wait(), std::nullopt);
  EXPECT_TRUE(slow->kill(SIGKILL));
  EXPECT_EQ(slow->wait_for(std::chrono::seconds(20)), -1);
}

TEST_F(Process, DetachedChildrenAreReaped) {
  auto pid = spawn_detached(Command("true"));
  ASSERT_TRUE(pid);
  // The reaper collects it: soon no such child is left to wait for.
  EXPECT_TRUE(testkit::wait_until([&] { return ::kill(*pid, 0) != 0; })) << "zombie left behind";
}

TEST_F(Process, NoDescriptorLeaksIntoChildren) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  auto r = run_captured(Command("sh", {"-c", "ls /proc/$$/fd"}));
  ::close(leaky);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST_F(Process, SigpipeIsDefaultAgainInChildren) {
  // We ignore SIGPIPE ourselves; a child like "yes | head" must still end.
  auto r = run_captured(Command("sh", {"-c", "yes | head -c 5"}), std::chrono::seconds(20));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "y\ny\ny");
}

TEST_F(Process, LookupUsesTheChildPath) {
  home.write_program("only-in-child-path", "echo hi");
  Command cmd("only-in-child-path");
  EXPECT_FALSE(spawn(cmd)) << "found without the child PATH";
  cmd.set_env("PATH", home.bin_dir().string());
  auto r = run_captured(cmd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hi\n");
}

TEST_F(Process, AtomicWriteKeepsModeAndContent) {
  auto p = home.root() / "f.json";
  ASSERT_TRUE(write_file_atomic(p, "one"));
  EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(p, "two"));
  EXPECT_EQ(read_file(p).value(), "two");
  EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  ASSERT_TRUE(write_file_atomic_with_mode(p, "key", 0600));
  EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
  EXPECT_FALSE(write_file_atomic(home.root() / "no" / "dir" / "f", "x"));
  // No temporary sibling is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home.root())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace kavio
