#pragma once
// Tests stop long work at a named step to kill the process there (an install
// between its renames, a restore between its swaps). Only with
// KAVIO_TEST_HOME set and KAVIO_TEST_PAUSE_AT naming the step: the work leaves
// the file <test home>/paused-at-<step> and waits to be killed (at most ten
// minutes, then it goes on). Without both variables nothing happens.
#include <string_view>

namespace kavio {

void pause_point(std::string_view step);

}  // namespace kavio
