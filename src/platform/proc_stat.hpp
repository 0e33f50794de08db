#pragma once
// The few fields of a /proc/<pid>/stat line that process handling needs. The
// parse allocates nothing and calls nothing, so a forked child may use it too.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kavio {

struct ProcStatFields {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  std::uint64_t flags = 0;  // the kernel's PF_* bits
  // When the process started, in clock ticks after boot: with the pid, it
  // names one process for as long as the machine runs.
  std::uint64_t start_time = 0;
};

// "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue
// starttime …": the command name may hold blanks and ")", so the fields are
// counted from the last ")".
inline bool parse_proc_stat(const char* text, std::size_t size, ProcStatFields& out) {
  std::size_t close = size;
  for (std::size_t i = size; i > 0; --i) {
    if (text[i - 1] == ')') {
      close = i - 1;
      break;
    }
  }
  if (close == size) return false;
  std::size_t i = close + 1;
  auto skip_blanks = [&] {
    while (i < size && text[i] == ' ') ++i;
  };
  auto number = [&](std::uint64_t& value) {
    skip_blanks();
    bool negative = i < size && text[i] == '-';
    if (negative) ++i;
    if (i >= size || text[i] < '0' || text[i] > '9') return false;
    value = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    if (negative) value = 0;
    return true;
  };
  skip_blanks();
  if (i >= size) return false;
  out.state = text[i++];
  std::uint64_t field = 0;
  // Fields 4 to 22 (ppid … starttime).
  for (int n = 4; n <= 22; ++n) {
    if (!number(field)) return false;
    if (n == 4) out.ppid = static_cast<pid_t>(field);
    if (n == 5) out.pgrp = static_cast<pid_t>(field);
    if (n == 6) out.session = static_cast<pid_t>(field);
    if (n == 9) out.flags = field;
    if (n == 22) out.start_time = field;
  }
  return true;
}

// A kernel thread: no memory of its own, so no environment or command line.
inline bool is_kernel_thread(const ProcStatFields& fields) {
  return (fields.flags & 0x00200000u) != 0;  // PF_KTHREAD
}

}  // namespace kavio
