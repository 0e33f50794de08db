#include "agent/turn_events.hpp"

#include <nlohmann/json.hpp>

namespace kavio {

void send_turn_event(const Channel& channel, const TurnEvent& event) {
  try {
    channel.send(event);
  } catch (...) {
    // The page went away; the turn keeps running.
  }
}

TurnEvent done_timeout_event(std::int64_t stall_secs) {
  return {{"kind", "done"}, {"status", "timeout"}, {"stall_secs", stall_secs}};
}

TurnEvent done_interrupted_event() { return {{"kind", "done"}, {"status", "interrupted"}}; }

TurnEvent done_ok_event() { return {{"kind", "done"}, {"status", "ok"}}; }

TurnEvent done_error_event(std::optional<int> code, std::string_view message) {
  TurnEvent e{{"kind", "done"}, {"status", "error"}, {"message", std::string(message)}};
  e["code"] = code ? TurnEvent(*code) : TurnEvent(nullptr);
  return e;
}

}  // namespace kavio
