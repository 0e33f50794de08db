#include "providers/writers/toml_text.hpp"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>

#include "lib/utf8.hpp"
#include "providers/text_escape.hpp"

// The parser is compiled into this file alone, with the settings Codex's own
// reading calls for; it reports errors as values.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_ENABLE_FORMATTERS 1
#include <toml++/toml.h>

#include <fmt/format.h>

namespace kavio {
namespace toml_edit {
namespace {

using Path = std::vector<std::string>;
constexpr std::size_t kNone = std::string_view::npos;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Deeper than the parser itself nests values.
constexpr int kMaxDepth = 300;

// ---------------------------------------------------------------------------
// Keys and strings.

void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

bool all_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::optional<std::uint32_t> read_hex(std::string_view s, std::size_t i, std::size_t n) {
  if (i + n > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The escape starting at s[i] == '\\' appended to `out`; i ends after it.
bool take_escape(std::string_view s, std::size_t& i, std::string& out) {
  if (i + 1 >= s.size()) return false;
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'b': out += '\b'; return true;
    case 't': out += '\t'; return true;
    case 'n': out += '\n'; return true;
    case 'f': out += '\f'; return true;
    case 'r': out += '\r'; return true;
    case 'e': out += '\x1b'; return true;
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case 'x':
    case 'u':
    case 'U': {
      std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      auto cp = read_hex(s, i, n);
      if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
      utf8_append(out, *cp);
      i += n;
      return true;
    }
    default: return false;
  }
}

// Up to two quotes right before a triple-quote closer belong to the text: the
// run of `q` at s[i] is 3 to 5 long. Appends the extra ones; i ends after the run.
bool take_closing_run(std::string_view s, std::size_t& i, char q, std::string& out) {
  std::size_t run = 0;
  while (i + run < s.size() && s[i + run] == q) ++run;
  if (run > 5) return false;
  out.append(run - 3, q);
  i += run;
  return true;
}

// A basic string starting at s[i] ("…", or """…""" when `triple`) that closes
// on this line; i ends after the closing quotes.
std::optional<std::string> basic_string(std::string_view s, std::size_t& i, bool triple = false) {
  i += triple ? 3 : 1;
  std::string out;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      if (!take_escape(s, i, out)) return std::nullopt;
      continue;
    }
    if (c == '"' && !triple) {
      ++i;
      return out;
    }
    if (c == '"' && s.substr(i, 3) == "\"\"\"") {
      if (!take_closing_run(s, i, '"', out)) return std::nullopt;
      return out;
    }
    if (c == '\n') return std::nullopt;
    out += c;
    ++i;
  }
  return std::nullopt;
}

// A literal string starting at s[i] ('…', or '''…''' when `triple`).
std::optional<std::string> literal_string(std::string_view s, std::size_t& i, bool triple = false) {
  std::string_view close = triple ? "'''" : "'";
  auto end = s.find(close, i + close.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string out(s.substr(i + close.size(), end - i - close.size()));
  if (out.find('\n') != std::string::npos) return std::nullopt;
  i = end;
  if (!triple) {
    ++i;
    return out;
  }
  if (!take_closing_run(s, i, '\'', out)) return std::nullopt;
  return out;
}

// TOML 1.1 lets letters beyond ASCII into bare keys; the parser has checked
// which ones, so any byte of a multi-byte character is taken here.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A key path written as TOML: every part a key, joined by dots.
std::string key_text(const Path& path, std::size_t from = 0) {
  std::string out;
  for (std::size_t k = from; k < path.size(); ++k) {
    if (k > from) out += '.';
    out += toml_key(path[k]);
  }
  return out;
}

bool is_prefix(const Path& p, const Path& of) {
  return p.size() <= of.size() && std::equal(p.begin(), p.end(), of.begin());
}

Path path_of(const SettingsPath& path) {
  Path out;
  for (const auto& step : path) out.push_back(step.key);
  return out;
}

bool has_element_step(const SettingsPath& path) {
  return std::any_of(path.begin(), path.end(), [](const SettingsStep& s) { return s.element.has_value(); });
}

std::string position_text(const toml::source_position& at, long column_shift = 0) {
  long column = static_cast<long>(at.column);
  if (at.line == 1) column = std::max(1L, column + column_shift);
  return fmt::format("第 {} 行第 {} 列", at.line, column);
}

// ---------------------------------------------------------------------------
// Where each value is written. The scanner reads only texts the parser has
// accepted, so it can take TOML's word for what is valid and look only for
// the places: statements, table headers, values and inline-table members.

struct Def {
  enum class Kind { Header, ArrayHeader, Pair, Member };
  Kind kind = Kind::Pair;
  Path path;                  // the full path it defines
  std::size_t own = 0;        // how many parts of `path` its own key writes
  std::size_t array_len = 0;  // lies in an array of tables whose path has this many parts (0: none)
  std::size_t begin = 0;      // headers, pairs: start of the line; members: start of the key
  // Headers: after the line's break; pairs: after the last line's break;
  // members: the end of the value.
  std::size_t end = 0;
  std::size_t key_end = 0;    // pairs, members
  std::size_t vbeg = 0, vend = 0;   // pairs, members: the value
  std::size_t body_end = 0;         // headers: after the last statement of the body, else `end`
  std::size_t comma = kNone;        // members: the comma after it
  std::size_t owner = kNone;        // members: the def whose inline table holds it
  bool inline_table = false;        // pairs, members: the value is { … }

  bool header() const { return kind == Kind::Header || kind == Kind::ArrayHeader; }
  bool valued() const { return kind == Kind::Pair || kind == Kind::Member; }
  // The table its key is written in.
  std::size_t container() const { return path.size() - own; }
};

// Whether `d` defines `p` or something inside it. Inside an array of tables
// only the array itself is named by member steps.
bool reaches(const Def& d, const Path& p) {
  return is_prefix(p, d.path) && (d.array_len == 0 || p.size() <= d.array_len);
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Nothing when the text holds something the scanner does not follow.
  std::optional<std::vector<Def>> run() {
    std::size_t i = 0;
    Path table;
    std::size_t table_array = 0;
    std::size_t header = kNone;
    std::vector<Path> arrays;  // paths of [[arrays of tables]] met so far
    while (i < s_.size()) {
      const std::size_t line = i;
      skip_blanks(s_, i);
      if (i >= s_.size()) break;
      const char c = s_[i];
      if (c == '\r' || c == '\n' || c == '#') {
        if (!line_end(i)) return std::nullopt;
        continue;
      }
      if (c == '[') {
        const bool array = i + 1 < s_.size() && s_[i + 1] == '[';
        i += array ? 2 : 1;
        auto key = read_toml_key(s_, i);
        if (!key || !take(i, ']') || (array && !take(i, ']'))) return std::nullopt;
        if (array && std::find(arrays.begin(), arrays.end(), *key) == arrays.end()) arrays.push_back(*key);
        Def h;
        h.kind = array ? Def::Kind::ArrayHeader : Def::Kind::Header;
        h.path = *key;
        h.own = key->size();
        for (const auto& a : arrays) {
          if (is_prefix(a, h.path) && (h.array_len == 0 || a.size() < h.array_len)) h.array_len = a.size();
        }
        h.begin = line;
        if (!line_end(i)) return std::nullopt;
        h.end = h.body_end = i;
        table = h.path;
        table_array = h.array_len;
        header = defs_.size();
        defs_.push_back(std::move(h));
        continue;
      }
      const std::size_t index = pair(i, table, table_array, kNone, line);
      if (index == kNone || !line_end(i)) return std::nullopt;
      defs_[index].end = i;
      if (header != kNone) defs_[header].body_end = i;
    }
    return std::move(defs_);
  }

 private:
  std::string_view s_;
  std::vector<Def> defs_;

  bool take(std::size_t& i, char c) const {
    if (i >= s_.size() || s_[i] != c) return false;
    ++i;
    return true;
  }

  // Blanks, a comment and the line break (or the end of the text).
  bool line_end(std::size_t& i) const {
    skip_blanks(s_, i);
    if (i < s_.size() && s_[i] == '#') {
      while (i < s_.size() && s_[i] != '\n') ++i;
    }
    if (i < s_.size() && s_[i] == '\r') ++i;
    if (i >= s_.size()) return true;
    return take(i, '\n');
  }

  // Blanks, line breaks and comments.
  void gap(std::size_t& i) const {
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i;
      } else if (c == '#') {
        while (i < s_.size() && s_[i] != '\n') ++i;
      } else {
        return;
      }
    }
  }

  // `key = value` at s[i], as a statement (owner kNone) or a member of the
  // inline table of defs_[owner], recorded when `record` (members of inline
  // tables inside arrays are not: nothing names them). The def's index (0 when
  // not recorded), or kNone when unreadable.
  std::size_t pair(std::size_t& i, const Path& table, std::size_t array_len, std::size_t owner, std::size_t begin,
                   bool record = true, int depth = 0) {
    const std::size_t key_begin = i;
    auto key = read_toml_key(s_, i);
    if (!key) return kNone;
    std::size_t key_end = i;
    while (key_end > key_begin && (s_[key_end - 1] == ' ' || s_[key_end - 1] == '\t')) --key_end;
    if (!take(i, '=')) return kNone;
    skip_blanks(s_, i);
    const std::size_t vbeg = i;
    std::size_t index = 0;
    if (record) {
      Def d;
      d.kind = owner == kNone ? Def::Kind::Pair : Def::Kind::Member;
      d.path = table;
      d.path.insert(d.path.end(), key->begin(), key->end());
      d.own = key->size();
      d.array_len = array_len;
      d.begin = owner == kNone ? begin : key_begin;
      d.key_end = key_end;
      d.vbeg = vbeg;
      d.owner = owner;
      index = defs_.size();
      defs_.push_back(std::move(d));
    }
    if (!value(i, record ? index : kNone, depth)) return kNone;
    if (!record) return 0;
    Def& d = defs_[index];
    d.vend = d.end = i;
    d.inline_table = s_[vbeg] == '{';
    return index;
  }

  // The value at s[i]; the members of an inline table are recorded when
  // `owner` is the def it is the value of.
  bool value(std::size_t& i, std::size_t owner, int depth) {
    if (depth > kMaxDepth || i >= s_.size()) return false;
    const char c = s_[i];
    if (c == '"' || c == '\'') return skip_string(i);
    if (c == '[') {
      ++i;
      for (;;) {
        gap(i);
        if (take(i, ']')) return true;
        if (!value(i, kNone, depth + 1)) return false;
        gap(i);
        if (!take(i, ',') && (i >= s_.size() || s_[i] != ']')) return false;
      }
    }
    if (c == '{') {
      ++i;
      std::size_t last = kNone;
      for (;;) {
        gap(i);
        if (take(i, '}')) return true;
        if (i < s_.size() && s_[i] == ',') {
          if (last != kNone) defs_[last].comma = i;
          ++i;
          continue;
        }
        const bool record = owner != kNone;
        Path table;
        std::size_t array_len = 0;
        if (record) {
          table = defs_[owner].path;
          array_len = defs_[owner].array_len;
        }
        const std::size_t index = pair(i, table, array_len, owner, i, record, depth + 1);
        if (index == kNone) return false;
        if (record) last = index;
      }
    }
    // Numbers, booleans, dates and times; a date and a time may be parted by
    // a space.
    auto bare = [](char ch) { return is_bare_key_char(ch) || ch == '+' || ch == '.' || ch == ':'; };
    std::size_t j = i;
    while (j < s_.size() && bare(s_[j])) ++j;
    if (j == i) return false;
    if (j - i == 10 && s_[i + 4] == '-' && s_[i + 7] == '-' && j + 1 < s_.size() && s_[j] == ' ' &&
        s_[j + 1] >= '0' && s_[j + 1] <= '9') {
      ++j;
      while (j < s_.size() && bare(s_[j])) ++j;
    }
    i = j;
    return true;
  }

  bool skip_string(std::size_t& i) const {
    const char q = s_[i];
    const std::string triple(3, q);
    if (s_.substr(i, 3) == triple) {
      std::size_t j = i + 3;
      while (j < s_.size()) {
        if (q == '"' && s_[j] == '\\') {
          j += 2;
          continue;
        }
        if (s_.substr(j, 3) == triple) {
          while (j < s_.size() && s_[j] == q) ++j;  // up to two more quotes belong to the text
          i = j;
          return true;
        }
        ++j;
      }
      return false;
    }
    std::size_t j = i + 1;
    while (j < s_.size() && s_[j] != q && s_[j] != '\n') j += (q == '"' && s_[j] == '\\') ? 2 : 1;
    if (j >= s_.size() || s_[j] != q) return false;
    i = j + 1;
    return true;
  }
};

// ---------------------------------------------------------------------------
// Values as text: a node's own spelling in the text it was read from, or a
// rendering of it that TOML reads as the same value.

bool same_node(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  return a.visit([&](const auto& x) { return x == static_cast<const std::remove_cvref_t<decltype(x)>&>(b); });
}

class Spelling {
 public:
  explicit Spelling(std::string_view src) : src_(src) {
    lines_.push_back(0);
    for (std::size_t k = 0; k < src.size(); ++k) {
      if (src[k] == '\n') lines_.push_back(k + 1);
    }
  }

  // The text `n` was read from, when it reads back as `n` (and, when asked,
  // fits on one line).
  std::optional<std::string_view> own(const toml::node& n, bool one_line) const {
    const auto& region = n.source();
    const std::size_t b = offset(region.begin), e = offset(region.end);
    if (b == kNone || e == kNone || b >= e) return std::nullopt;
    std::string_view text = src_.substr(b, e - b);
    if (one_line && text.find('\n') != std::string_view::npos) return std::nullopt;
    toml::parse_result back = toml::parse("v = " + std::string(text));
    if (!back || back.table().size() != 1) return std::nullopt;
    const toml::node* v = back.table().get("v");
    if (!v || !same_node(*v, n)) return std::nullopt;
    return text;
  }

 private:
  std::string_view src_;
  std::vector<std::size_t> lines_;

  // Positions count code points from 1.
  std::size_t offset(const toml::source_position& at) const {
    if (at.line == 0 || at.column == 0 || at.line > lines_.size()) return kNone;
    std::size_t i = lines_[at.line - 1];
    for (std::size_t c = 1; c < at.column; ++c) {
      if (i >= src_.size() || src_[i] == '\n') return kNone;
      const auto lead = static_cast<unsigned char>(src_[i]);
      i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return i <= src_.size() ? i : kNone;
  }
};

std::string formatted(const toml::node& n) {
  std::ostringstream out;
  out << toml::toml_formatter(n, toml::format_flags::allow_unicode_strings | toml::format_flags::allow_binary_integers |
                                     toml::format_flags::allow_octal_integers |
                                     toml::format_flags::allow_hexadecimal_integers);
  return out.str();
}

// One line of TOML for `n`: tables inline with their members in the order
// they were written, values in their own spelling where `spelling` has it.
std::optional<std::string> render(const toml::node& n, const Spelling* spelling, int depth = 0) {
  if (depth > kMaxDepth) return std::nullopt;
  const toml::table* table = n.as_table();
  if (spelling && (!table || table->is_inline())) {
    if (auto own = spelling->own(n, true)) return std::string(*own);
  }
  if (table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> members;
    for (const auto& [k, v] : *table) members.emplace_back(&k, &v);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first->source().begin < b.first->source().begin; });
    if (members.empty()) return "{}";
    std::string out = "{ ";
    for (std::size_t k = 0; k < members.size(); ++k) {
      auto v = render(*members[k].second, spelling, depth + 1);
      if (!v) return std::nullopt;
      if (k > 0) out += ", ";
      out += toml_key(members[k].first->str()) + " = " + *v;
    }
    return out + " }";
  }
  if (const toml::array* array = n.as_array()) {
    std::string out = "[";
    for (std::size_t k = 0; k < array->size(); ++k) {
      auto v = render((*array)[k], spelling, depth + 1);
      if (!v) return std::nullopt;
      if (k > 0) out += ", ";
      out += *v;
    }
    return out + "]";
  }
  return formatted(n);
}

const toml::node* walk(const toml::node& root, const SettingsPath& path) {
  const toml::node* at = &root;
  for (const auto& step : path) {
    if (!step.element) {
      const toml::table* t = at->as_table();
      at = t ? t->get(step.key) : nullptr;
    } else {
      const toml::array* a = at->as_array();
      const toml::node* found = nullptr;
      for (std::size_t k = 0; a && k < a->size() && !found; ++k) {
        const toml::table* t = (*a)[k].as_table();
        const toml::node* field = t ? t->get(step.element->first) : nullptr;
        const auto* text = field ? field->as_string() : nullptr;
        if (text && text->get() == step.element->second) found = &(*a)[k];
      }
      at = found;
    }
    if (!at) return nullptr;
  }
  return at;
}

// The first path at which two documents differ, for the message of a text
// that did not read back as meant (names only: values may be keys).
std::string first_difference(const toml::table& a, const toml::table& b, const std::string& prefix, int depth = 0) {
  auto name = [&](std::string_view key) { return prefix.empty() ? std::string(key) : prefix + "." + std::string(key); };
  for (const auto& [k, v] : a) {
    const toml::node* w = b.get(k.str());
    if (!w) return name(k.str());
    if (same_node(v, *w)) continue;
    if (v.is_table() && w->is_table() && depth < kMaxDepth) {
      return first_difference(*v.as_table(), *w->as_table(), name(k.str()), depth + 1);
    }
    return name(k.str());
  }
  for (const auto& [k, v] : b) {
    if (!a.get(k.str())) return name(k.str());
  }
  return prefix;
}

// ---------------------------------------------------------------------------
// A value given to set().

struct Given {
  std::string source;  // what it was read from: "v = <value>"
  toml::table doc;
  std::string text;                // the value as written, without a comment after it
  std::vector<std::string> lines;  // a table's members as `key = value`, in the order written

  const toml::node& node() const { return *doc.get("v"); }
  bool is_table() const { return node().is_table(); }
  // The value on one line, as an inline table's member must be.
  std::optional<std::string> one_line() const {
    if (text.find('\n') == std::string::npos) return text;
    Spelling spelling(source);
    return render(node(), &spelling);
  }
};

std::expected<Given, std::string> read_given(std::string_view value) {
  std::size_t b = 0, e = value.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(value[b])) ++b;
  while (e > b && blank(value[e - 1])) --e;
  if (b == e) return std::unexpected(std::string("值是空的"));
  Given g;
  constexpr std::string_view kLead = "v = ";
  g.source = std::string(kLead) + std::string(value.substr(b, e - b));
  toml::parse_result parsed = toml::parse(g.source);
  if (!parsed) {
    return std::unexpected("值不是有效的 TOML（" +
                           position_text(parsed.error().source().begin, -static_cast<long>(kLead.size())) + "）");
  }
  g.doc = std::move(parsed).table();
  if (g.doc.size() != 1 || !g.doc.get("v")) return std::unexpected(std::string("值不是单独一个 TOML 值"));
  auto defs = Scanner(g.source).run();
  if (!defs || defs->empty() || (*defs)[0].kind != Def::Kind::Pair) {
    return std::unexpected(std::string("值的写法无法识别"));
  }
  const Def& v = (*defs)[0];
  g.text = g.source.substr(v.vbeg, v.vend - v.vbeg);
  for (const Def& m : *defs) {
    if (m.kind != Def::Kind::Member || m.owner != 0) continue;
    g.lines.push_back(g.source.substr(m.begin, m.key_end - m.begin) + " = " + g.source.substr(m.vbeg, m.vend - m.vbeg));
  }
  return g;
}

// ---------------------------------------------------------------------------
// Edits of the text. Each one scans the text as it is now, so that one edit
// can build on the last.

class TextEdit {
 public:
  TextEdit(std::string& s, std::string_view eol) : s_(s), eol_(eol) {}

  bool set(const Path& p, const Given& g) {
    if (!rescan()) return false;
    const Place at = place(p);
    switch (at.at) {
      case At::Value:
      case At::InlineTable: {
        const Def& d = defs_[at.def];
        auto text = d.kind == Def::Kind::Pair ? std::optional<std::string>(g.text) : g.one_line();
        if (!text) return false;
        s_.replace(d.vbeg, d.vend - d.vbeg, *text);
        return true;
      }
      case At::Section:
        if (g.is_table()) return refill_section(p, g);
        [[fallthrough]];
      case At::ArrayOfTables:
      case At::Dotted:
      case At::Implicit:
        if (!remove(p)) return false;
        return insert_new(p, g);
      case At::Root:
      case At::Missing: return insert_new(p, g);
    }
    return false;
  }

  // Takes out everything that defines `p` or a part of it; with
  // `keep_header`, the [p] header line itself stays.
  bool remove(const Path& p, bool keep_header = false) {
    // One pass takes out the statements; members of inline tables go one at a
    // time (each changes where its neighbours' commas are). Each round takes
    // out one def at least.
    if (!rescan()) return false;
    const std::size_t rounds = defs_.size() + 1;
    for (std::size_t round = 0;; ++round) {
      if (round > rounds || (round > 0 && !rescan())) return false;
      std::vector<std::pair<std::size_t, std::size_t>> cuts;
      std::size_t member = kNone;
      for (std::size_t k = 0; k < defs_.size(); ++k) {
        const Def& d = defs_[k];
        if (!reaches(d, p)) continue;
        if (d.header()) {
          if (keep_header && d.kind == Def::Kind::Header && d.path == p) cuts.emplace_back(d.end, d.body_end);
          else cuts.push_back(section_cut(d));
        } else if (d.kind == Def::Kind::Pair) {
          cuts.push_back(pair_cut(d));
        } else if (member == kNone && !reaches(defs_[d.owner], p)) {
          member = k;
        }
      }
      std::erase_if(cuts, [](const auto& c) { return c.first >= c.second; });
      if (!cuts.empty()) {
        apply_cuts(std::move(cuts));
        continue;
      }
      if (member == kNone) return true;
      apply_cuts(member_cut(member));
    }
  }

 private:
  std::string& s_;
  std::string eol_;
  std::vector<Def> defs_;

  enum class At { Missing, Root, Value, InlineTable, Section, ArrayOfTables, Dotted, Implicit };
  struct Place {
    At at = At::Missing;
    std::size_t def = kNone;        // Value, InlineTable: its def; Section: the header; Dotted: the last dotted key
    std::size_t container = 0;      // Dotted: the path length of the table the dotted keys are written in
  };

  bool rescan() {
    auto defs = Scanner(s_).run();
    if (!defs) return false;
    defs_ = std::move(*defs);
    return true;
  }

  // How the text defines `a` (a path of one part or more).
  Place place(const Path& a) const {
    Place exact, header, array, dotted;
    bool any = false;
    for (std::size_t k = 0; k < defs_.size(); ++k) {
      const Def& d = defs_[k];
      if (!reaches(d, a)) continue;
      any = true;
      if (d.path.size() == a.size()) {
        if (d.valued()) exact = {d.inline_table ? At::InlineTable : At::Value, k, 0};
        else if (d.kind == Def::Kind::Header) header = {At::Section, k, 0};
        else array = {At::ArrayOfTables, k, 0};
      } else if (d.valued() && d.container() < a.size()) {
        dotted = {At::Dotted, k, d.container()};
      }
    }
    if (exact.at != At::Missing) return exact;
    if (array.at != At::Missing) return array;
    if (header.at != At::Missing) return header;
    if (dotted.at != At::Missing) return dotted;
    return any ? Place{At::Implicit, kNone, 0} : Place{};
  }

  std::size_t line_start(std::size_t pos) const {
    if (pos == 0) return 0;
    auto nl = s_.rfind('\n', pos - 1);
    return nl == std::string::npos ? 0 : nl + 1;
  }

  // The line starting at `pos` holds only blanks (and has its line break).
  bool blank_line(std::size_t pos) const {
    auto nl = s_.find('\n', pos);
    return pos < s_.size() && nl != std::string::npos && all_blank(std::string_view(s_).substr(pos, nl - pos));
  }

  // A statement's lines. One that ends the text without a line break takes
  // the break before it along, so that a line added at such an end goes
  // without a trace.
  std::pair<std::size_t, std::size_t> pair_cut(const Def& d) const {
    std::size_t b = d.begin;
    if (d.end == s_.size() && !s_.ends_with('\n') && b > 0) b -= (b >= 2 && s_[b - 2] == '\r') ? 2 : 1;
    return {b, d.end};
  }

  // A table: its header and its body up to its last statement; comments and
  // blanks after that introduce whatever follows. When a blank line or the end
  // of the text follows, the blank line before the header goes too, so that
  // the tables around keep one blank line between them.
  std::pair<std::size_t, std::size_t> section_cut(const Def& d) const {
    std::size_t b = d.begin;
    const std::size_t e = d.body_end;
    if ((e == s_.size() || blank_line(e)) && b > 0) {
      const std::size_t before = line_start(b - 1);
      if (blank_line(before)) b = before;
    }
    return {b, e};
  }

  void apply_cuts(std::vector<std::pair<std::size_t, std::size_t>> cuts) {
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& c : cuts) {
      if (merged.empty() || c.first > merged.back().second) merged.push_back(c);
      else merged.back().second = std::max(merged.back().second, c.second);
    }
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) s_.erase(it->first, it->second - it->first);
  }

  std::vector<std::size_t> members_of(std::size_t owner) const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < defs_.size(); ++k) {
      if (defs_[k].kind == Def::Kind::Member && defs_[k].owner == owner) out.push_back(k);
    }
    return out;
  }

  // A member with its comma: the one after it, else the one before it (the
  // last member; when that comma is on an earlier line, it goes alone, so
  // that a comment after it stays). The only member leaves "{}"; a line left
  // blank goes. Ranges in text order.
  std::vector<std::pair<std::size_t, std::size_t>> member_cut(std::size_t index) const {
    const Def& m = defs_[index];
    const Def& o = defs_[m.owner];
    const auto siblings = members_of(m.owner);
    const auto at = std::find(siblings.begin(), siblings.end(), index) - siblings.begin();
    const std::string_view s = s_;
    const std::size_t open = o.vbeg + 1, close = o.vend - 1;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    std::size_t b = m.begin, e = m.vend;
    if (m.comma != kNone) {
      e = m.comma + 1;
      while (e < s.size() && (s[e] == ' ' || s[e] == '\t')) ++e;
    } else if (at > 0 && defs_[siblings[at - 1]].comma != kNone) {
      const std::size_t comma = defs_[siblings[at - 1]].comma;
      if (s.substr(comma, b - comma).find('\n') == std::string_view::npos) b = comma;
      else cuts.emplace_back(comma, comma + 1);
    }
    if (siblings.size() == 1 && all_blank(s.substr(open, b - open)) && all_blank(s.substr(e, close - e))) {
      return {{open, close}};
    }
    const std::size_t ls = line_start(b);
    const auto nl = s.find('\n', e);
    if (siblings.size() > 1 && ls > o.vbeg && nl != std::string_view::npos && nl < close &&
        all_blank(s.substr(ls, b - ls)) && all_blank(s.substr(e, nl - e))) {
      cuts.emplace_back(ls, nl + 1);
    } else {
      cuts.emplace_back(b, e);
    }
    return cuts;
  }

  // Adds a line after the statement ending at `pos`.
  void add_line(std::size_t pos, const std::string& line) {
    if (pos == s_.size() && !s_.empty() && !s_.ends_with('\n')) s_.insert(pos, eol_ + line);
    else s_.insert(pos, line + eol_);
  }

  void add_top_line(const std::string& line) {
    std::size_t last = kNone;
    for (std::size_t k = 0; k < defs_.size(); ++k) {
      if (defs_[k].kind == Def::Kind::Pair && defs_[k].container() == 0) last = k;
    }
    if (last != kNone) add_line(defs_[last].end, line);
    else s_.insert(0, line + eol_);
  }

  void add_section(const Path& path, const std::vector<std::string>& lines) {
    std::string out;
    if (!s_.empty()) {
      if (!s_.ends_with('\n')) out += eol_;
      out += eol_;
    }
    out += "[" + key_text(path) + "]" + eol_;
    for (const auto& line : lines) out += line + eol_;
    s_ += out;
  }

  // A member added at the end of the inline table of defs_[owner], in its
  // layout: on the last member's line when the table closes there, else on a
  // line of its own with the last member's indent.
  bool add_member(std::size_t owner, const std::string& member) {
    const Def& o = defs_[owner];
    const std::size_t open = o.vbeg + 1, close = o.vend - 1;
    const auto siblings = members_of(owner);
    if (siblings.empty()) {
      const bool empty = all_blank(std::string_view(s_).substr(open, close - open));
      if (empty) s_.replace(open, close - open, " " + member + " ");
      else s_.insert(close, member + eol_);  // after the comments in it
      return true;
    }
    const Def& m = defs_[siblings.back()];
    const std::size_t after = m.comma != kNone ? m.comma + 1 : m.vend;
    const auto nl = s_.find('\n', after);
    if (nl == std::string::npos || nl > close) {
      if (m.comma != kNone) s_.insert(after, " " + member + ",");
      else s_.insert(m.vend, ", " + member);
      return true;
    }
    const std::size_t at = nl > 0 && s_[nl - 1] == '\r' ? nl - 1 : nl;
    const std::size_t ls = line_start(m.begin);
    std::size_t indent_end = ls;
    while (indent_end < m.begin && (s_[indent_end] == ' ' || s_[indent_end] == '\t')) ++indent_end;
    const std::string indent = s_.substr(ls, indent_end - ls);
    if (m.comma != kNone) {
      s_.insert(at, eol_ + indent + member + ",");
    } else {
      s_.insert(at, eol_ + indent + member);
      s_.insert(m.vend, ",");
    }
    return true;
  }

  // `rest` as nested inline tables around `value`.
  static std::string nested(const Path& rest, std::size_t from, const std::string& value) {
    if (from >= rest.size()) return value;
    return "{ " + toml_key(rest[from]) + " = " + nested(rest, from + 1, value) + " }";
  }

  // A table given for a [p] that is there: its body becomes the new members.
  bool refill_section(const Path& p, const Given& g) {
    if (!remove(p, true) || !rescan()) return false;
    const Place at = place(p);
    if (at.at != At::Section) return false;
    std::size_t pos = defs_[at.def].end;
    if (pos == s_.size() && !s_.ends_with('\n')) {
      s_ += eol_;
      pos = s_.size();
    }
    std::string lines;
    for (const auto& line : g.lines) lines += line + eol_;
    s_.insert(pos, lines);
    return true;
  }

  bool insert_new(const Path& p, const Given& g) {
    // An array of tables on the way is taken out first, then the way is looked
    // at again.
    for (int round = 0; round < 4; ++round) {
      if (!rescan()) return false;
      std::size_t k = p.size() - 1;
      Place at;
      for (; k > 0; --k) {
        at = place(Path(p.begin(), p.begin() + static_cast<long>(k)));
        if (at.at != At::Missing) break;
      }
      if (k == 0) at = Place{At::Root, kNone, 0};
      const Path rest(p.begin() + static_cast<long>(k), p.end());
      switch (at.at) {
        case At::ArrayOfTables:
          if (!remove(Path(p.begin(), p.begin() + static_cast<long>(k)))) return false;
          continue;
        case At::Value: {
          auto line = g.one_line();
          if (!line) return false;
          const Def& d = defs_[at.def];
          s_.replace(d.vbeg, d.vend - d.vbeg, nested(rest, 0, *line));
          return true;
        }
        case At::InlineTable: {
          auto line = g.one_line();
          if (!line) return false;
          return add_member(at.def, toml_key(rest[0]) + " = " + nested(rest, 1, *line));
        }
        case At::Dotted: {
          const Def& d = defs_[at.def];
          const std::string key = key_text(p, at.container);
          if (d.kind == Def::Kind::Pair) {
            add_line(d.end, key + " = " + g.text);
            return true;
          }
          auto line = g.one_line();
          if (!line) return false;
          return add_member(d.owner, key + " = " + *line);
        }
        case At::Root:
        case At::Section:
        case At::Implicit:
          if (g.is_table()) {
            add_section(p, g.lines);
          } else if (rest.size() == 1 && at.at == At::Root) {
            add_top_line(toml_key(rest[0]) + " = " + g.text);
          } else if (rest.size() == 1 && at.at == At::Section) {
            add_line(defs_[at.def].body_end, toml_key(rest[0]) + " = " + g.text);
          } else {
            add_section(Path(p.begin(), p.end() - 1), {toml_key(p.back()) + " = " + g.text});
          }
          return true;
        case At::Missing: return false;
      }
    }
    return false;
  }
};

// ---------------------------------------------------------------------------
// The document the edits describe.

void doc_set(toml::table& root, const Path& p, const toml::node& v) {
  toml::table* t = &root;
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    toml::node* child = t->get(p[k]);
    if (!child || !child->is_table()) {
      t->insert_or_assign(p[k], toml::table{});
      child = t->get(p[k]);
    }
    t = child->as_table();
  }
  v.visit([&](const auto& x) { t->insert_or_assign(p.back(), x); });
}

toml::table* doc_table(toml::table& root, const Path& p, std::size_t n) {
  toml::table* t = &root;
  for (std::size_t k = 0; k < n && t; ++k) {
    toml::node* child = t->get(p[k]);
    t = child ? child->as_table() : nullptr;
  }
  return t;
}

}  // namespace

// One file being edited: what TomlSettingsText holds.
struct Document {
  bool bom = false;
  std::string body;  // the text after the byte order mark
  std::string eol;   // the file's line break
  toml::table doc;     // what the edits describe
  toml::table parsed;  // `body` read back, positions into it
  bool edited = false;
  std::optional<std::string> fault;

  // After an edit: the text must read, and read as `doc`.
  void check() {
    edited = true;
    toml::parse_result back = toml::parse(body);
    if (!back) {
      fault = "改写后的文本读不回来（" + position_text(back.error().source().begin) + "）";
      return;
    }
    parsed = std::move(back).table();
    if (parsed != doc) fault = "改写后读回的内容与预期不符（" + first_difference(doc, parsed, "") + "）";
  }

  void fail(std::string why) {
    edited = true;
    fault = std::move(why);
  }

  // Tables left empty on the way to a removed value go when nothing in the
  // text defines them any more (a [a.b] table was all that made `a`).
  void prune(const Path& p) {
    auto defs = Scanner(body).run();
    if (!defs) return;
    for (std::size_t n = p.size() - 1; n > 0; --n) {
      toml::table* parent = doc_table(doc, p, n - 1);
      toml::node* child = parent ? parent->get(p[n - 1]) : nullptr;
      if (!child || !child->is_table() || !child->as_table()->empty()) return;
      const Path at(p.begin(), p.begin() + static_cast<long>(n));
      if (std::any_of(defs->begin(), defs->end(), [&](const Def& d) { return reaches(d, at); })) return;
      parent->erase(p[n - 1]);
    }
  }

  std::optional<std::string> read(std::string text) {
    if (text.starts_with(kBom)) {
      bom = true;
      text.erase(0, kBom.size());
    }
    toml::parse_result first = toml::parse(text);
    if (!first) return position_text(first.error().source().begin);
    parsed = std::move(first).table();
    doc = parsed;
    const auto nl = text.find('\n');
    eol = nl != std::string::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
    body = std::move(text);
    return std::nullopt;
  }

  SettingsKind kind(const SettingsPath& path) const {
    const toml::node* n = walk(doc, path);
    if (!n) return SettingsKind::Absent;
    if (n->is_table()) return SettingsKind::Table;
    if (n->is_array()) return SettingsKind::List;
    return SettingsKind::Value;
  }

  std::vector<std::string> members(const SettingsPath& path) const {
    std::vector<std::string> out;
    const toml::node* n = walk(doc, path);
    if (const auto* t = n ? n->as_table() : nullptr) {
      for (const auto& [key, value] : *t) out.emplace_back(key.str());
    }
    return out;
  }

  std::size_t count(const SettingsPath& path) const {
    const toml::node* n = walk(doc, path);
    if (!n) return 0;
    if (const auto* t = n->as_table()) return t->size();
    if (const auto* a = n->as_array()) return a->size();
    return 0;
  }

  std::optional<std::string> get(const SettingsPath& path) const {
    // The text read back has the positions; after a fault only the document
    // is right, and its values come rendered.
    if (fault) {
      const toml::node* n = walk(doc, path);
      return n ? render(*n, nullptr) : std::nullopt;
    }
    const toml::node* n = walk(parsed, path);
    if (!n) return std::nullopt;
    const Spelling spelling(body);
    if (!n->is_table() || n->as_table()->is_inline()) {
      if (auto own = spelling.own(*n, false)) return std::string(*own);
    }
    return render(*n, &spelling);
  }

  std::expected<void, std::string> set(const SettingsPath& path, std::string_view value) {
    const std::string where = describe_settings_path(path);
    if (path.empty()) return std::unexpected(std::string("不能整个替换 TOML 文件"));
    if (has_element_step(path)) return std::unexpected(where + "：TOML 文件里不按元素改写");
    auto given = read_given(value);
    if (!given) return std::unexpected(where + " 的" + given.error());
    if (fault) return std::unexpected(*fault);
    const Path p = path_of(path);
    doc_set(doc, p, given->node());
    if (!TextEdit(body, eol).set(p, *given)) fail("无法在文本里写入 " + where);
    else check();
    if (fault) return std::unexpected(*fault);
    return {};
  }

  void remove(const SettingsPath& path) {
    if (path.empty() || fault) return;
    if (has_element_step(path)) return fail(describe_settings_path(path) + "：TOML 文件里不按元素删除");
    if (!walk(doc, path)) return;
    const Path p = path_of(path);
    if (toml::table* parent = doc_table(doc, p, p.size() - 1)) parent->erase(p.back());
    if (!TextEdit(body, eol).remove(p)) return fail("无法在文本里删除 " + describe_settings_path(path));
    prune(p);
    check();
  }

  std::expected<std::string, std::string> text() const {
    if (fault) return std::unexpected(*fault);
    return (bom ? std::string(kBom) : std::string()) + body;
  }
};

std::optional<std::string> syntax_error(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  toml::parse_result parsed = toml::parse(text);
  if (parsed) return std::nullopt;
  return position_text(parsed.error().source().begin);
}

std::optional<std::string> string_value(std::string_view v) {
  std::size_t i = 0;
  skip_blanks(v, i);
  std::optional<std::string> out;
  if (v.substr(i, 3) == "\"\"\"") out = basic_string(v, i, true);
  else if (v.substr(i, 1) == "\"") out = basic_string(v, i);
  else if (v.substr(i, 3) == "'''") out = literal_string(v, i, true);
  else if (v.substr(i, 1) == "'") out = literal_string(v, i);
  if (!out) return std::nullopt;
  skip_blanks(v, i);
  if (i < v.size() && v[i] != '#') return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> key(std::string_view s, std::size_t& i) {
  std::vector<std::string> parts;
  for (;;) {
    skip_blanks(s, i);
    if (i >= s.size()) return std::nullopt;
    std::optional<std::string> part;
    if (s[i] == '"') {
      part = basic_string(s, i);
    } else if (s[i] == '\'') {
      part = literal_string(s, i);
    } else {
      std::size_t b = i;
      while (i < s.size() && is_bare_key_char(s[i])) ++i;
      if (i > b) part = std::string(s.substr(b, i - b));
    }
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    skip_blanks(s, i);
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    return parts;
  }
}

}  // namespace toml_edit

std::optional<std::string> toml_syntax_error(std::string_view text) { return toml_edit::syntax_error(text); }

std::optional<std::string> toml_string_value(std::string_view value_text) {
  return toml_edit::string_value(value_text);
}

std::optional<std::vector<std::string>> read_toml_key(std::string_view s, std::size_t& i) {
  return toml_edit::key(s, i);
}

struct TomlSettingsText::State : toml_edit::Document {};

TomlSettingsText::TomlSettingsText(std::unique_ptr<State> state) : state_(std::move(state)) {}
TomlSettingsText::TomlSettingsText(TomlSettingsText&&) noexcept = default;
TomlSettingsText& TomlSettingsText::operator=(TomlSettingsText&&) noexcept = default;
TomlSettingsText::~TomlSettingsText() = default;

std::expected<TomlSettingsText, std::string> TomlSettingsText::read(std::string text) {
  auto state = std::make_unique<State>();
  if (auto error = state->read(std::move(text))) return std::unexpected(std::move(*error));
  return TomlSettingsText(std::move(state));
}

SettingsKind TomlSettingsText::kind(const SettingsPath& path) const { return state_->kind(path); }

std::size_t TomlSettingsText::count(const SettingsPath& path) const { return state_->count(path); }

std::vector<std::string> TomlSettingsText::members(const SettingsPath& path) const { return state_->members(path); }

std::optional<std::string> TomlSettingsText::get(const SettingsPath& path) const { return state_->get(path); }

std::expected<void, std::string> TomlSettingsText::set(const SettingsPath& path, std::string_view value) {
  return state_->set(path, value);
}

void TomlSettingsText::remove(const SettingsPath& path) { state_->remove(path); }

std::expected<std::string, std::string> TomlSettingsText::text() const { return state_->text(); }

}  // namespace kavio
