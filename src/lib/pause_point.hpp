#pragma once
// Tests stop long work at a named step to kill the process there (an install
// between its renames, a restore between its swaps), or to change what the
// work is about to read and then let it go on (a file rewritten between a
// snapshot's opening it and its reading). Only with KAVIO_TEST_HOME set and
// KAVIO_TEST_PAUSE_AT naming the step (several steps separated by ","): the
// work leaves the file <test home>/paused-at-<step> and waits until the test
// takes that file away or kills it (at most ten minutes, then it goes on).
// Without both variables nothing happens.
#include <string_view>

namespace kavio {

void pause_point(std::string_view step);

// Whether any step may pause, so that work which names a step per file builds
// the name only then.
bool pause_points_armed();

}  // namespace kavio
