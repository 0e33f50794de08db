#pragma once
// A YAML text read as libyaml reads it (the parser under Python's YAML
// loader), into a tree of nodes that keeps where each one stands in the text:
// the editors of other programs' YAML settings edit by those places, and the
// checks of a project's YAML settings read its keys and values from it.
//
// Guarantees: the reading is libyaml's, events turned into nodes one to one
// (tags, anchors and aliases as written, nothing resolved or merged); nesting
// deeper than 256 levels, a text libyaml refuses and a file of more than one
// document are errors. The cost is linear in the text.
// Not promised: what a loader would make of the nodes (types of plain
// scalars, merge keys, aliases followed): that is the caller's reading.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::yaml_text {

// Lines as libyaml counts them: a line ends at "\r\n", "\n", "\r", U+0085,
// U+2028 or U+2029, and columns count characters. A byte order mark before
// the first line is no part of it.
struct YamlLines {
  std::vector<std::size_t> start;  // where each line begins
  std::vector<std::size_t> end;    // where its line break begins (or the text ends)
  std::vector<std::size_t> next;   // where the next line begins
  std::size_t count() const { return start.size(); }
};

// A node of the document as libyaml reads it.
struct YNode {
  enum class Kind { Scalar, Mapping, Sequence, Alias };
  Kind kind = Kind::Scalar;
  std::string tag, anchor;
  std::string value;       // a scalar's text; an alias's anchor
  bool plain = false;      // a plain scalar: its type comes from its text
  bool block = false;      // a block collection, or a literal or folded scalar
  bool content = true;     // false: an empty plain scalar with nothing written for it
  std::size_t line = 0, column = 0, end_line = 0, end_column = 0;
  std::size_t last_line = 0;       // the last line its content reaches
  std::optional<std::string> raw;  // its text as written, when on one line
  std::vector<YNode> items;        // a sequence's items; a mapping's keys and values in turn

  std::size_t pairs() const { return items.size() / 2; }
  const YNode& key(std::size_t i) const { return items[2 * i]; }
  const YNode& val(std::size_t i) const { return items[2 * i + 1]; }
  YNode& val(std::size_t i) { return items[2 * i + 1]; }
};

struct YamlDoc {
  bool present = false;  // a document with a value (not only comments, blanks or markers)
  YNode root;
  YamlLines lines;
};

// The length of the line break at t[i] (0 when there is none).
std::size_t yaml_break_at(std::string_view t, std::size_t i);
bool yaml_has_break(std::string_view t);
YamlLines yaml_lines(std::string_view t);
// The byte offset of a libyaml position (line, column in characters).
std::size_t yaml_offset(std::string_view t, const YamlLines& l, std::size_t line, std::size_t column);
std::string_view yaml_line_text(std::string_view t, const YamlLines& l, std::size_t line);
bool yaml_blank(std::string_view line);

// The texts a plain scalar is null by.
bool yaml_null_text(std::string_view v);
// `name:` with nothing after it: a block with no entries yet.
bool is_bare(const YNode& n);

// The document; `strict_aliases` refuses an alias to an anchor not defined
// before it. The error says where and what is wrong, never quoting the text.
std::expected<YamlDoc, std::string> parse_yaml(std::string_view text, bool strict_aliases);

}  // namespace kavio::yaml_text
