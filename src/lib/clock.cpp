#include "lib/clock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/hook_cell.hpp"

namespace kavio {
namespace {

// Never destroyed: threads still log and journal while the process exits.
HookCell<WallClock>& clock_cell() {
  static auto* cell = new HookCell<WallClock>;
  return *cell;
}

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::int64_t wall_clock_ms() {
  WallClock clock = clock_cell().get();
  return std::max<std::int64_t>(clock ? clock() : system_ms(), 0);
}

std::int64_t wall_clock_secs() { return wall_clock_ms() / 1000; }

WallClock set_wall_clock(WallClock now_ms) { return clock_cell().exchange(std::move(now_ms)); }

std::int64_t fresh_stamp_id(std::int64_t newest, const std::function<bool(std::int64_t)>& taken) {
  std::int64_t id = wall_clock_ms();
  if (newest >= id && newest < INT64_MAX) id = newest + 1;
  while (taken && taken(id) && id < INT64_MAX) ++id;
  return id;
}

}  // namespace kavio
