#pragma once
// The page bridge: the one script the desktop layer puts into the application's
// own pages, and the host side of its wire format. The page sees
//
//   window.__KAVIO__.invoke(name, args)   -> Promise (value, or the error as rejection)
//   window.__KAVIO__.listen(event, fn)    -> Promise<unlisten>; fn({event, id, payload})
//   window.__KAVIO__.emit(event, payload) -> broadcast to every window
//   new window.__KAVIO__.Channel(fn)      -> pass as an argument; fn gets each message:
//                                            JSON values, or Uint8Array chunks where an
//                                            empty chunk ends the stream
//   window.__KAVIO__.convertFileSrc(path) -> the asset-protocol address of a file
//
// Everything about that contract lives here and in the script below; the real
// layer and the fake both speak it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop.hpp"

namespace kavio {

struct DragDropEvent;

// The script injected at document start into the top frame of bridge windows.
// `token` is a per-process secret that every message must carry, so a page that
// did not get the script (an outside site, a foreign frame) cannot forge calls.
std::string page_bridge_script(std::string_view token);

// A random token for page_bridge_script.
std::string new_bridge_token();

// A message as the bridge posts it: {"token","cmd","args": JSON text} or
// {"token","cmd","bytes": base64}.
struct BridgeMessage {
  std::string token;
  std::string cmd;
  std::shared_ptr<const json> args;  // null with a byte payload
  std::optional<std::string> bytes;
};
// Why a message was not taken. Only a page that showed the token learns what
// was wrong with it; any other gets the one forbidden answer.
struct BridgeRefusal {
  bool authentic = false;
  std::string reason;
};
// A message is refused unless it carries `token`; its arguments are read
// only after that check.
std::expected<BridgeMessage, BridgeRefusal> parse_bridge_message(std::string_view text, std::string_view token);
// What the bridge would post for these arguments (used by the fake and tests).
std::string encode_bridge_message(std::string_view token, std::string_view cmd, const json& args);
std::string encode_bridge_bytes_message(std::string_view token, std::string_view cmd,
                                        std::string_view bytes);

// The reply text the bridge turns into a resolved or rejected promise.
std::string bridge_reply_text(bool ok, const ordered_json& value);

// Scripts the host runs in a bridge page.
std::string bridge_event_script(std::string_view name, const json& payload);
std::string bridge_channel_script(std::uint64_t id, const ChannelMessage& message);

// The window-scoped event through which the page of the window files are
// dragged over learns of the drag (payloads in desktop_drag.hpp), and its script.
inline constexpr std::string_view kDragDropEvent = "kavio://drag-drop";
std::string bridge_drag_drop_script(const DragDropEvent& event);

// "__CHANNEL__:<n>", as a Channel argument serialises, gives n.
std::optional<std::uint64_t> parse_channel_ref(const json& value);

// JSON text that never fails: invalid UTF-8 becomes U+FFFD.
std::string bridge_json_text(const json& value);
std::string bridge_json_text(const ordered_json& value);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// The forgiving reading of pasted and generated pictures: white space and "="
// skipped anywhere, leftover bits dropped; with `url_safe` "-" and "_" stand
// for "+" and "/". Nothing when a byte lies outside the alphabet.
std::optional<std::string> base64_decode_lenient(std::string_view text, bool url_safe = false);

// The rejection a page gets when it has no right to the commands.
inline constexpr std::string_view kBridgeForbiddenText = "forbidden: 这个页面不能调用宿主命令";

}  // namespace kavio
