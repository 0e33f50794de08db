#pragma once
// The remote-assistance session slot. Nothing on this platform starts a
// session; the slot, its time limit and the stop still behave as they would
// with one, and tests place a session to see them.
#include <cstdint>
#include <string>

#include "platform/process.hpp"

namespace kavio {

struct AssistSession {
  std::string device_id;
  Child agent;
  std::uint64_t started_at = 0;  // whole seconds since the epoch
};

namespace detail {
void place_assist_session(AssistSession session);
}  // namespace detail

}  // namespace kavio
