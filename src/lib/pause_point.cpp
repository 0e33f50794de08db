/*
 * Holds the process at a named step by writing a marker file and polling until it is gone. The
 * variables are checked before anything is written.
 */
#include "lib/pause_point.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {

namespace {

bool names_step(std::string_view wanted, std::string_view step) {
  while (!wanted.empty()) {
    // Without a comma, substr takes the whole rest. Names must match exactly: "a, b" holds "a" and
    // " b", not "b".
    const auto comma = wanted.find(',');
    if (wanted.substr(0, comma) == step) return true;
    if (comma == std::string_view::npos) break;
    wanted.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool pause_points_armed() { return std::getenv("KAVIO_TEST_PAUSE_AT") != nullptr; }

void pause_point(std::string_view step) {
  if (!pause_points_armed()) return;
  auto test_home = env_var("KAVIO_TEST_HOME");
  if (!test_home || test_home->empty()) return;
  auto wanted = env_var("KAVIO_TEST_PAUSE_AT");
  if (!wanted || !names_step(*wanted, step)) return;
  const std::filesystem::path marker = std::filesystem::path(*test_home) / fmt::format("paused-at-{}", step);
  (void)write_file_atomic(marker, std::to_string(::getpid()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::error_code ec;
  // If the marker could not be written, the loop ends at once instead of waiting out the ten
  // minutes.
  while (std::chrono::steady_clock::now() < until && std::filesystem::exists(marker, ec)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kavio
