#include "providers/writers/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kavio {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kNone = std::string::npos;

using Node = JsonTextNode;

// Line and column (in characters) of a byte position, both from 1.
std::string where(std::string_view s, std::size_t pos) {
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

class Scanner {
 public:
  Scanner(std::string_view s, const JsonDialect& d) : s_(s), d_(d) {
    if (s_.starts_with(kByteOrderMark)) i_ = kByteOrderMark.size();
  }

  std::string_view s_;
  const JsonDialect& d_;
  std::size_t i_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> comments;
  std::vector<std::size_t> trailing;
  std::optional<std::string> fault;
  bool too_deep = false;

  bool fail(std::size_t pos, std::string_view what) {
    if (!fault) fault = fmt::format("{}：{}", where(s_, pos), what);
    return false;
  }

  std::string refused(std::string_view what) const {
    if (d_.program.empty()) return fmt::format("{}不被接受", what);
    return fmt::format("{} 不接受{}", d_.program, what);
  }

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // Blanks and, where the dialect has them, comments.
  bool skip() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
        continue;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        if (!d_.line_comments) return fail(i_, refused("注释"));
        std::size_t e = s_.find('\n', i_);
        if (e == kNone) e = s_.size();
        comments.emplace_back(i_, e);
        i_ = e;
        continue;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        if (!d_.block_comments) return fail(i_, refused(d_.line_comments ? "/* */ 注释" : "注释"));
        std::size_t e = s_.find("*/", i_ + 2);
        if (e == kNone) return fail(i_, "注释没有结束");
        comments.emplace_back(i_, e + 2);
        i_ = e + 2;
        continue;
      }
      break;
    }
    return true;
  }

  bool string_token() {
    std::size_t b = i_++;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '\\') {
        i_ += 2;
      } else if (c == '"') {
        ++i_;
        return true;
      } else if (c < 0x20) {
        return fail(i_, "文本里有控制字符");
      } else {
        ++i_;
      }
    }
    return fail(b, "文本没有结束");
  }

  bool value(Node& n, int depth) {
    skip();
    if (fault) return false;
    if (i_ >= s_.size()) return fail(i_, "内容不完整");
    n.begin = i_;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth > kMaxJsonDepth) {
        too_deep = true;
        return fail(i_, "嵌套太深");
      }
      const bool object = c == '{';
      const char close = object ? '}' : ']';
      n.kind = object ? Node::Kind::Object : Node::Kind::Array;
      ++i_;
      if (!skip()) return false;
      if (at(close)) {
        n.end = ++i_;
        return true;
      }
      for (;;) {
        if (object) {
          if (!at('"')) return fail(i_, "这里应当是带引号的成员名");
          const std::size_t key_begin = i_;
          if (!string_token()) return false;
          auto key = parse_json(s_.substr(key_begin, i_ - key_begin));
          if (!key || !key->is_string()) return fail(key_begin, "成员名不是有效的文本");
          n.keys.push_back(key->get<std::string>());
          n.key_begins.push_back(key_begin);
          if (!skip()) return false;
          if (!at(':')) return fail(i_, "这里应当是冒号");
          ++i_;
        }
        n.children.emplace_back();
        if (!value(n.children.back(), depth + 1)) return false;
        if (!skip()) return false;
        if (at(',')) {
          const std::size_t comma = i_++;
          n.commas.push_back(comma);
          if (!skip()) return false;
          if (at(close)) {
            if (!d_.trailing_commas) return fail(comma, refused("末尾多余的逗号"));
            trailing.push_back(comma);
            n.end = ++i_;
            return true;
          }
          continue;
        }
        n.commas.push_back(kNone);
        if (at(close)) {
          n.end = ++i_;
          return true;
        }
        return fail(i_, object ? "这里应当是逗号或 }" : "这里应当是逗号或 ]");
      }
    }
    if (c == '"') {
      if (!string_token()) return false;
      n.end = i_;
      return true;
    }
    // Numbers and the three words; the reader below checks their spelling.
    const std::size_t b = i_;
    while (i_ < s_.size()) {
      char k = s_[i_];
      bool word = (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == '-' ||
                  k == '+' || k == '.';
      if (!word) break;
      ++i_;
    }
    if (i_ == b) return fail(b, "这里应当是一个值");
    n.end = i_;
    return true;
  }
};

}  // namespace

bool JsonText::plain() const { return comments.empty() && !trailing_commas && !text.starts_with(kByteOrderMark); }

std::expected<JsonText, std::string> read_json_text(std::string text, const JsonDialect& dialect) {
  JsonText doc;
  doc.dialect = dialect;
  Scanner scan(text, dialect);
  if (!scan.skip()) return std::unexpected(*scan.fault);
  if (scan.i_ < text.size()) {
    Node root;
    if (!scan.value(root, 1)) {
      if (scan.too_deep) return std::unexpected(std::string("嵌套超过 512 层"));
      return std::unexpected(*scan.fault);
    }
    if (!scan.skip()) return std::unexpected(*scan.fault);
    if (scan.i_ < text.size()) return std::unexpected(fmt::format("{}：值后面还有多余的内容", where(text, scan.i_)));
    doc.root = std::move(root);
  }
  // The shared reader takes the text with what the dialect allows blanked out,
  // so that its positions are those of the file.
  if (doc.root) {
    std::string blanked = text;
    auto blank = [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) {
        if (blanked[k] != '\n') blanked[k] = ' ';
      }
    };
    if (text.starts_with(kByteOrderMark)) blank(0, kByteOrderMark.size());
    for (auto [b, e] : scan.comments) blank(b, e);
    for (auto c : scan.trailing) blank(c, c + 1);
    auto value = parse_ordered_json(blanked);
    if (!value) {
      if (value.error() == kJsonTooDeepError) return std::unexpected(std::string("嵌套超过 512 层"));
      return std::unexpected(value.error());
    }
    doc.value = std::move(*value);
  }
  doc.comments = std::move(scan.comments);
  doc.trailing_commas = !scan.trailing.empty();
  doc.text = std::move(text);
  return doc;
}

namespace {

struct Edit {
  std::size_t begin, end;
  std::string text;
};

class Patcher {
 public:
  explicit Patcher(const JsonText& doc) : d_(doc), s_(doc.text) {
    if (doc.root && !doc.root->children.empty() && doc.root->kind == Node::Kind::Object) {
      std::size_t first = entry_start(*doc.root, 0);
      if (starts_line(first)) {
        std::string inner(indent_of(first)), outer(indent_of(doc.root->begin));
        if (inner.size() > outer.size() && inner.starts_with(outer)) unit_ = inner.substr(outer.size());
      }
    }
  }

  std::vector<Edit> edits;

  void diff(const Node& n, const ordered_json& before, const ordered_json& after, bool multiline) {
    if (before == after) return;
    if (n.kind == Node::Kind::Object && before.is_object() && after.is_object()) {
      object(n, before, after);
    } else if (n.kind == Node::Kind::Array && before.is_array() && after.is_array()) {
      array(n, before, after, multiline);
    } else {
      replace(n, after, multiline);
    }
  }

 private:
  const JsonText& d_;
  std::string_view s_;
  std::string unit_ = "  ";

  std::size_t line_start(std::size_t pos) const {
    auto nl = s_.rfind('\n', pos == 0 ? 0 : pos - 1);
    return (nl == kNone || pos == 0) ? 0 : nl + 1;
  }
  std::size_t line_end(std::size_t pos) const {
    auto nl = s_.find('\n', pos);
    return nl == kNone ? s_.size() : nl;
  }
  std::size_t line_of(std::size_t pos) const {
    return static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + static_cast<long>(pos), '\n'));
  }
  std::size_t text_start(std::size_t line_begin) const {
    return (line_begin == 0 && s_.starts_with(kByteOrderMark)) ? kByteOrderMark.size() : line_begin;
  }
  bool starts_line(std::size_t pos) const {
    for (std::size_t k = text_start(line_start(pos)); k < pos; ++k) {
      if (s_[k] != ' ' && s_[k] != '\t') return false;
    }
    return true;
  }
  std::string_view indent_of(std::size_t pos) const {
    std::size_t b = text_start(line_start(pos));
    std::size_t e = b;
    while (e < s_.size() && (s_[e] == ' ' || s_[e] == '\t')) ++e;
    return s_.substr(b, e - b);
  }
  const std::pair<std::size_t, std::size_t>* comment_at(std::size_t pos) const {
    auto it = std::lower_bound(d_.comments.begin(), d_.comments.end(), std::pair<std::size_t, std::size_t>{pos, 0});
    return (it != d_.comments.end() && it->first == pos) ? &*it : nullptr;
  }
  // The end of the line when only blanks (and, if `comments_too`, comments
  // closed on this line) follow `pos`; kNone otherwise.
  std::size_t quiet_to_line_end(std::size_t pos, bool comments_too) const {
    std::size_t i = pos;
    while (i < s_.size()) {
      char c = s_[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '\n') {
        return i;
      } else if (auto com = comments_too ? comment_at(i) : nullptr) {
        if (s_.substr(com->first, com->second - com->first).find('\n') != std::string_view::npos) return kNone;
        i = com->second;
      } else {
        return kNone;
      }
    }
    return i;
  }
  // The comments inside [b, e), each as it was, ready to stand where that text was.
  std::string kept_comments(std::size_t b, std::size_t e, std::string_view indent) const {
    std::string out;
    for (auto [cb, ce] : d_.comments) {
      if (cb < b || ce > e) continue;
      out += s_.substr(cb, ce - cb);
      out += s_.substr(cb, 2) == "//" ? "\n" + std::string(indent) : std::string(" ");
    }
    return out;
  }

  static std::size_t entry_start(const Node& n, std::size_t k) {
    return n.kind == Node::Kind::Object ? n.key_begins[k] : n.children[k].begin;
  }

  std::string render(const ordered_json& v, std::string_view indent, bool multiline) const {
    std::string text;
    if (!multiline) {
      text = json_compact(v);
    } else {
      const bool tabs = unit_.find_first_not_of('\t') == std::string::npos;
      text = v.dump(static_cast<int>(unit_.size()), tabs ? '\t' : ' ', false,
                    nlohmann::detail::error_handler_t::replace);
    }
    std::string out;
    for (char c : text) {
      out += c;
      if (c == '\n') out += indent;
    }
    return out;
  }

  bool is_multiline(const Node& n) const {
    if (n.children.empty()) return line_of(n.begin) != line_of(n.end - 1);
    return line_of(entry_start(n, 0)) != line_of(n.begin);
  }

  std::string inner_indent(const Node& n) const {
    for (std::size_t k = 0; k < n.children.size(); ++k) {
      if (starts_line(entry_start(n, k))) return std::string(indent_of(entry_start(n, k)));
    }
    return std::string(indent_of(n.begin)) + unit_;
  }

  void replace(const Node& n, const ordered_json& after, bool multiline) {
    const std::string indent(indent_of(n.begin));
    edits.push_back({n.begin, n.end, kept_comments(n.begin, n.end, indent) + render(after, indent, multiline)});
  }

  // An entry cut out with its comma, its whole line when it had one to itself;
  // comments inside it stay.
  void cut(const Node& n, std::size_t k) {
    std::size_t b = entry_start(n, k);
    std::size_t e = n.commas[k] != kNone ? n.commas[k] + 1 : n.children[k].end;
    const std::string indent(indent_of(b));
    std::string kept = kept_comments(b, e, indent);
    std::size_t le = quiet_to_line_end(e, false);
    if (starts_line(b) && le != kNone) {
      b = text_start(line_start(b));
      e = le < s_.size() ? le + 1 : le;
      if (!kept.empty()) {
        kept = indent + kept;
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.pop_back();
        if (!kept.ends_with('\n')) kept += '\n';
      }
    }
    edits.push_back({b, e, kept});
  }

  // Entries removed (`gone`) and added (`added`, rendered without indent) in
  // one object or array; the kept ones stay where they are.
  void reshape(const Node& n, const std::vector<bool>& gone, const std::vector<ordered_json>& added_values,
               const std::vector<std::string>& added_keys) {
    const std::size_t count = n.children.size();
    for (std::size_t k = 0; k < count; ++k) {
      if (gone[k]) cut(n, k);
    }
    std::ptrdiff_t last_kept = -1;
    for (std::size_t k = 0; k < count; ++k) {
      if (!gone[k]) last_kept = static_cast<std::ptrdiff_t>(k);
    }
    const bool trailing_style = count > 0 && n.commas[count - 1] != kNone;
    const bool multiline = count == 0 || is_multiline(n);
    const std::string inner = inner_indent(n);
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < added_values.size(); ++k) {
      std::string v = render(added_values[k], inner, multiline);
      texts.push_back(added_keys.empty() ? v : json_compact(ordered_json(added_keys[k])) + ": " + v);
    }
    if (last_kept >= 0) {
      const auto lk = static_cast<std::size_t>(last_kept);
      const bool has_comma = n.commas[lk] != kNone;
      if (texts.empty()) {
        if (lk + 1 < count && has_comma && !trailing_style) edits.push_back({n.commas[lk], n.commas[lk] + 1, ""});
        return;
      }
      const std::size_t value_end = n.children[lk].end;
      const std::size_t after = has_comma ? n.commas[lk] + 1 : value_end;
      std::string insert;
      if (multiline) {
        for (std::size_t k = 0; k < texts.size(); ++k) {
          insert += "\n" + inner + texts[k] + ((k + 1 < texts.size() || trailing_style) ? "," : "");
        }
        std::size_t at = quiet_to_line_end(after, true);
        if (at == kNone) at = after;
        if (!has_comma && at == value_end) {
          insert = "," + insert;
        } else if (!has_comma) {
          edits.push_back({value_end, value_end, ","});
        }
        edits.push_back({at, at, insert});
      } else {
        insert = has_comma ? " " : ", ";
        for (std::size_t k = 0; k < texts.size(); ++k) insert += (k ? ", " : "") + texts[k];
        if (trailing_style) insert += ",";
        edits.push_back({after, after, insert});
      }
      return;
    }
    if (texts.empty()) return;
    const std::size_t close = n.end - 1;
    const std::string outer(indent_of(n.begin));
    std::string insert;
    if (!multiline) {
      for (std::size_t k = 0; k < texts.size(); ++k) insert += (k ? ", " : "") + texts[k];
      edits.push_back({close, close, insert});
    } else if (starts_line(close) && line_start(close) > n.begin) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        insert += inner + texts[k] + (k + 1 < texts.size() ? "," : "") + "\n";
      }
      edits.push_back({line_start(close), line_start(close), insert});
    } else {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        insert += "\n" + inner + texts[k] + (k + 1 < texts.size() ? "," : "");
      }
      edits.push_back({close, close, insert + "\n" + outer});
    }
  }

  void object(const Node& n, const ordered_json& before, const ordered_json& after) {
    const bool multiline = n.children.empty() || is_multiline(n);
    std::vector<bool> gone(n.children.size(), false);
    for (std::size_t k = 0; k < n.children.size(); ++k) gone[k] = !after.contains(n.keys[k]);
    // A name given twice: the program takes the last one.
    for (const auto& [key, value] : before.items()) {
      auto changed = after.find(key);
      if (changed == after.end() || *changed == value) continue;
      for (std::size_t k = n.children.size(); k-- > 0;) {
        if (n.keys[k] != key) continue;
        diff(n.children[k], value, *changed, multiline);
        break;
      }
    }
    std::vector<ordered_json> values;
    std::vector<std::string> keys;
    for (const auto& [key, value] : after.items()) {
      if (before.contains(key)) continue;
      keys.push_back(key);
      values.push_back(value);
    }
    if (std::find(gone.begin(), gone.end(), true) != gone.end() || !keys.empty()) reshape(n, gone, values, keys);
  }

  void array(const Node& n, const ordered_json& before, const ordered_json& after, bool parent_multiline) {
    const bool multiline = n.children.empty() ? parent_multiline : is_multiline(n);
    if (before.size() == after.size()) {
      for (std::size_t k = 0; k < before.size(); ++k) diff(n.children[k], before[k], after[k], multiline);
      return;
    }
    // Elements taken out, the others in their order.
    std::vector<bool> gone(before.size(), true);
    std::size_t j = 0;
    for (std::size_t k = 0; k < before.size() && j < after.size(); ++k) {
      if (before[k] == after[j]) {
        gone[k] = false;
        ++j;
      }
    }
    if (j == after.size() && after.size() < before.size()) {
      reshape(n, gone, {}, {});
      return;
    }
    // Elements added at the end.
    if (after.size() > before.size() && std::equal(before.begin(), before.end(), after.begin())) {
      std::vector<ordered_json> added(after.begin() + static_cast<long>(before.size()), after.end());
      reshape(n, std::vector<bool>(before.size(), false), added, {});
      return;
    }
    replace(n, after, multiline);
  }
};

nlohmann::json unordered(const ordered_json& v) {
  return nlohmann::json::parse(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace

std::expected<std::string, std::string> patch_json_text(const JsonText& doc, const ordered_json& after) {
  std::string out;
  if (!doc.root) {
    out = doc.text;
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out += json_pretty(after) + "\n";
  } else {
    Patcher patch(doc);
    patch.diff(*doc.root, doc.value, after, true);
    auto edits = std::move(patch.edits);
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    out = doc.text;
    std::size_t limit = out.size();
    for (const auto& e : edits) {
      if (e.end > limit || e.begin > e.end) return std::unexpected(std::string("改动互相重叠"));
      out.replace(e.begin, e.end - e.begin, e.text);
      limit = e.begin;
    }
  }
  // What the program will read must be exactly what was meant.
  auto back = read_json_text(out, doc.dialect);
  if (!back || unordered(back->value) != unordered(after)) {
    return std::unexpected(std::string("改写后读回的内容与预期不符"));
  }
  return out;
}

std::expected<std::string, std::string> json_text_for(const JsonText* doc, const ordered_json& after) {
  if (!doc || doc->plain()) return json_pretty(after);
  return patch_json_text(*doc, after);
}

}  // namespace kavio
