// The main of every test binary: GoogleTest and GoogleMock with the binary's
// own temporary home around all of its tests.
//
// A test that runs a whole start-up leaves background threads (the built-in
// apps' install, the prefetches, the pools' idle threads, the reapers of
// children) running, as the program itself does. After the last test the
// binary asks them to end and joins them; the leak check then runs with the
// main thread alone, since a thread still running or ending could be taken
// for an older one with the same system id and what only it holds reported
// as leaked (platform/thread.hpp). The binary ends through _Exit, as the
// program does: static objects are not destroyed under the feet of a thread
// that did not end in time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/thread.hpp"
#include "testkit/processes.hpp"
#include "testkit/temp_home.hpp"

namespace {

// A home a shell or a parent test left in the environment is not this
// binary's: it is dropped before any initializer or test can read it, and
// every test that wants one gets a fresh home of its own.
__attribute__((constructor(101))) void drop_inherited_test_home() { ::unsetenv("KAVIO_TEST_HOME"); }

// Long enough for a reaper whose child was just ended, or a probe whose
// action runs out its own time limit, on a busy machine.
constexpr std::chrono::seconds kThreadsEndWithin{10};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  auto* home = new kavio::testkit::ProcessHome;
  ::testing::AddGlobalTestEnvironment(home);
  const int result = RUN_ALL_TESTS();
  const auto left = kavio::end_background_threads(kThreadsEndWithin);
  if (!left.empty()) {
    std::string names;
    for (const auto& name : left) names += (names.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "test kit: background threads still running at the end: %s\n", names.c_str());
  }
  // What an ending thread wrote into the binary's home goes too.
  home->TearDown();
  if (std::getenv("KAVIO_TEST_REPORT_THREADS")) {
    std::fprintf(stderr, "test kit: threads at the leak check: %zu\n", kavio::testkit::threads_of_this_process());
  }
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}
