#pragma once
// The terminal self-tests of the command line: --term-test runs one command in
// a bare pseudo-terminal prepared like a session's shell and prints what came
// out; --term-session-test drives real sessions the way the page does.
#include <mutex>
#include <string>
#include <vector>

#include "platform/pty.hpp"

namespace kavio {

// Appends everything read from a terminal's master to `buffer` (under
// `mutex`) in 4 KiB chunks until the end of data, a read error, or `stop`
// while nothing is waiting to be read.
void pty_reader_loop(int master_fd, std::string& buffer, std::mutex& mutex, const WakeEvent* stop = nullptr);

struct TermSelftestResult {
  bool failed = false;
  std::string report;  // one JSON line, or the error that stopped the test
};
TermSelftestResult term_selftest();

// The switches' bodies: `args` is the whole command line; the exit status is returned.
int run_term_test(const std::vector<std::string>& args);
int run_term_session_test(const std::vector<std::string>& args);

}  // namespace kavio
