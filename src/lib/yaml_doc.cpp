/*
 * Turns YAML text into a tree whose nodes know where they stand in it. The lines are indexed
 * first; then libyaml's events are pulled one at a time, and the builder recurses into each
 * collection until it meets the matching end event. libyaml gives positions as line and character
 * column, so the line index is what turns them into byte offsets for the raw text and the last
 * line of each node.
 */
#include "lib/yaml_doc.hpp"

#include <yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "lib/try.hpp"

namespace kavio::yaml_text {

std::size_t yaml_break_at(std::string_view t, std::size_t i) {
  // Reading past the end yields 0, so a break sequence cut off by the end of the text simply does
  // not match.
  auto at = [&](std::size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
  if (at(i) == '\r') return at(i + 1) == '\n' ? 2 : 1;
  if (at(i) == '\n') return 1;
  if (at(i) == 0xC2 && at(i + 1) == 0x85) return 2;
  if (at(i) == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return 3;
  return 0;
}

bool yaml_has_break(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (yaml_break_at(t, i)) return true;
  }
  return false;
}

YamlLines yaml_lines(std::string_view t) {
  YamlLines l;
  std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t line_start = i;
  while (i < t.size()) {
    if (std::size_t b = yaml_break_at(t, i)) {
      l.start.push_back(line_start);
      l.end.push_back(i);
      l.next.push_back(i + b);
      i += b;
      line_start = i;
    } else {
      ++i;
    }
  }
  // The last line is recorded even when it is empty, so there is at least one line. For "a\n" the
  // starts are 0 and 2, the ends 1 and 2.
  l.start.push_back(line_start);
  l.end.push_back(t.size());
  l.next.push_back(t.size());
  return l;
}

// The byte offset of a libyaml position (line, column in characters).
std::size_t yaml_offset(std::string_view t, const YamlLines& l, std::size_t line, std::size_t column) {
  if (line >= l.count()) return t.size();
  std::size_t off = l.start[line];
  // Walks character by character, taking each width from the lead byte: in "é: x" column 1 is byte
  // 2. The clamp to the line's end keeps a column that is too large, or a cut-off character, from
  // running into the next line.
  for (std::size_t c = 0; c < column && off < l.end[line]; ++c) {
    auto lead = static_cast<unsigned char>(t[off]);
    std::size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    off = std::min(off + width, l.end[line]);
  }
  return off;
}

std::string_view yaml_line_text(std::string_view t, const YamlLines& l, std::size_t line) {
  return t.substr(l.start[line], l.end[line] - l.start[line]);
}

bool yaml_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

using YKind = YNode::Kind;

bool yaml_null_text(std::string_view v) { return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL"; }

bool is_bare(const YNode& n) { return n.kind == YKind::Scalar && !n.content; }

namespace {

// Owns the parser and its current event. The parser reads the caller's bytes in place, so the text
// must outlive this object. Copying is barred because two owners would free the same libyaml
// memory.
class YamlEvents {
 public:
  explicit YamlEvents(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~YamlEvents() {
    if (has_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  YamlEvents(const YamlEvents&) = delete;
  YamlEvents& operator=(const YamlEvents&) = delete;

  // The next event; it stays valid until the next call.
  std::expected<const yaml_event_t*, std::string> next() {
    if (has_) {
      yaml_event_delete(&event_);
      // Cleared before parsing, so that after a failed parse neither the next call nor the
      // destructor deletes the old event a second time.
      has_ = false;
    }
    if (!yaml_parser_parse(&parser_, &event_)) return std::unexpected(problem());
    has_ = true;
    return &event_;
  }

 private:
  // libyaml's own words and the place; never the text found there.
  std::string problem() const {
    const char* what = parser_.problem ? parser_.problem : "无法解析";
    // A reader error arises while bytes are being decoded, so it is placed by byte offset instead
    // of line and column. libyaml counts from 0 and the message from 1.
    if (parser_.error == YAML_READER_ERROR) return fmt::format("第 {} 字节：{}", parser_.problem_offset + 1, what);
    return fmt::format("第 {} 行第 {} 列：{}", parser_.problem_mark.line + 1, parser_.problem_mark.column + 1, what);
  }
  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool has_ = false;
};

std::string yaml_chars(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Bounds the recursion of node(), which uses a stack frame for each level. The root has depth 0,
// so depth 256 still passes and 257 is refused.
constexpr std::size_t kYamlMaxDepth = 256;

struct YamlTreeBuilder {
  std::string_view text;
  const YamlLines& lines;
  YamlEvents events;
  bool strict_aliases;
  std::set<std::string> anchors;

  // The line of `end` that its content reaches: a position with only blanks
  // before it on its line (where a block scalar ends, in the next line's
  // indentation) belongs to the line before, and blank lines at the end do
  // not count.
  std::size_t content_end(std::size_t first, std::size_t end_line, std::size_t end_column) const {
    std::size_t last = std::min(end_line, lines.count() - 1);
    if (last > first && last == end_line) {
      const std::size_t upto = yaml_offset(text, lines, end_line, end_column) - lines.start[end_line];
      if (yaml_blank(yaml_line_text(text, lines, end_line).substr(0, upto))) --last;
    }
    while (last > first && yaml_blank(yaml_line_text(text, lines, last))) --last;
    return last;
  }

  // Runs once the children are complete, because a block collection takes its last line from
  // theirs and not from its own end mark, which may lie on a later line. Children with nothing
  // written are skipped, so a collection holding only those ends on its own first line.
  void finish(YNode& n) const {
    if (n.block && n.kind != YKind::Scalar) {
      n.last_line = n.line;
      for (const auto& child : n.items) {
        if (child.content) n.last_line = std::max(n.last_line, child.last_line);
      }
      return;
    }
    n.last_line = n.content ? content_end(n.line, n.end_line, n.end_column) : n.line;
    // Raw text is cut only for content that starts and ends on one line and is not in block style;
    // a flow list such as [a, b] keeps its brackets.
    if (n.content && !n.block && n.line == n.end_line) {
      std::size_t from = yaml_offset(text, lines, n.line, n.column);
      std::size_t to = yaml_offset(text, lines, n.end_line, n.end_column);
      n.raw = std::string(text.substr(from, to - from));
    }
  }

  // The event passed in belongs to the event reader and dies at the next call to next().
  // Everything needed from it must therefore be copied into the node before the loop reads the
  // first child.
  std::expected<YNode, std::string> node(const yaml_event_t& e, std::size_t depth) {
    if (depth > kYamlMaxDepth) return std::unexpected(fmt::format("第 {} 行：嵌套层数太多", e.start_mark.line + 1));
    YNode n;
    n.line = e.start_mark.line;
    n.column = e.start_mark.column;
    n.end_line = e.end_mark.line;
    n.end_column = e.end_mark.column;
    switch (e.type) {
      case YAML_ALIAS_EVENT:
        n.kind = YKind::Alias;
        n.value = yaml_chars(e.data.alias.anchor);
        if (strict_aliases && !anchors.contains(n.value)) {
          return std::unexpected(fmt::format("第 {} 行：引用了前面没有定义的锚点", n.line + 1));
        }
        break;
      case YAML_SCALAR_EVENT:
        n.kind = YKind::Scalar;
        n.anchor = yaml_chars(e.data.scalar.anchor);
        n.tag = yaml_chars(e.data.scalar.tag);
        // Copied by length, because a double-quoted scalar may hold a NUL character through an
        // escape.
        n.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        n.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        n.block = e.data.scalar.style == YAML_LITERAL_SCALAR_STYLE || e.data.scalar.style == YAML_FOLDED_SCALAR_STYLE;
        // An empty value counts as content when it is quoted, tagged or anchored: `k: ""` has
        // content, `k:` alone has none.
        n.content = !(n.plain && n.value.empty() && n.tag.empty() && n.anchor.empty());
        if (!n.anchor.empty()) anchors.insert(n.anchor);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool mapping = e.type == YAML_MAPPING_START_EVENT;
        n.kind = mapping ? YKind::Mapping : YKind::Sequence;
        n.anchor = yaml_chars(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor);
        n.tag = yaml_chars(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
        n.block = mapping ? e.data.mapping_start.style == YAML_BLOCK_MAPPING_STYLE
                          : e.data.sequence_start.style == YAML_BLOCK_SEQUENCE_STYLE;
        // An alias inside the node it names is allowed (a recursive value).
        if (!n.anchor.empty()) anchors.insert(n.anchor);
        const yaml_event_type_t end = mapping ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
        for (;;) {
          const yaml_event_t* child = KAVIO_TRY(events.next());
          // Nested collections consume their own end events in the recursive call, so an end event
          // seen here closes this node.
          if (child->type == end) {
            // The start event's end mark covers only the opening, so the position from the closing
            // event replaces it.
            n.end_line = child->end_mark.line;
            n.end_column = child->end_mark.column;
            break;
          }
          n.items.push_back(KAVIO_TRY(node(*child, depth + 1)));
        }
        break;
      }
      default:
        return std::unexpected(fmt::format("第 {} 行：无法解析", n.line + 1));
    }
    finish(n);
    return n;
  }
};

}  // namespace

std::expected<YamlDoc, std::string> parse_yaml(std::string_view text, bool strict_aliases) {
  YamlDoc doc;
  doc.lines = yaml_lines(text);
  // The builder keeps a reference to the line index, which must be filled beforehand. The event
  // reader is constructed in place, as it can be neither copied nor moved.
  YamlTreeBuilder b{text, doc.lines, YamlEvents(text), strict_aliases, {}};
  int documents = 0;
  for (;;) {
    const yaml_event_t* e = KAVIO_TRY(b.events.next());
    if (e->type == YAML_STREAM_END_EVENT) break;
    if (e->type == YAML_DOCUMENT_START_EVENT) {
      // Readers that load one document refuse a file of several.
      if (++documents > 1) return std::unexpected(fmt::format("第 {} 行：文件里有不止一个 YAML 文档", e->start_mark.line + 1));
      continue;
    }
    if (e->type == YAML_STREAM_START_EVENT || e->type == YAML_DOCUMENT_END_EVENT) continue;
    doc.root = KAVIO_TRY(b.node(*e, 0));
    // A text of comments alone never gets here and stays not present; a lone `---` gives a bare
    // root and is not present either, while `~` or `[]` is.
    doc.present = !is_bare(doc.root);
  }
  return doc;
}

}  // namespace kavio::yaml_text
