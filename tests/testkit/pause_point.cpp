#include "testkit/pause_point.hpp"

#include <signal.h>

#include "lib/try.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::testkit {

std::expected<void, std::string> kill_at_pause_point(Command cmd, const std::filesystem::path& test_home,
                                                     const std::string& step) {
  const std::filesystem::path marker = test_home / ("paused-at-" + step);
  std::error_code ec;
  std::filesystem::remove(marker, ec);
  cmd.set_env("KAVIO_TEST_HOME", test_home.string());
  cmd.set_env("KAVIO_TEST_PAUSE_AT", step);
  cmd.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto child = spawn(cmd);
  KAVIO_TRY_CHECK(child);
  const bool paused = wait_until(
      [&] { return std::filesystem::exists(marker) || child->try_wait().has_value(); }, std::chrono::seconds(120));
  const bool reached = std::filesystem::exists(marker);
  child->kill(SIGKILL);
  child->wait();
  if (!paused || !reached) return std::unexpected("the work never reached " + step);
  return {};
}

}  // namespace kavio::testkit
