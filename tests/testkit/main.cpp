// The main of every test binary: GoogleTest and GoogleMock with the binary's
// own temporary home around all of its tests.
//
// A test that runs a whole start-up leaves its detached background threads
// (the built-in apps' install, the prefetches) running, as the program itself
// does; the program ends through _Exit, and so does a test binary: static
// objects destroyed under such a thread's feet would be read after being freed.
// In the sanitizer build the leak check runs first, with every thread's
// memory still reachable from where it is held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "testkit/temp_home.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kavio::testkit::ProcessHome);
  const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}
