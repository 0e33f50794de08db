#include "lib/pause_point.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {

void pause_point(std::string_view step) {
  auto test_home = env_var("KAVIO_TEST_HOME");
  if (!test_home || test_home->empty()) return;
  auto wanted = env_var("KAVIO_TEST_PAUSE_AT");
  if (!wanted || *wanted != step) return;
  (void)write_file_atomic(std::filesystem::path(*test_home) / fmt::format("paused-at-{}", step),
                          std::to_string(::getpid()));
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

}  // namespace kavio
