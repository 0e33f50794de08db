#pragma once
// Killing a real process at a named step of its work (lib/pause_point.hpp):
// the moment a test wants to prove survivable is reached every time, not
// raced for.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace kavio::testkit {

// Starts `cmd` with KAVIO_TEST_HOME set to `test_home` and KAVIO_TEST_PAUSE_AT
// to `step`, waits until its work stops there, and kills it with SIGKILL. An
// error when it ended, or did not get there in time, before.
std::expected<void, std::string> kill_at_pause_point(Command cmd, const std::filesystem::path& test_home,
                                                     const std::string& step);

}  // namespace kavio::testkit
