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
//
// A run can split a binary into parts, each a process of its own (the
// entries of a parallel run): KAVIO_TEST_PART=i/n runs the i-th of n parts.
// Which test falls in which part is drawn from KAVIO_TEST_SEED, the run's
// seed, which is also the shuffle's: the parts of one run together hold every
// test once, and each run puts other tests side by side in one process, so
// that a test leaning on another's leftovers meets it sooner or later. The
// line printed at the start (the seed, the part and the command line as
// given) runs the same part in the same order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "lib/child_env.hpp"
#include "lib/set_aside.hpp"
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

std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// FNV-1a alone cannot pick a part: it multiplies by an odd number, so its low
// bits are made of the low bits of the bytes alone, and a seed only relabels
// the halves of a split in two (four, six). Each bit of the mixed value
// depends on every bit of the hash, so each seed draws a split of its own.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The run's seed (1..99999, GoogleTest's range), or 0 when none was given.
int run_seed() {
  const char* text = std::getenv("KAVIO_TEST_SEED");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long seed = std::strtol(text, &end, 10);
  if (*end != '\0' || seed < 1 || seed > 99999) {
    std::fprintf(stderr, "test kit: KAVIO_TEST_SEED must be a number from 1 to 99999, not \"%s\"\n", text);
    std::exit(2);
  }
  return static_cast<int>(seed);
}

// Narrows the filter to this process's part; false when the part is malformed.
bool select_part(int seed) {
  const char* text = std::getenv("KAVIO_TEST_PART");
  if (text == nullptr || *text == '\0') return true;
  int index = 0;
  int count = 0;
  char tail = 0;
  if (std::sscanf(text, "%d/%d%c", &index, &count, &tail) != 2 || count < 1 || index < 1 || index > count) {
    std::fprintf(stderr, "test kit: KAVIO_TEST_PART must be i/n with 1 <= i <= n, not \"%s\"\n", text);
    return false;
  }
  const std::string filter = GTEST_FLAG_GET(filter);
  const auto dash = filter.find('-');
  const std::string positive = filter.substr(0, dash);
  if (!positive.empty() && positive != "*") {
    std::fprintf(stderr, "test kit: KAVIO_TEST_PART takes no positive --gtest_filter (\"%s\")\n", filter.c_str());
    return false;
  }
  const std::string salt = std::to_string(seed) + "/";
  std::string chosen;
  auto* unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto* suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const std::string name = std::string(suite->name()) + "." + suite->GetTestInfo(t)->name();
      if (mix(fnv1a(name, fnv1a(salt))) % static_cast<std::uint64_t>(count) != static_cast<std::uint64_t>(index - 1)) {
        continue;
      }
      chosen += (chosen.empty() ? "" : ":") + name;
    }
  }
  // A part that drew no test runs none.
  if (chosen.empty()) chosen = "NoTestDrawnForThisPart.none";
  GTEST_FLAG_SET(filter, dash == std::string::npos ? chosen : chosen + filter.substr(dash));
  return true;
}

// The words of a command line as a shell reads them back: plain words as
// they are, any other quoted.
std::string shell_words(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-./=:,+@%") == std::string::npos;
    line += (i > 0 ? " " : "") + (plain ? word : kavio::shell_quote(word));
  }
  return line;
}

// What the process keeps for whoever comes next is an earlier test's, not the
// next test's: a notice of a store set aside outside any command waits for
// the next command, which would tell it to the next test's page.
class EachTestStartsAfresh : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { (void)kavio::take_set_aside_notices(); }
};

}  // namespace

int main(int argc, char** argv) {
  // The command line as given, for the line that runs the same part again: a
  // filter that leaves suites out (the window tests) changes which tests run.
  const std::string command_line = shell_words(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  const int seed = run_seed();
  if (seed != 0 && GTEST_FLAG_GET(random_seed) == 0) GTEST_FLAG_SET(random_seed, seed);
  if (!select_part(seed)) return 2;
  if (const char* part = std::getenv("KAVIO_TEST_PART"); part != nullptr && *part != '\0') {
    const std::string drawn = part;
    // Without a run's seed the parts are always drawn alike, and the order is
    // GoogleTest's own draw, printed as its seed.
    std::fprintf(stderr, "test kit: the same tests in the same order: KAVIO_TEST_SEED=%s KAVIO_TEST_PART=%s %s%s\n",
                 seed != 0 ? std::to_string(seed).c_str() : "", drawn.c_str(), command_line.c_str(),
                 seed == 0 && GTEST_FLAG_GET(shuffle) ? " (with --gtest_random_seed=<seed> if none was given)" : "");
  }
  // The draw is this process's: a test that runs this binary again as a child
  // (a death test, one case in a process of its own) runs what it names.
  ::unsetenv("KAVIO_TEST_PART");
  ::unsetenv("KAVIO_TEST_SEED");
  ::testing::UnitTest::GetInstance()->listeners().Append(new EachTestStartsAfresh);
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
