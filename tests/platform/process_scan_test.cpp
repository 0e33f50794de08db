// Processes found by their command line and named by their stamp: a stamp
// whose start time is not the process's own reaches nothing.
#include <signal.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/fd.hpp"
#include "platform/port_listeners.hpp"
#include "platform/process.hpp"
#include "platform/proc_stat.hpp"
#include "platform/process_scan.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using ProcessScan = testkit::HomeTest;

TEST_F(ProcessScan, FindsByArgumentReadsTheEnvironmentAndSignalsOnlyTheStampedProcess) {
  // An argument no other process of the machine has: a file in this test's home.
  const std::string marker = home.write_file("sleeper-marker", "").string();
  Command c("tail", {"-f", marker});
  c.set_env("SCAN_TEST_VALUE", "forty-two").stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto child = spawn(c);
  ASSERT_TRUE(child) << child.error();

  std::vector<ProcessStamp> found;
  ASSERT_TRUE(testkit::wait_until([&] {
    found = user_processes_with_argument(marker);
    return !found.empty();
  }));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, child->pid());
  EXPECT_EQ(process_stamp(child->pid()), found[0]);
  EXPECT_TRUE(user_processes_with_argument(marker + "-no").empty());

  EXPECT_EQ(process_environment_value(found[0], "SCAN_TEST_VALUE"), "forty-two");
  EXPECT_EQ(process_environment_value(found[0], "SCAN_TEST"), std::nullopt);

  // The same number with another start time is another process: untouched.
  ProcessStamp other = found[0];
  other.start_time += 1;
  EXPECT_FALSE(stamped_process_running(other));
  EXPECT_FALSE(signal_stamped_process(other, SIGKILL));
  EXPECT_EQ(process_environment_value(other, "SCAN_TEST_VALUE"), std::nullopt);
  EXPECT_FALSE(child->try_wait().has_value());

  EXPECT_TRUE(kill_stamped_process(found[0], std::chrono::seconds(10)));
  EXPECT_FALSE(stamped_process_running(found[0]));
  EXPECT_EQ(child->wait(), -1);
  EXPECT_TRUE(user_processes_with_argument(marker).empty());
  EXPECT_FALSE(signal_stamped_process(found[0], SIGKILL)) << "ended and reaped";
  EXPECT_EQ(process_stamp(0), std::nullopt);
}

// A port counts as taken by a listener on 127.0.0.1 or on every address, also
// one whose queue is full; a socket only bound, or one on ::1 only, does not.
TEST(PortListeners, SeesListenersThatKeepTheLoopbackPortTaken) {
  struct Case {
    const char* name;
    int family;
    bool any_address;
    bool listen;
    bool taken;
  };
  const Case cases[] = {
      {"127.0.0.1, listening", AF_INET, false, true, true},
      {"0.0.0.0, listening", AF_INET, true, true, true},
      {"127.0.0.1, only bound", AF_INET, false, false, false},
      {"::, listening", AF_INET6, true, true, true},
      {"::1, listening", AF_INET6, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port on ::1 alone is free only in that family: a test beside this one
    // may listen on the same number over IPv4, which does count. So the number
    // is taken on 127.0.0.1 first (bound, not listening, which does not count)
    // and kept there while the case runs.
    UniqueFd ipv4_hold;
    in_port_t held_port = 0;
    if (c.family == AF_INET6 && !c.any_address) {
      ipv4_hold = UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
      ASSERT_TRUE(ipv4_hold);
      sockaddr_in hold{};
      hold.sin_family = AF_INET;
      hold.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t hold_size = sizeof hold;
      ASSERT_EQ(::bind(ipv4_hold.get(), reinterpret_cast<sockaddr*>(&hold), hold_size), 0);
      ASSERT_EQ(::getsockname(ipv4_hold.get(), reinterpret_cast<sockaddr*>(&hold), &hold_size), 0);
      held_port = hold.sin_port;
    }
    UniqueFd fd(::socket(c.family, SOCK_STREAM, 0));
    ASSERT_TRUE(fd);
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (c.family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(c.any_address ? INADDR_ANY : INADDR_LOOPBACK);
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = c.any_address ? in6addr_any : in6addr_loopback;
      a->sin6_port = held_port;
      size = sizeof *a;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), size) != 0) GTEST_SKIP() << "no " << c.name;
    ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &size), 0);
    const auto port = ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                                : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    if (c.listen) {
      ASSERT_EQ(::listen(fd.get(), 1), 0);
    }
    EXPECT_EQ(loopback_port_listened(port), c.taken);
    fd = UniqueFd();
    EXPECT_FALSE(loopback_port_listened(port));
  }
}

// The stat line of this process, and of the kernel's threads where this
// machine shows them (children of the kernel's thread starter, number 2).
TEST(ProcStat, ReadsThisProcessAndTellsKernelThreadsApart) {
  const auto fields_of = [](const std::string& dir) {
    const std::string line = testkit::slurp(dir + "/stat");
    ProcStatFields fields;
    EXPECT_TRUE(parse_proc_stat(line.data(), line.size(), fields)) << line;
    return fields;
  };
  const ProcStatFields self = fields_of("/proc/self");
  EXPECT_EQ(self.ppid, ::getppid());
  EXPECT_EQ(self.pgrp, ::getpgrp());
  EXPECT_EQ(self.session, ::getsid(0));
  EXPECT_FALSE(is_kernel_thread(self));

  // A command name with blanks and a closing bracket does not shift the fields.
  const std::string odd = "42 (a) b (c)) S 7 8 9 0 -1 2097216 1 2 3 4 5 6 7 8 20 0 1 0 12345 0 0";
  ProcStatFields fields;
  ASSERT_TRUE(parse_proc_stat(odd.data(), odd.size(), fields));
  EXPECT_EQ(fields.ppid, 7);
  EXPECT_EQ(fields.session, 9);
  EXPECT_EQ(fields.start_time, 12345u);
  EXPECT_TRUE(is_kernel_thread(fields));

  if (std::filesystem::exists("/proc/2/stat") && fields_of("/proc/2").ppid == 0) {
    EXPECT_TRUE(is_kernel_thread(fields_of("/proc/2")));
  }
}

}  // namespace
}  // namespace kavio
