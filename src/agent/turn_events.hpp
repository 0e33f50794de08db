#pragma once
// The events of one agent turn, as the page's `onEvent` channel receives them.
// A TurnEvent is one JSON object whose "kind" names it; keys are written in
// byte order (plain json). The closing `done` tells how the turn ended.
// Besides the translated events of the tools, a command-line turn may send
// `endpoint_unreachable` {"endpoint": "scheme://host[:port]", "waited_secs"}
// once, while the model has said nothing yet: the model service gave no
// answer at all within a few seconds. The turn goes on regardless.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop.hpp"

namespace kavio {

using TurnEvent = nlohmann::json;

// Sends one event as compact JSON on the turn's channel. A failed delivery
// (the page closed or reloaded) is ignored: the turn goes on to its end.
void send_turn_event(const Channel& channel, const TurnEvent& event);

// The closing `done` forms of a command-line turn.
TurnEvent done_timeout_event(std::int64_t stall_secs);
TurnEvent done_interrupted_event();
TurnEvent done_ok_event();
// "code" null when the child has none; "message" the collected standard error.
TurnEvent done_error_event(std::optional<int> code, std::string_view message);

}  // namespace kavio
