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
  if (w[i] == '0') {
    ++i;
  } else if (w[i] >= '1' && w[i] <= '9') {
    while (i < w.size() && is_digit(w[i])) ++i;
  } else {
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
  if (w.size() <= 300 && std::none_of(w.begin(), w.end(), [](char k) { return k == 'e' || k == 'E'; })) return true;
  const std::string copy(w);
  return std::isfinite(std::strtod(copy.c_str(), nullptr));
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
  JsonScanner(std::string_view s, const JsonDialect& d, JsonScan* out) : s_(s), d_(d), out_(out) {
    if (s_.starts_with(kByteOrderMark)) i_ = kByteOrderMark.size();
  }

  std::string error() const { return too_deep ? std::string("嵌套超过 512 层") : fault.value_or(""); }

  bool run() {
    if (!skip()) return false;
    if (i_ >= s_.size()) return true;
    if (out_) {
      // Pages not written are not taken: a generous guess costs nothing, a
      // short one a copy of everything read so far.
      out_->nodes.reserve(s_.size() / 8 + 16);
      out_->kids.reserve(s_.size() / 8 + 16);
      out_->nodes.emplace_back();
    }
    if (!value(0, 1)) return false;
    if (!skip()) return false;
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

  bool fail(std::size_t pos, std::string_view what) {
    if (!fault) fault = fmt::format("{}：{}", json_text_place(s_, pos), what);
    return false;
  }

  std::string refused(std::string_view what) const {
    if (d_.program.empty()) return fmt::format("{}不被接受", what);
    return fmt::format("{} 不接受{}", d_.program, what);
  }

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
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

  // "\uXXXX" at i_ (the backslash); its code unit, or -1.
  long unicode_escape() {
    if (i_ + 6 > s_.size() || s_[i_ + 1] != 'u') return -1;
    unsigned unit = 0;
    const char* digits = s_.data() + i_ + 2;
    auto [end, fault] = std::from_chars(digits, digits + 4, unit, 16);
    return fault == std::errc() && end == digits + 4 ? static_cast<long>(unit) : -1;
  }

  bool string_token() {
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
          const long unit = unicode_escape();
          if (unit < 0) return fail(i_, "文本里的转义写法不对");
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(i_, "文本里的转义写法不对");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const std::size_t high = i_;
            i_ += 6;
            const long low = at('\\') ? unicode_escape() : -1;
            if (low < 0xDC00 || low > 0xDFFF) return fail(high, "文本里的转义写法不对");
          }
          i_ += 6;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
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
    return fail(b, "文本没有结束");
  }

  bool value(std::uint32_t id, int depth) {
    if (!skip()) return false;
    if (i_ >= s_.size()) return fail(i_, "内容不完整");
    JsonNode* node = out_ ? &out_->nodes[id] : nullptr;
    if (node) node->begin = pos32(i_);
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth > kMaxJsonDepth) {
        too_deep = true;
        return fail(i_, "嵌套太深");
      }
      const bool object = c == '{';
      const char close = object ? '}' : ']';
      if (node) node->kind = object ? JsonNodeKind::Object : JsonNodeKind::Array;
      const std::size_t mark = open_kids_.size();
      ++i_;
      if (!skip()) return false;
      if (!at(close)) {
        for (;;) {
          std::uint32_t key = kNoPos;
          if (object) {
            if (!at('"')) return fail(i_, "这里应当是带引号的成员名");
            key = pos32(i_);
            if (!string_token()) return false;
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
            if (out_) out_->nodes[child].comma = pos32(comma);
            if (!skip()) return false;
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
      n.first = static_cast<std::uint32_t>(out_->kids.size());
      n.count = static_cast<std::uint32_t>(open_kids_.size() - mark);
      out_->kids.insert(out_->kids.end(), open_kids_.begin() + static_cast<long>(mark), open_kids_.end());
      open_kids_.resize(mark);
      return true;
    }
    if (c == '"') {
      if (!string_token()) return false;
      if (node) {
        node->kind = JsonNodeKind::String;
        node->end = pos32(i_);
      }
      return true;
    }
    // Numbers and the three words.
    const std::size_t b = i_;
    while (i_ < s_.size() && is_word_byte(s_[i_])) ++i_;
    if (i_ == b) return fail(b, "这里应当是一个值");
    const std::string_view w = s_.substr(b, i_ - b);
    if (w != "true" && w != "false" && w != "null") {
      if (!json_number_spelling(w)) return fail(b, "这里不是有效的值");
      if (!json_number_in_range(w)) return fail(b, "数字超出范围");
    }
    if (node) node->end = pos32(i_);
    return true;
  }
};

}  // namespace

std::string json_string_token(std::string_view token) {
  const std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  // Escapes: the shared reader decodes them (the scan has checked the token).
  auto v = read_checked_json(token);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

namespace {

bool token_is(std::string_view token, std::string_view wanted) {
  const std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == wanted;
  return json_string_token(token) == wanted;
}

}  // namespace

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

std::size_t JsonTokens::token_end(std::size_t i) const {
  if (i >= s_.size()) return i;
  if (s_[i] == '"') {
    for (++i; i < s_.size(); ++i) {
      if (s_[i] == '\\') ++i;
      else if (s_[i] == '"') return i + 1;
    }
    return s_.size();
  }
  if (!is_word_byte(s_[i])) return i + 1;
  while (i < s_.size() && is_word_byte(s_[i])) ++i;
  return i;
}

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
          k = std::min(end, next) - 1;
        }
      }
      i = next;
      continue;
    }
    if (s_[i] == ',') {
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
  out.text = std::move(text);
  out.dialect = dialect;
  JsonScanner scanner(out.text, out.dialect, &out);
  if (!scanner.run()) return std::unexpected(scanner.error());
  return out;
}

std::expected<void, std::string> check_json(std::string_view text, const JsonDialect& dialect) {
  if (text.size() >= kNoPos) return std::unexpected(std::string("文件太大"));
  JsonScanner scanner(text, dialect, nullptr);
  if (!scanner.run()) return std::unexpected(scanner.error());
  return {};
}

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

std::uint32_t JsonScan::last_member(const JsonNode& object, std::string_view wanted) const {
  if (object.kind != JsonNodeKind::Object) return kNoPos;
  for (std::uint32_t k = object.count; k-- > 0;) {
    if (name_is(nodes[child(object, k)], wanted)) return child(object, k);
  }
  return kNoPos;
}

nlohmann::json JsonScan::value(std::uint32_t node) const {
  const JsonNode& n = nodes[node];
  std::string blanked(span(n));
  auto blank = [&](std::uint32_t b, std::uint32_t e) {
    for (std::uint32_t k = b; k < e; ++k) {
      if (blanked[k - n.begin] != '\n') blanked[k - n.begin] = ' ';
    }
  };
  for (auto it = std::lower_bound(comments.begin(), comments.end(), std::pair{n.begin, 0u});
       it != comments.end() && it->second <= n.end; ++it) {
    blank(it->first, it->second);
  }
  for (auto it = std::lower_bound(trailing_commas.begin(), trailing_commas.end(), n.begin);
       it != trailing_commas.end() && *it < n.end; ++it) {
    blank(*it, *it + 1);
  }
  // The scan has checked every token and the depth: this cannot fail.
  return read_checked_json(blanked).value_or(nlohmann::json());
}

std::optional<nlohmann::json> read_checked_json(std::string_view plain) {
  nlohmann::json v = nlohmann::json::parse(plain, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

namespace {

// `value` in the member order of `node` in `scan` (which `value` was read from).
nlohmann::ordered_json ordered_like(const JsonScan& scan, std::uint32_t node, nlohmann::json&& value) {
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
  if (n.kind != JsonNodeKind::Object || !value.is_object()) return nlohmann::ordered_json(value);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The members go straight into the ordered map's list: its own insert looks
  // every name up in a walk, which would make a big object quadratic.
  auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(value.size());
  auto& sorted = value.get_ref<nlohmann::json::object_t&>();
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
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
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
  return a == b;
}

}  // namespace kavio::detail
