/*
 * Carries calls between a web page and the host: it builds the script injected into the page,
 * reads the messages that script posts, and writes the replies and scripts that go back. A call
 * arrives as JSON text, becomes a BridgeMessage holding either arguments or decoded bytes, and is
 * answered through bridge_reply_text, whose ok flag settles the page's promise. Events and channel
 * messages travel as short JavaScript statements calling the frozen host object that the script
 * defines. Outside text goes through bridge_json_text or base64_encode before it enters a script.
 * The functions share no mutable state.
 */
#include "platform/desktop_bridge.hpp"

#include <array>
#include <cstdint>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_drag.hpp"

namespace kavio {
namespace {

// Kept as one raw string so the whole page contract reads in one place. The
// host calls window.__KAVIO_HOST__ for events and channel messages.
constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__KAVIO__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.kavio;
  if (!port) return;
  const TOKEN = @TOKEN@;
  const post = (text) => port.postMessage(text);
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;

  const toBase64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  };
  const fromBase64 = (text) => {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  };

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  function invoke(cmd, args) {
    const msg = { token: TOKEN, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      msg.bytes = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      msg.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      msg.args = JSON.stringify(args === undefined ? {} : args);
    }
    return Promise.resolve(post(JSON.stringify(msg))).then((reply) => {
      const r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  function listen(event, handler) {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return Promise.resolve(() => {
      const s = listeners.get(event);
      if (s) s.delete(id);
    });
  }

  const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
  const convertFileSrc = (path) => "asset://localhost/" + encodeURIComponent(path);

  const host = Object.freeze({
    event(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const [id, fn] of Array.from(set)) {
        try { fn({ event: name, id, payload }); } catch (e) { console.error(e); }
      }
    },
    // A handler that returns a promise holds back a paced stream until the
    // promise settles (a terminal: until the emulator has taken the bytes).
    channel(id, kind, data) {
      const ch = channels.get(id);
      if (!ch) return null;
      let value = data;
      if (kind === "bytes") {
        value = fromBase64(data);
        if (value.length === 0) channels.delete(id);
      }
      try {
        const r = ch.onmessage(value);
        if (r && typeof r.then === "function") return r.then(() => null, () => null);
      } catch (e) { console.error(e); }
      return null;
    },
  });
  Object.defineProperty(window, "__KAVIO_HOST__", { value: host });
  Object.defineProperty(window, "__KAVIO__", {
    value: Object.freeze({ invoke, listen, emit, Channel, convertFileSrc }),
    enumerable: true,
  });
})();
)JS";

// A letter's position is its 6-bit value: the encoder indexes this string and both decoders build
// their reverse tables from it, so the order must not change.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Indent -1 keeps the text on one line, and the false leaves non-ASCII characters as UTF-8. The
// library's default error handler would throw on invalid UTF-8.
std::string bridge_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ordered_json writes members in insertion order, where json sorts them by key; bridge_reply_text
// depends on that.
std::string bridge_json_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string page_bridge_script(std::string_view token) {
  std::string script(kBridgeScript);
  auto at = script.find("@TOKEN@");
  // The placeholder is seven characters long. Its replacement is a quoted JSON string, which also
  // works as a JavaScript literal, so the script has no quotes of its own around it. The
  // placeholder must stay in the script, since replace throws when find returned npos.
  script.replace(at, 7, bridge_json_text(json(std::string(token))));
  return script;
}

std::string new_bridge_token() {
  std::random_device rd;
  std::string token;
  // Zero padding makes each draw exactly eight hex digits, so the token is 32 characters long;
  // unpadded, a draw of 0x1f would add only two.
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", rd());
  return token;
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which the next line turns into
  // an error.
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected("bridge message is not a JSON object");
  auto token = msg.find("token");
  auto cmd = msg.find("cmd");
  if (token == msg.end() || !token->is_string()) return std::unexpected("bridge message without token");
  if (cmd == msg.end() || !cmd->is_string()) return std::unexpected("bridge message without command");
  BridgeMessage out;
  out.token = token->get<std::string>();
  out.cmd = cmd->get<std::string>();
  // bytes takes precedence: when it is present, args is not read and out.args stays null. An empty
  // string still gives an engaged, empty payload.
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    if (!bytes->is_string()) return std::unexpected("bridge bytes are not text");
    auto decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return std::unexpected("bridge bytes are not base64");
    out.bytes = std::move(*decoded);
    return out;
  }
  auto args = msg.find("args");
  if (args == msg.end()) {
    out.args = std::make_shared<const json>(json::object());
  } else if (args->is_string()) {
    // The page script sends its arguments as JSON text inside the JSON message, so they are parsed
    // a second time here.
    json parsed = json::parse(args->get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("bridge arguments are not JSON");
    out.args = std::make_shared<const json>(std::move(parsed));
  } else {
    out.args = std::make_shared<const json>(*args);
  }
  return out;
}

// The arguments are nested as text because parse_bridge_message parses a string args again. The
// string argument x goes in as "x" with its quotes and comes back as x; without that step it would
// be parsed as bare x and refused.
std::string encode_bridge_message(std::string_view token, std::string_view cmd, const json& args) {
  json msg = {{"token", std::string(token)}, {"cmd", std::string(cmd)}, {"args", bridge_json_text(args)}};
  return bridge_json_text(msg);
}

std::string encode_bridge_bytes_message(std::string_view token, std::string_view cmd,
                                        std::string_view bytes) {
  // Raw bytes that are not valid UTF-8 would be altered by bridge_json_text; base64 brings them
  // through unchanged.
  json msg = {{"token", std::string(token)}, {"cmd", std::string(cmd)}, {"bytes", base64_encode(bytes)}};
  return bridge_json_text(msg);
}

std::string bridge_reply_text(bool ok, const ordered_json& value) {
  // Members in sorted order, as before: "error" or "ok" first, "value" last.
  ordered_json reply = ordered_json::object();
  // A reply has either error or value, not both. The page's invoke throws the first or returns the
  // second, depending on ok.
  if (!ok) reply["error"] = value;
  reply["ok"] = ok;
  if (ok) reply["value"] = value;
  return bridge_json_text(reply);
}

std::string bridge_event_script(std::string_view name, const json& payload) {
  // JSON text serves as a JavaScript expression here, so both arguments need no further quoting.
  // The && test makes the statement do nothing in a page where the bridge script did not install
  // itself.
  return fmt::format("window.__KAVIO_HOST__ && window.__KAVIO_HOST__.event({}, {});",
                     bridge_json_text(json(std::string(name))), bridge_json_text(payload));
}

std::string bridge_drag_drop_script(const DragDropEvent& event) {
  return bridge_event_script(kDragDropEvent, drag_drop_payload(event));
}

std::string bridge_channel_script(std::uint64_t id, const ChannelMessage& message) {
  if (message.is_bytes) {
    // Base64 contains no quote or backslash, so it can sit between plain quotes. Empty bytes give
    // "", on which the page removes the channel from its map.
    return fmt::format("window.__KAVIO_HOST__ && window.__KAVIO_HOST__.channel({}, \"bytes\", \"{}\");",
                       id, base64_encode(message.bytes));
  }
  return fmt::format("window.__KAVIO_HOST__ && window.__KAVIO_HOST__.channel({}, \"json\", {});", id,
                     message.value ? bridge_json_text(*message.value) : std::string("null"));
}

std::optional<std::uint64_t> parse_channel_ref(const json& value) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // At least one digit and at most 19 are accepted. The largest 19-digit number,
  // 9999999999999999999, is below 2^64, so the sum below cannot overflow; a 20th digit could make
  // it.
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size() || text.size() > kPrefix.size() + 19) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  for (char c : std::string_view(text).substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

std::string base64_encode(std::string_view bytes) {
  // Each started group of three bytes takes four letters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3, o += 4) {
    const unsigned n = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    o[0] = kBase64Alphabet[(n >> 18) & 63];
    o[1] = kBase64Alphabet[(n >> 12) & 63];
    o[2] = kBase64Alphabet[(n >> 6) & 63];
    o[3] = kBase64Alphabet[n & 63];
  }
  // One or two bytes are left. The single byte "M" (0x4D) makes n = 0x4D0000, whose top two 6-bit
  // groups are 19 and 16, giving "TQ==".
  if (i < bytes.size()) {
    unsigned n = unsigned(in[i]) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) n |= unsigned(in[i + 1]) << 8;
    o[0] = kBase64Alphabet[(n >> 18) & 63];
    o[1] = kBase64Alphabet[(n >> 12) & 63];
    o[2] = two ? kBase64Alphabet[(n >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

// The strict reading: whole groups of four and no white space. Empty text gives an empty string,
// not nothing. Unused bits before the padding are not checked, so "TQ==" and "TR==" both give "M".
std::optional<std::string> base64_decode(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
  }
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // "=" is accepted only in the last two places of the last group. After one, anything but
      // another "=" fails, so "TQ=A" is refused. The else branch stores the letter's value in v[k]
      // while testing it.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value[static_cast<unsigned char>(c)]) < 0) {
        return std::nullopt;
      }
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 255);
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

namespace {

// What each byte is to the forgiving reader: a value 0..63, kSkip (white
// space and "="), or kBad.
constexpr std::int8_t kSkip = -1, kBad = -2;
using LenientTable = std::array<std::int8_t, 256>;
// Evaluated at compile time for both tables below. The URL-safe one still takes "+" and "/", so
// text mixing the two alphabets is readable.
constexpr LenientTable lenient_table(bool url_safe) {
  LenientTable t{};
  for (auto& v : t) v = kBad;
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = std::int8_t(i);
  if (url_safe) t['-'] = 62, t['_'] = 63;
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' ', '='}) t[c] = kSkip;
  return t;
}
constexpr LenientTable kLenientStandard = lenient_table(false), kLenientUrlSafe = lenient_table(true);

}  // namespace

std::optional<std::string> base64_decode_lenient(std::string_view text, bool url_safe) {
  const LenientTable& value = url_safe ? kLenientUrlSafe : kLenientStandard;
  // An upper bound that the raw pointer writes rely on, cut to the real length at the end: 7
  // letters reserve 1 * 3 + 3 = 6 bytes and fill 5.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint32_t acc = 0;
  int bits = 0;
  while (p < end) {
    // Whole groups of four letters, the common case, at once.
    if (bits == 0) {
      while (end - p >= 4) {
        const int a = value[p[0]], b = value[p[1]], c = value[p[2]], d = value[p[3]];
        // kSkip and kBad are negative, so one sign test covers all four letters; the single-letter
        // step below then finds out which it was.
        if ((a | b | c | d) < 0) break;
        const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>(n >> 8);
        o[2] = static_cast<char>(n);
        o += 3;
        p += 4;
      }
      // The group loop may have used up the text, and the read below would then go past the end.
      if (p == end) break;
    }
    const int v = value[*p++];
    if (v == kSkip) continue;
    if (v == kBad) return std::nullopt;
    // Old bits simply shift out of the top of acc. The pending count runs 6, 4, 2, 0 over four
    // letters, so the group loop can resume after a skipped character. "TWE" ends with 2 bits
    // pending, which are dropped, giving "Ma".
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *o++ = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace kavio
