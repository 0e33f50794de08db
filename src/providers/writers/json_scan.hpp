#pragma once
// The position-keeping reader beneath json_settings.cpp and json_text.cpp (not
// for other callers): one pass over another program's JSON text that checks it
// as that program's dialect would, and keeps where every value, member name,
// comma and comment lies, as a flat tree.
//
// Nothing here builds the values themselves: a settings file may be megabytes
// of which an edit touches five members, so a value is read (with the shared
// reader) only when it is asked for. The pass therefore checks the spelling of
// every scalar itself, as the shared reader would: numbers by the JSON grammar
// and within the range of a double, texts with valid escapes (surrogates in
// pairs) and well-formed UTF-8, and the three words; what the dialect takes
// beyond that (huge numbers, lone surrogates) is marked on its value.
//
// A value the shared reader cannot hold as the program reads it (a huge
// number, an integer beyond 64 bits, a text with a lone surrogate) becomes a
// binary value holding its token's bytes (raw_json_value), and the writers
// below put such a value back as those bytes: nothing built here ever goes
// through nlohmann's own dump. A name with a lone surrogate is decoded as
// WTF-8 (the surrogate as the three bytes UTF-8 would give it), which no
// well-formed name can equal, and written back as its escape.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/writers/json_settings.hpp"

namespace kavio::detail {

inline constexpr std::uint32_t kNoPos = UINT32_MAX;
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class JsonNodeKind : std::uint8_t { Object, Array, String, Other };

// One value of the text. Positions are byte offsets into the text.
struct JsonNode {
  std::uint32_t begin = 0;  // the value: [begin, end)
  std::uint32_t end = 0;
  std::uint32_t key = kNoPos;      // where a member's name token starts; kNoPos for other values
  std::uint32_t comma = kNoPos;    // the comma after this entry, if any
  std::uint32_t first = 0;         // children (members or elements): kids[first, first + count)
  std::uint32_t count = 0;
  JsonNodeKind kind = JsonNodeKind::Other;
  // The shared reader cannot read this value as the program does: it is, or
  // holds, a raw scalar or a name with a lone surrogate.
  bool raw = false;

  bool container() const { return kind == JsonNodeKind::Object || kind == JsonNodeKind::Array; }
  // Where the entry starts in its container: its name for a member.
  std::uint32_t entry_begin() const { return key != kNoPos ? key : begin; }
};

struct JsonScan {
  std::string text;
  JsonDialect dialect;
  // Every value in document order; nodes[0] is the root. Empty when the text
  // holds no value (blanks and comments only).
  std::vector<JsonNode> nodes;
  std::vector<std::uint32_t> kids;  // node ids, each container's children together
  std::vector<std::pair<std::uint32_t, std::uint32_t>> comments;  // [begin, end), in order
  std::vector<std::uint32_t> trailing_commas;                     // in order

  bool has_root() const { return !nodes.empty(); }
  std::uint32_t child(const JsonNode& n, std::uint32_t k) const { return kids[n.first + k]; }
  std::string_view span(const JsonNode& n) const { return std::string_view(text).substr(n.begin, n.end - n.begin); }
  std::string_view key_token(const JsonNode& member) const;
  // A member's name as the program reads it.
  std::string name(const JsonNode& member) const;
  bool name_is(const JsonNode& member, std::string_view wanted) const;
  // A text value's content; nothing for other values.
  std::optional<std::string> string_value(const JsonNode& n) const;
  // The last member named `wanted` of an object node (the one the program
  // takes), by a walk over its members; kNoPos when there is none.
  std::uint32_t last_member(const JsonNode& object, std::string_view wanted) const;
  // The value of a node, read by the shared reader (comments and trailing
  // commas inside it blanked out first).
  nlohmann::json value(std::uint32_t node) const;
  // The same in the text's member order (a name given twice: its last value).
  nlohmann::ordered_json ordered_value(std::uint32_t node) const;
};

// `text` read as `dialect` reads it; the error says where and what, never the
// text found there. Texts of 4 GiB or more are refused (positions are 32-bit).
std::expected<JsonScan, std::string> scan_json(std::string text, const JsonDialect& dialect);

// Checks `text` as scan_json does, keeping nothing (a read-back).
std::expected<void, std::string> check_json(std::string_view text, const JsonDialect& dialect);

// A text that has passed check_json or scan_json, walked token by token:
// what it trusts, it does not check again.
class JsonTokens {
 public:
  explicit JsonTokens(std::string_view text) : s_(text) {}
  std::string_view text() const { return s_; }
  // The first position at or after `i` that is neither a blank nor in a comment.
  std::size_t skip(std::size_t i) const;
  // The end of the token at `i`: a text, a number or word, or one punctuation byte.
  std::size_t token_end(std::size_t i) const;
  // The end of the value that starts at `i`.
  std::size_t value_end(std::size_t i) const;
  // [b, e) with its comments and trailing commas blanked out, for the shared reader.
  std::string plain(std::size_t b, std::size_t e) const;

 private:
  std::string_view s_;
};

// The value of a checked text whose comments and trailing commas are blanked
// out (JsonTokens::plain); nothing when it does not read. The check has bounded
// the depth and read every token as the shared reader does, so this goes to
// the parser without the shared reader's per-event callback, which walks an
// object's members each time one of them that is an object closes: quadratic
// in an object of many objects. The text is scanned once more first, so that
// raw scalars come back as raw_json_value (the parser would read an integer
// beyond 64 bits as a double).
std::optional<nlohmann::json> read_checked_json(std::string_view plain);

// A text token's content (quotes gone, escapes decoded; a lone surrogate as
// WTF-8).
std::string json_string_token(std::string_view token);

// A scalar kept as its token (a number or a quoted text, as the file spells
// it), and the token of such a value (nothing for any other value).
nlohmann::json raw_json_value(std::string_view token);
std::optional<std::string_view> raw_json_token(const nlohmann::json& value);
std::optional<std::string_view> raw_json_token(const nlohmann::ordered_json& value);

// The JSON text of a value as nlohmann's dump would give it (compact when
// `indent` is negative, else one entry per line indented by `indent` times
// `indent_char`), except that a raw scalar is its token and a WTF-8 surrogate
// in a text or a name is its escape. Invalid UTF-8 otherwise becomes U+FFFD,
// as in json_compact.
std::string json_value_text(const nlohmann::json& value, int indent = -1, char indent_char = ' ');
std::string json_value_text(const nlohmann::ordered_json& value, int indent = -1, char indent_char = ' ');
// A name (or any text) as a JSON text token.
std::string json_name_text(std::string_view name);

// Equal as the program sees them and of the same kinds: 1 and 1.0 differ here.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace kavio::detail
