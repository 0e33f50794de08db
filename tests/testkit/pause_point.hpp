#pragma once
// Real processes stopped at named steps of their work (lib/pause_point.hpp):
// the moment a test wants to prove survivable, or a race it wants to win, is
// reached every time, not raced for.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace kavio::testkit {

// Starts `cmd` with KAVIO_TEST_HOME set to `test_home` and KAVIO_TEST_PAUSE_AT
// to `step`, waits until its work stops there, and kills it with SIGKILL. An
// error when it ended, or did not get there in time, before.
std::expected<void, std::string> kill_at_pause_point(Command cmd, const std::filesystem::path& test_home,
                                                     const std::string& step);

// A process whose work stops at each of `steps` until the test lets it go on
// there: in between, the test changes what the work is about to meet. Its
// standard output and error are collected while it runs. Killed, if it still
// runs, when this goes.
class PausingChild {
 public:
  PausingChild(Command cmd, const std::filesystem::path& test_home, const std::vector<std::string>& steps);
  ~PausingChild();
  PausingChild(const PausingChild&) = delete;
  PausingChild& operator=(const PausingChild&) = delete;

  // Waits until the work stops at `step`; an error when the process ended,
  // or did not get there in time, before (or could not be started).
  std::expected<void, std::string> wait_at(const std::string& step,
                                           std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Lets the work go on from `step`.
  void go_on(const std::string& step);
  // Waits for the end (killing the process after `limit`): its exit code and
  // what it wrote.
  Captured finish(std::chrono::milliseconds limit = std::chrono::seconds(300));

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavio::testkit
