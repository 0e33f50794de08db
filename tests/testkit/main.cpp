// The main of every test binary: GoogleTest and GoogleMock with the binary's
// own temporary home around all of its tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/temp_home.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kavio::testkit::ProcessHome);
  return RUN_ALL_TESTS();
}
