#pragma once
// The process's wall clock: time since the Unix epoch as every part of the
// system reads it (journal entries, backup names, crash records, log stamps).
// Tests move it in this one place, for the whole process, instead of each
// subsystem keeping a settable clock of its own.
//
// Never below 0: a clock before 1970 (the system's or a test's) reads as the
// epoch. Not monotonic: the system clock may jump, so measure durations with
// std::chrono::steady_clock instead.
#include <cstdint>
#include <functional>

namespace kavio {

// Milliseconds since the epoch.
std::int64_t wall_clock_ms();
// Whole seconds since the epoch (wall_clock_ms() / 1000).
std::int64_t wall_clock_secs();

// An id made from the clock for a new record of a store: the first millisecond
// stamp, from the current time on but never at or below `newest` (the store's
// newest id, so ids keep growing), that `taken` does not claim (an id in use, a
// file already named by it). Called while the store's lock is held, two records
// made in the same millisecond, in one process or in several, get two ids.
std::int64_t fresh_stamp_id(std::int64_t newest, const std::function<bool(std::int64_t)>& taken);

// What a test puts in place of the system clock: epoch milliseconds.
using WallClock = std::function<std::int64_t()>;
// Replaces the clock for every thread; an empty function brings the system clock
// back. Returns the replacement that was in place before (empty when none).
WallClock set_wall_clock(WallClock now_ms);

}  // namespace kavio
