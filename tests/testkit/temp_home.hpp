#pragma once
// Every test runs in a home of its own: a fresh temporary folder that
// KAVIO_TEST_HOME, HOME and the XDG folders point at (USERPROFILE is
// cleared), removed again when the test ends. Nothing a test does reaches the
// real home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kavio::testkit {

class LoopbackServer;

// HOME (with KAVIO_TEST_HOME when asked) and the XDG folders pointed at
// `root` for the length of a scope, USERPROFILE cleared; put back afterwards.
class ScopedHomeEnv {
 public:
  ScopedHomeEnv(const std::filesystem::path& root, bool kavio_test_home);
  ~ScopedHomeEnv();
  ScopedHomeEnv(const ScopedHomeEnv&) = delete;
  ScopedHomeEnv& operator=(const ScopedHomeEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // ~/.local/bin of this home: first on every child's PATH.
  std::filesystem::path bin_dir() const;

  // Writes an executable "#!/bin/sh" script named `name` into bin_dir().
  std::filesystem::path write_program(const std::string& name, const std::string& body) const;
  // Writes a file under the home (folders created); returns its path.
  std::filesystem::path write_file(const std::filesystem::path& relative,
                                   const std::string& content) const;

  // Sends every https:// address that children pass to curl to the loopback
  // server instead: https://HOST/PATH becomes http://127.0.0.1:PORT/HOST/PATH.
  void route_https_to(const LoopbackServer& server) const;

 private:
  std::filesystem::path root_;
  ScopedHomeEnv env_;
};

// The home of a whole test binary, set by the test kit's main before the first
// test and removed after the last: a test that does not ask for a home of its
// own (no HomeTest) still writes nothing into the account's home, and neither
// do the programs it starts. KAVIO_TEST_HOME stays unset here, as such a test
// expects. The account's home is never put back: the process is ending.
class ProcessHome : public ::testing::Environment {
 public:
  ProcessHome();
  ~ProcessHome() override;
  void SetUp() override;
  void TearDown() override;

 private:
  std::filesystem::path root_;
};

// Base fixture: `home` is ready before the test body runs.
class HomeTest : public ::testing::Test {
 protected:
  TempHome home;
};

// The whole content of a file ("" when missing).
std::string slurp(const std::filesystem::path& path);

// A file's permission bits (0 when it does not exist).
unsigned file_mode(const std::filesystem::path& path);

// Polls `condition` (every 2 to 25 ms) until it holds or `limit` passes;
// whether it held. Every wait in a test has such a limit, and a wait for a
// thing that is to happen gives a sanitizer build on two busy cores its time:
// the limit costs only a failing test. A wait for something to end (no
// process, no record, an empty list) holds at once for a thing that has not
// begun yet: the test first sees the thing there (its number, its record, a
// list that holds it), or waits on the end's own sign.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace kavio::testkit
