/*
 * Turns JSON text, checked against a dialect that may take comments, trailing commas, lone
 * surrogates or huge numbers, into positions and values, and turns values back into text. One scan
 * checks the text and records each value as a node of byte offsets, from which names, strings and
 * nlohmann values are derived on request. A scalar the nlohmann parser would refuse or alter
 * travels as a binary value holding its exact token, which the text writer puts out verbatim. Node
 * offsets mean something only against the text kept beside them, and the token helpers presume
 * text that has already passed a scan.
 */
#include "providers/writers/json_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/utf8.hpp"

namespace kavio::detail {
namespace {

// The bytes a number, true, false or null is made of. Callers take the longest run of them, so a
// slip such as "1-2" or "truex" is judged, and refused, as one word.
bool is_word_byte(char k) {
  return (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == '-' || k == '+' ||
         k == '.';
}
bool is_digit(char k) { return k >= '0' && k <= '9'; }

// A number as JSON spells it, whole.
bool json_number_spelling(std::string_view w) {
  std::size_t i = 0;
  if (i < w.size() && w[i] == '-') ++i;
  if (i >= w.size()) return false;
  // A leading zero ends the integer part: for "01" the index stops at 1, neither a fraction nor an
  // exponent follows, and the length test at the end fails.
  if (w[i] == '0') {
    ++i;
  } else if (w[i] >= '1' && w[i] <= '9') {
    while (i < w.size() && is_digit(w[i])) ++i;
  } else {
    // Catches a leading '+', which is_word_byte lets into the word but JSON does not allow, and
    // words such as ".5".
    return false;
  }
  if (i < w.size() && w[i] == '.') {
    ++i;
    if (i >= w.size() || !is_digit(w[i])) return false;
    while (i < w.size() && is_digit(w[i])) ++i;
  }
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    if (i >= w.size() || !is_digit(w[i])) return false;
    while (i < w.size() && is_digit(w[i])) ++i;
  }
  return i == w.size();
}

// The shared reader refuses a number past the range of a double. Only an
// exponent or a very long run of digits gets there.
bool json_number_in_range(std::string_view w) {
  // Without an exponent, 300 characters stay below 1e300, well inside a double's range of about
  // 1.8e308, so the copy that strtod needs for its terminating zero is spared. A tiny number such
  // as 1e-400 passes too: it rounds towards zero, which is finite.
  if (w.size() <= 300 && std::none_of(w.begin(), w.end(), [](char k) { return k == 'e' || k == 'E'; })) return true;
  const std::string copy(w);
  return std::isfinite(std::strtod(copy.c_str(), nullptr));
}

// An integer the shared reader would hold as a double, losing digits that a
// reader of exact integers keeps.
bool json_integer_beyond_64_bits(std::string_view w) {
  // Eighteen characters or fewer always fit 64 bits. Negative numbers are held against the signed
  // range and the others against the unsigned one, so -9223372036854775809 and
  // 18446744073709551616 are the first on either side to be reported.
  if (w.size() < 19 || w.find_first_of(".eE") != std::string_view::npos) return false;
  const char* end = w.data() + w.size();
  if (w.front() == '-') {
    std::int64_t v = 0;
    return std::from_chars(w.data(), end, v).ec == std::errc::result_out_of_range;
  }
  std::uint64_t v = 0;
  return std::from_chars(w.data(), end, v).ec == std::errc::result_out_of_range;
}

bool is_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code unit of "\uXXXX" at s[i] (the backslash), or -1.
long unicode_escape_at(std::string_view s, std::size_t i) {
  // The length test lets callers ask at a place past the end, as they do when looking for the
  // second half of a pair. The -1 that comes back is no surrogate, so it can go straight into the
  // surrogate tests.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  unsigned unit = 0;
  const char* digits = s.data() + i + 2;
  auto [end, fault] = std::from_chars(digits, digits + 4, unit, 16);
  return fault == std::errc() && end == digits + 4 ? static_cast<long>(unit) : -1;
}

// A surrogate as WTF-8: the three bytes UTF-8 would give it, were it a scalar.
void wtf8_append(std::string& out, long unit) {
  // For D800 this gives ED A0 80; wtf8_surrogate_at recognises these bytes and append_text turns
  // them back into the escape.
  out += static_cast<char>(0xE0 | (unit >> 12));
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

// Where text[i] starts a surrogate written as WTF-8 (ED A0..BF xx), which
// well-formed UTF-8 never holds.
bool wtf8_surrogate_at(std::string_view text, std::size_t i) {
  // After ED, well-formed UTF-8 allows only 80..9F as the second byte, so masking for A0..BF
  // cannot hit an ordinary character.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xED &&
         (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0;
}

// "第 3 行第 7 列": the place of a byte position, both counted from 1.
std::string json_text_place(std::string_view s, std::size_t pos) {
  pos = std::min(pos, s.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos; ++i) {
    if (s[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("第 {} 行第 {} 列", line, column);
}

// Checks a text; with `out`, also keeps where everything lies.
class JsonScanner {
 public:
  // Keeps a view of the text and a reference to the dialect, so both must outlive the scanner. A
  // leading byte order mark is stepped over, yet offsets still count from the first byte of the
  // text.
  JsonScanner(std::string_view s, const JsonDialect& d, JsonScan* out) : s_(s), d_(d), out_(out) {
    if (s_.starts_with(kByteOrderMark)) i_ = kByteOrderMark.size();
  }

  // The depth message wins over the positioned fault that fail records at the same moment.
  std::string error() const { return too_deep ? std::string("嵌套超过 512 层") : fault.value_or(""); }

  // Text with nothing but blanks and permitted comments succeeds without adding a node, so a
  // caller must make sure there is a root before it uses node 0.
  bool run() {
    if (!skip()) return false;
    if (i_ >= s_.size()) return true;
    if (out_) {
      // Pages not written are not taken: a generous guess costs nothing, a
      // short one a copy of everything read so far.
      out_->nodes.reserve(s_.size() / 8 + 16);
      out_->kids.reserve(s_.size() / 8 + 16);
      // The root has to exist before value(0, ...) runs, since value fills in a node and leaves
      // appending it to the caller.
      out_->nodes.emplace_back();
    }
    if (!value(0, 1)) return false;
    if (!skip()) return false;
    // One text holds one value: "1 2" is refused here, at the 2.
    if (i_ < s_.size()) return fail(i_, "值后面还有多余的内容");
    return true;
  }

 private:
  std::string_view s_;
  const JsonDialect& d_;
  JsonScan* out_;
  std::optional<std::string> fault;
  bool too_deep = false;
  std::size_t i_ = 0;
  std::vector<std::uint32_t> open_kids_;  // children of the containers being read, innermost last
  bool lone_ = false;                     // the last text read held a lone surrogate

  // Keeps the first fault only, and returns false so that a check can report and leave in one
  // statement.
  bool fail(std::size_t pos, std::string_view what) {
    if (!fault) fault = fmt::format("{}：{}", json_text_place(s_, pos), what);
    return false;
  }

  std::string refused(std::string_view what) const {
    if (d_.program.empty()) return fmt::format("{}不被接受", what);
    return fmt::format("{} 不接受{}", d_.program, what);
  }

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  // The narrowing loses nothing because scan_json and check_json refuse texts of kNoPos bytes or
  // more; the same limit keeps kNoPos from ever being a real position.
  static std::uint32_t pos32(std::size_t p) { return static_cast<std::uint32_t>(p); }

  // Blanks and, where the dialect has them, comments.
  bool skip() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
        continue;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        if (!d_.line_comments) return fail(i_, refused("注释"));
        // The recorded range stops before the line feed, which the next turn takes as a blank. A
        // line comment may also end with the text, whereas an unclosed block comment is a fault.
        std::size_t e = s_.find('\n', i_);
        if (e == std::string_view::npos) e = s_.size();
        if (out_) out_->comments.emplace_back(pos32(i_), pos32(e));
        i_ = e;
        continue;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        if (!d_.block_comments) return fail(i_, refused(d_.line_comments ? "/* */ 注释" : "注释"));
        const std::size_t e = s_.find("*/", i_ + 2);
        if (e == std::string_view::npos) return fail(i_, "注释没有结束");
        if (out_) out_->comments.emplace_back(pos32(i_), pos32(e + 2));
        i_ = e + 2;
        continue;
      }
      break;
    }
    return true;
  }

  // Expects i_ on the opening quote and leaves it just past the closing one. lone_ describes this
  // token only and is reset by the next call, so callers must read it before they scan another
  // string.
  bool string_token() {
    lone_ = false;
    const std::size_t b = i_++;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) break;
        const char e = s_[i_ + 1];
        if (e == 'u') {
          const long unit = unicode_escape_at(s_, i_);
          if (unit < 0) return fail(i_, "文本里的转义写法不对");
          // A high half directly followed by a low half is one character, passed over as 12 bytes.
          // In the reverse order each half is a lone surrogate, for the dialect to accept or
          // refuse.
          if (is_high_surrogate(unit) && is_low_surrogate(unicode_escape_at(s_, i_ + 6))) {
            i_ += 12;
            continue;
          }
          if (is_surrogate(unit)) {
            // Half a pair: a text the program takes as it is where its reader does.
            if (!d_.lone_surrogates) return fail(i_, "文本里的转义写法不对");
            lone_ = true;
          }
          i_ += 6;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
          // strchr also finds the zero that ends its list, hence the extra test above: without it
          // a NUL byte after a backslash would pass as an escape.
          i_ += 2;
        } else {
          return fail(i_, "文本里的转义写法不对");
        }
      } else if (c < 0x20) {
        return fail(i_, "文本里有控制字符");
      } else if (c < 0x80) {
        ++i_;
      } else {
        const std::size_t len = utf8_sequence_length(s_, i_);
        if (len == 0) return fail(i_, "文本里有无效的 UTF-8 字节");
        i_ += len;
      }
    }
    // An unclosed string, including one that ends in a single backslash, is reported at its
    // opening quote, since the end of the text would say little about where the mistake is.
    return fail(b, "文本没有结束");
  }

  // Reads one value into node `id`, which must already be in the list when nodes are kept, and
  // leaves i_ just past it. It calls itself for each member or element.
  bool value(std::uint32_t id, int depth) {
    if (!skip()) return false;
    if (i_ >= s_.size()) return fail(i_, "内容不完整");
    // Good only until a child is appended, which may move the nodes. The scalar branches append
    // nothing and can keep using it; the container branch looks its node up again at the end.
    JsonNode* node = out_ ? &out_->nodes[id] : nullptr;
    if (node) node->begin = pos32(i_);
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      // The root is at depth 1, so kMaxJsonDepth nested containers pass and the next is refused.
      // This bounds the recursion here and in the functions that later walk the nodes.
      if (depth > kMaxJsonDepth) {
        too_deep = true;
        return fail(i_, "嵌套太深");
      }
      const bool object = c == '{';
      const char close = object ? '}' : ']';
      if (node) node->kind = object ? JsonNodeKind::Object : JsonNodeKind::Array;
      // Remembers where this container's children start on the shared stack, above those of the
      // containers still open around it.
      const std::size_t mark = open_kids_.size();
      bool raw = false;
      ++i_;
      if (!skip()) return false;
      if (!at(close)) {
        for (;;) {
          std::uint32_t key = kNoPos;
          if (object) {
            if (!at('"')) return fail(i_, "这里应当是带引号的成员名");
            key = pos32(i_);
            if (!string_token()) return false;
            // A name with a lone surrogate marks the whole object, because the nlohmann parser
            // would refuse the object's text on account of that name.
            raw = raw || lone_;
            if (!skip()) return false;
            if (!at(':')) return fail(i_, "这里应当是冒号");
            ++i_;
          }
          std::uint32_t child = 0;
          if (out_) {
            child = static_cast<std::uint32_t>(out_->nodes.size());
            out_->nodes.emplace_back();
            out_->nodes[child].key = key;
            open_kids_.push_back(child);
          }
          if (!value(child, depth + 1)) return false;
          if (!skip()) return false;
          if (at(',')) {
            const std::size_t comma = i_++;
            // Indexes the list afresh, since reading the child may have moved it.
            if (out_) out_->nodes[child].comma = pos32(comma);
            if (!skip()) return false;
            // A closing bracket straight after a comma is a trailing comma, kept in a list so that
            // value can blank it. "[,]" never gets this far: value finds no value before the comma
            // and fails.
            if (at(close)) {
              if (!d_.trailing_commas) return fail(comma, refused("末尾多余的逗号"));
              if (out_) out_->trailing_commas.push_back(pos32(comma));
              break;
            }
            continue;
          }
          if (at(close)) break;
          return fail(i_, object ? "这里应当是逗号或 }" : "这里应当是逗号或 ]");
        }
      }
      ++i_;
      if (!out_) return true;
      // The children were added after this node: the vector may have moved.
      JsonNode& n = out_->nodes[id];
      n.end = pos32(i_);
      // Children must lie side by side in `kids`, yet inner containers finish first, which is why
      // ids wait on the stack. For [[1,2],3] the inner array is node 1 with children 2 and 3, and
      // closing it writes them; the root then adds 1 and 4, so `kids` is 2 3 1 4 and the root has
      // first 2, count 2.
      n.first = static_cast<std::uint32_t>(out_->kids.size());
      n.count = static_cast<std::uint32_t>(open_kids_.size() - mark);
      // The mark climbs from any child to its containers, so one look at a node tells whether its
      // whole span can go to the nlohmann parser.
      for (std::size_t k = mark; k < open_kids_.size() && !raw; ++k) raw = out_->nodes[open_kids_[k]].raw;
      n.raw = raw;
      out_->kids.insert(out_->kids.end(), open_kids_.begin() + static_cast<long>(mark), open_kids_.end());
      open_kids_.resize(mark);
      return true;
    }
    if (c == '"') {
      if (!string_token()) return false;
      if (node) {
        node->kind = JsonNodeKind::String;
        node->end = pos32(i_);
        node->raw = lone_;
      }
      return true;
    }
    // Numbers and the three words.
    const std::size_t b = i_;
    while (i_ < s_.size() && is_word_byte(s_[i_])) ++i_;
    if (i_ == b) return fail(b, "这里应当是一个值");
    const std::string_view w = s_.substr(b, i_ - b);
    bool raw = false;
    if (w != "true" && w != "false" && w != "null") {
      if (!json_number_spelling(w)) return fail(b, "这里不是有效的值");
      if (!json_number_in_range(w)) {
        // An infinity to the program, where its reader takes it.
        if (!d_.huge_numbers) return fail(b, "数字超出范围");
        raw = true;
      } else {
        // Such an integer is accepted under every dialect; the mark only makes its digits survive
        // as a token.
        raw = json_integer_beyond_64_bits(w);
      }
    }
    if (node) {
      node->end = pos32(i_);
      node->raw = raw;
    }
    return true;
  }
};

}  // namespace

// Takes a token with both its quotes, so at least two bytes. The result can hold a lone surrogate
// as WTF-8 and is then not valid UTF-8.
std::string json_string_token(std::string_view token) {
  const std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  // The scan has checked the token: every escape is whole.
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size();) {
    if (inner[i] != '\\' || i + 1 >= inner.size()) {
      out += inner[i++];
      continue;
    }
    const char e = inner[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += e; break;  // " \\ /
      }
      i += 2;
      continue;
    }
    const long unit = unicode_escape_at(inner, i);
    if (unit < 0) {
      out += inner[i++];
      continue;
    }
    if (const long low = unicode_escape_at(inner, i + 6); is_high_surrogate(unit) && is_low_surrogate(low)) {
      utf8_append(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      i += 12;
      continue;
    }
    if (is_surrogate(unit)) wtf8_append(out, unit);
    else utf8_append(out, static_cast<char32_t>(unit));
    i += 6;
  }
  return out;
}

// JSON text never parses to a binary value, so the type alone marks the token and it cannot be
// mistaken for a value that was read normally. A string token keeps its quotes and escapes.
nlohmann::json raw_json_value(std::string_view token) {
  return nlohmann::json::binary(nlohmann::json::binary_t::container_type(token.begin(), token.end()));
}

namespace {

// The view points into the value's own bytes and lasts only as long as the value stays alive and
// unchanged. Any binary value counts as a token.
template <class Json>
std::optional<std::string_view> token_of(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Writes a quoted JSON string. Stretches between lone surrogates go through nlohmann's dump, which
// would replace the surrogate bytes with U+FFFD; those are written as escapes instead, so the text
// reads back the same.
void append_text(std::string& out, std::string_view text) {
  std::size_t from = 0;
  auto plain = [&](std::size_t to) {
    if (to == from) return;
    std::string dumped = nlohmann::json(std::string(text.substr(from, to - from)))
                             .dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    // Drops the quotes dump puts around each stretch, since one pair encloses the whole string.
    out.append(dumped, 1, dumped.size() - 2);
  };
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!wtf8_surrogate_at(text, i)) continue;
    plain(i);
    // The reverse of wtf8_append: ED A0 80 gives D000 | 800 | 0 = D800.
    const long unit = ((static_cast<unsigned char>(text[i]) & 0x0F) << 12) |
                      ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                      (static_cast<unsigned char>(text[i + 2]) & 0x3F);
    out += fmt::format("\\u{:04x}", unit);
    i += 2;
    from = i + 1;
  }
  plain(text.size());
  out += '"';
}

template <class Json>
void append_value(std::string& out, const Json& v, int indent, char indent_char, int level) {
  // A negative indent means compact output, without line breaks or a blank after the colon; zero
  // still breaks lines. Empty containers skip the branches below and reach dump, which writes {}
  // or [] on one line.
  const bool pretty = indent >= 0;
  auto newline = [&](int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent), indent_char);
  };
  if (v.is_object() && !v.empty()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline(level + 1);
      append_text(out, it.key());
      out += pretty ? ": " : ":";
      append_value(out, it.value(), indent, indent_char, level + 1);
    }
    if (pretty) newline(level);
    out += '}';
  } else if (v.is_array() && !v.empty()) {
    out += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline(level + 1);
      append_value(out, element, indent, indent_char, level + 1);
    }
    if (pretty) newline(level);
    out += ']';
  } else if (auto token = token_of(v)) {
    // Must come before the dump at the end, which would write a binary value as an object listing
    // its bytes.
    out += *token;
  } else if (v.is_string()) {
    append_text(out, v.template get_ref<const std::string&>());
  } else {
    out += v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
}

}  // namespace

std::optional<std::string_view> raw_json_token(const nlohmann::json& value) { return token_of(value); }
std::optional<std::string_view> raw_json_token(const nlohmann::ordered_json& value) { return token_of(value); }

std::string json_value_text(const nlohmann::json& value, int indent, char indent_char) {
  std::string out;
  append_value(out, value, indent, indent_char, 0);
  return out;
}

std::string json_value_text(const nlohmann::ordered_json& value, int indent, char indent_char) {
  std::string out;
  append_value(out, value, indent, indent_char, 0);
  return out;
}

// Goes through the same writer as string values, so a name holding a lone surrogate comes out as
// its escape here too.
std::string json_name_text(std::string_view name) {
  std::string out;
  append_text(out, name);
  return out;
}

namespace {

bool token_is(std::string_view token, std::string_view wanted) {
  const std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == wanted;
  return json_string_token(token) == wanted;
}

}  // namespace

// Steps over both kinds of comment whatever the dialect, and reports no fault: an unclosed one
// simply runs to the end of the text.
std::size_t JsonTokens::skip(std::size_t i) const {
  while (i < s_.size()) {
    const char c = s_[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '/' && i + 1 < s_.size() && s_[i + 1] == '/') {
      i = s_.find('\n', i);
      if (i == std::string_view::npos) return s_.size();
    } else if (c == '/' && i + 1 < s_.size() && s_[i + 1] == '*') {
      i = s_.find("*/", i + 2);
      if (i == std::string_view::npos) return s_.size();
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// Punctuation is a token of one byte, a string runs through its closing quote, and a number or
// word is the longest run of word bytes. At the end of the text the position comes back unchanged.
std::size_t JsonTokens::token_end(std::size_t i) const {
  if (i >= s_.size()) return i;
  if (s_[i] == '"') {
    for (++i; i < s_.size(); ++i) {
      // Jumps over the byte after a backslash, so an escaped quote does not end the string.
      if (s_[i] == '\\') ++i;
      else if (s_[i] == '"') return i + 1;
    }
    return s_.size();
  }
  if (!is_word_byte(s_[i])) return i + 1;
  while (i < s_.size() && is_word_byte(s_[i])) ++i;
  return i;
}

// `i` must be on the value's first byte. A scalar returns after one token with depth 0; for [1,{}]
// the depth goes 1, 1, 1, 2, 1, 0 and the end of the last bracket is returned. Brackets inside
// strings do not count, as a string is one token.
std::size_t JsonTokens::value_end(std::size_t i) const {
  int depth = 0;
  for (;;) {
    const std::size_t e = token_end(i);
    if (i >= s_.size()) return i;
    const char c = s_[i];
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    if (depth <= 0) return e;
    i = skip(e);
  }
}

// The result is as long as the input and keeps its line feeds, so offsets and line numbers still
// match. `b` must be at a token boundary, or slashes inside a string would be taken for a comment.
std::string JsonTokens::plain(std::size_t b, std::size_t e) const {
  std::string out(s_.substr(b, e - b));
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < e; ++k) {
      if (out[k - b] != '\n') out[k - b] = ' ';
    }
  };
  for (std::size_t i = b; i < e;) {
    const std::size_t next = skip(i);
    if (next > i) {
      // Blanks stay as they are; comments become blanks.
      for (std::size_t k = i; k < next; ++k) {
        if (s_[k] == '/' && k + 1 < next && (s_[k + 1] == '/' || s_[k + 1] == '*')) {
          const std::size_t end = s_[k + 1] == '/' ? s_.find('\n', k) : s_.find("*/", k + 2) + 2;
          blank(k, std::min(end, next));
          // Lands on the comment's last byte, because the loop's own step then moves on to the
          // first byte after it.
          k = std::min(end, next) - 1;
        }
      }
      i = next;
      continue;
    }
    if (s_[i] == ',') {
      // Looks past blanks and comments for the next token. A closing bracket at or beyond `e` is
      // outside the range, so the comma before it stays.
      const std::size_t after = skip(i + 1);
      if (after < e && (s_[after] == '}' || s_[after] == ']')) blank(i, i + 1);
    }
    i = token_end(i);
  }
  return out;
}

std::expected<JsonScan, std::string> scan_json(std::string text, const JsonDialect& dialect) {
  if (text.size() >= kNoPos) return std::unexpected(std::string("文件太大"));
  JsonScan out;
  // The text moves into the result before the scan, so the scanner views the copy that is kept.
  // Nodes hold offsets rather than pointers, which is why moving the result afterwards leaves them
  // valid.
  out.text = std::move(text);
  out.dialect = dialect;
  JsonScanner scanner(out.text, out.dialect, &out);
  if (!scanner.run()) return std::unexpected(scanner.error());
  return out;
}

// Runs the same checks as scan_json without recording nodes, and likewise accepts a text that
// holds no value at all.
std::expected<void, std::string> check_json(std::string_view text, const JsonDialect& dialect) {
  if (text.size() >= kNoPos) return std::unexpected(std::string("文件太大"));
  JsonScanner scanner(text, dialect, nullptr);
  if (!scanner.run()) return std::unexpected(scanner.error());
  return {};
}

// For object members only: an array element has kNoPos as its key. The view, quotes included,
// points into this scan's text.
std::string_view JsonScan::key_token(const JsonNode& member) const {
  const std::size_t end = JsonTokens(text).token_end(member.key);
  return std::string_view(text).substr(member.key, end - member.key);
}

std::string JsonScan::name(const JsonNode& member) const { return json_string_token(key_token(member)); }

bool JsonScan::name_is(const JsonNode& member, std::string_view wanted) const {
  return token_is(key_token(member), wanted);
}

std::optional<std::string> JsonScan::string_value(const JsonNode& n) const {
  if (n.kind != JsonNodeKind::String) return std::nullopt;
  return json_string_token(span(n));
}

// Walks backwards so that a name given twice yields its last value, in agreement with value(). A
// node that is no object and a missing name both give kNoPos.
std::uint32_t JsonScan::last_member(const JsonNode& object, std::string_view wanted) const {
  if (object.kind != JsonNodeKind::Object) return kNoPos;
  for (std::uint32_t k = object.count; k-- > 0;) {
    if (name_is(nodes[child(object, k)], wanted)) return child(object, k);
  }
  return kNoPos;
}

namespace {

// The shared reader's parser, for a text that holds no raw scalar.
std::optional<nlohmann::json> shared_read(std::string_view plain) {
  nlohmann::json v = nlohmann::json::parse(plain, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Every value any program takes, for a text already checked as its own.
constexpr JsonDialect kEveryValue{false, false, false, "", true, true};

}  // namespace

nlohmann::json JsonScan::value(std::uint32_t node) const {
  const JsonNode& n = nodes[node];
  // Only containers that hold a raw part are taken apart. Where the dialect takes 1e999, the array
  // [[1,2],1e999] is rebuilt here, but [1,2] inside it is parsed in one piece and 1e999 becomes a
  // token.
  if (n.raw) {
    // Built around what the shared reader cannot hold; the rest of it by that
    // reader, part by part. A name given twice keeps its last value.
    if (n.kind == JsonNodeKind::Object) {
      nlohmann::json out = nlohmann::json::object();
      for (std::uint32_t k = 0; k < n.count; ++k) out[name(nodes[child(n, k)])] = value(child(n, k));
      return out;
    }
    if (n.kind == JsonNodeKind::Array) {
      nlohmann::json out = nlohmann::json::array();
      for (std::uint32_t k = 0; k < n.count; ++k) out.push_back(value(child(n, k)));
      return out;
    }
    return raw_json_value(span(n));
  }
  std::string blanked(span(n));
  auto blank = [&](std::uint32_t b, std::uint32_t e) {
    for (std::uint32_t k = b; k < e; ++k) {
      if (blanked[k - n.begin] != '\n') blanked[k - n.begin] = ' ';
    }
  };
  // The scan adds comments and trailing commas in reading order, so both lists are sorted and can
  // be searched by position. A node begins and ends on a token, so no comment straddles its edge.
  for (auto it = std::lower_bound(comments.begin(), comments.end(), std::pair{n.begin, 0u});
       it != comments.end() && it->second <= n.end; ++it) {
    blank(it->first, it->second);
  }
  for (auto it = std::lower_bound(trailing_commas.begin(), trailing_commas.end(), n.begin);
       it != trailing_commas.end() && *it < n.end; ++it) {
    blank(*it, *it + 1);
  }
  // The scan has checked every token and the depth, and found nothing the
  // shared reader would read otherwise: this cannot fail.
  return shared_read(blanked).value_or(nlohmann::json());
}

// Gives nothing both for text that fails the scan and for blank text, where there would be no node
// 0 to read.
std::optional<nlohmann::json> read_checked_json(std::string_view plain) {
  // Scanned first: the shared reader would take an integer beyond 64 bits as
  // a double, where the value must keep its token.
  auto scan = scan_json(std::string(plain), kEveryValue);
  if (!scan || !scan->has_root()) return std::nullopt;
  return scan->value(0);
}

namespace {

// `value` in the member order of `node` in `scan` (which `value` was read from).
nlohmann::ordered_json ordered_like(const JsonScan& scan, std::uint32_t node, nlohmann::json&& value) {
  // The scan supplies the order and `value` the contents, which are moved out piece by piece, so
  // the caller's value is spent afterwards.
  const JsonNode& n = scan.nodes[node];
  if (n.kind == JsonNodeKind::Array && value.is_array() && value.size() == n.count) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    auto& elements = out.get_ref<nlohmann::ordered_json::array_t&>();
    elements.reserve(n.count);
    for (std::uint32_t k = 0; k < n.count; ++k) {
      elements.push_back(ordered_like(scan, scan.child(n, k), std::move(value[k])));
    }
    return out;
  }
  // Scalars are converted as they are; a raw token stays binary and so keeps its spelling.
  if (n.kind != JsonNodeKind::Object || !value.is_object()) return nlohmann::ordered_json(value);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The members go straight into the ordered map's list: its own insert looks
  // every name up in a walk, which would make a big object quadratic.
  auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(value.size());
  auto& sorted = value.get_ref<nlohmann::json::object_t&>();
  // Equal counts mean that no name repeats, so each entry is looked up and moved from once.
  if (n.count == sorted.size()) {
    for (std::uint32_t k = 0; k < n.count; ++k) {
      const std::uint32_t id = scan.child(n, k);
      auto it = sorted.find(scan.name(scan.nodes[id]));
      if (it == sorted.end()) continue;
      members.emplace_back(it->first, ordered_like(scan, id, std::move(it->second)));
    }
    return out;
  }
  // A name given twice: it stands where it first appears, with the value (and
  // so the member order) of its last appearance.
  std::unordered_map<std::string, std::uint32_t> last;
  std::vector<std::string> names(n.count);
  for (std::uint32_t k = 0; k < n.count; ++k) {
    names[k] = scan.name(scan.nodes[scan.child(n, k)]);
    last[names[k]] = scan.child(n, k);
  }
  for (std::uint32_t k = 0; k < n.count; ++k) {
    auto at = last.find(names[k]);
    if (at == last.end()) continue;
    auto it = sorted.find(names[k]);
    if (it != sorted.end()) members.emplace_back(it->first, ordered_like(scan, at->second, std::move(it->second)));
    last.erase(at);
  }
  return out;
}

}  // namespace

nlohmann::ordered_json JsonScan::ordered_value(std::uint32_t node) const {
  return ordered_like(*this, node, value(node));
}

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  // Signed and unsigned integers are one kind to the program.
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  // nlohmann's own == finds 1 and 1.0 equal; comparing the types first keeps an integer and a
  // double apart at any depth.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // nlohmann::json keeps members sorted by name, so walking both objects in step pairs equal
    // names whatever order their texts had.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_json(*x, *y)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (!same_json(a[k], b[k])) return false;
    }
    return true;
  }
  // Raw tokens are compared by their bytes, so 1e999 and 1E999 count as different.
  return a == b;
}

}  // namespace kavio::detail
