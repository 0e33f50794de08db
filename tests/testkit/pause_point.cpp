/*
 * Runs children that stop at named steps, with marker files in the test home as the signal between
 * test and child. The environment tells the child where to stop; a marker's appearance means it
 * has arrived, and removing the marker lets it go on. One function kills the child at a single
 * step, while PausingChild keeps it alive and has one thread for each output pipe fill a string
 * that finish() hands out.
 */
#include "testkit/pause_point.hpp"

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "lib/try.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::testkit {

namespace fs = std::filesystem;

namespace {

fs::path marker_of(const fs::path& test_home, const std::string& step) { return test_home / ("paused-at-" + step); }

std::string joined(const std::vector<std::string>& steps) {
  std::string out;
  for (const auto& s : steps) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

}  // namespace

std::expected<void, std::string> kill_at_pause_point(Command cmd, const fs::path& test_home, const std::string& step) {
  const fs::path marker = marker_of(test_home, step);
  std::error_code ec;
  // A marker left by an earlier run in the same home would end the wait before this child got
  // anywhere.
  fs::remove(marker, ec);
  cmd.set_env("KAVIO_TEST_HOME", test_home.string());
  cmd.set_env("KAVIO_TEST_PAUSE_AT", step);
  cmd.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto child = spawn(cmd);
  KAVIO_TRY_CHECK(child);
  // An ended child also ends the wait, so an early crash does not cost the full 120 seconds.
  const bool paused =
      wait_until([&] { return fs::exists(marker) || child->try_wait().has_value(); }, std::chrono::seconds(120));
  // The wait also succeeds when the child merely ended; only the marker tells the two apart.
  const bool reached = fs::exists(marker);
  child->kill(SIGKILL);
  child->wait();
  if (!paused || !reached) return std::unexpected("the work never reached " + step);
  return {};
}

struct PausingChild::State {
  fs::path test_home;
  std::optional<Child> child;
  std::string start_error;
  std::string out, err;
  std::thread out_reader, err_reader;
  std::optional<int> exit_code;
};

namespace {

void drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    // An interrupted read is tried again; end of file or another error ends the loop.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    into.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

PausingChild::PausingChild(Command cmd, const fs::path& test_home, const std::vector<std::string>& steps)
    : state_(std::make_unique<State>()) {
  state_->test_home = test_home;
  for (const auto& step : steps) {
    std::error_code ec;
    fs::remove(marker_of(test_home, step), ec);
  }
  cmd.set_env("KAVIO_TEST_HOME", test_home.string());
  cmd.set_env("KAVIO_TEST_PAUSE_AT", joined(steps));
  cmd.stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
  auto child = spawn(cmd);
  if (!child) {
    state_->start_error = child.error();
    return;
  }
  state_->child.emplace(std::move(*child));
  State* s = state_.get();
  // Reading starts at once: a child that fills its pipe would block before it reached its step.
  s->out_reader = std::thread([s] { drain(s->child->stdout_fd(), s->out); });
  s->err_reader = std::thread([s] { drain(s->child->stderr_fd(), s->err); });
}

PausingChild::~PausingChild() {
  // The kill comes before the joins, because the readers return only when the pipes close.
  if (state_->child && !state_->exit_code) {
    state_->child->kill(SIGKILL);
    state_->exit_code = state_->child->wait();
  }
  if (state_->out_reader.joinable()) state_->out_reader.join();
  if (state_->err_reader.joinable()) state_->err_reader.join();
}

std::expected<void, std::string> PausingChild::wait_at(const std::string& step, std::chrono::milliseconds limit) {
  if (!state_->child) return std::unexpected("not started: " + state_->start_error);
  const fs::path marker = marker_of(state_->test_home, step);
  wait_until([&] { return fs::exists(marker) || state_->child->has_ended(); }, limit);
  if (fs::exists(marker)) return {};
  return std::unexpected("the work never reached " + step);
}

void PausingChild::go_on(const std::string& step) {
  std::error_code ec;
  fs::remove(marker_of(state_->test_home, step), ec);
}

Captured PausingChild::finish(std::chrono::milliseconds limit) {
  Captured out;
  if (!state_->child) {
    out.exit_code = -1;
    out.err = state_->start_error;
    return out;
  }
  // The kept exit code lets a second call, and the destructor, skip the wait.
  if (!state_->exit_code) {
    auto code = state_->child->wait_for(limit);
    if (!code) {
      out.timed_out = true;
      state_->child->kill(SIGKILL);
      code = state_->child->wait();
    }
    state_->exit_code = code;
  }
  // Joined before copying: only then are both strings complete and no longer written to.
  if (state_->out_reader.joinable()) state_->out_reader.join();
  if (state_->err_reader.joinable()) state_->err_reader.join();
  out.exit_code = *state_->exit_code;
  out.out = state_->out;
  out.err = state_->err;
  return out;
}

}  // namespace kavio::testkit
