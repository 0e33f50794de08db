#pragma once
// Another program's JSON settings as that program reads them, and edits that
// keep everything of the user's in the text.
//
// Each program has its own reading: plain JSON, or JSON with comments ("//" to
// the end of the line, "/* … */") and trailing commas before "}" or "]", in the
// combinations it accepts (JsonDialect). A text it would refuse is refused
// here too, so that a writer never rewrites a file its program could not read.
// A leading UTF-8 byte order mark is accepted by every dialect.
//
// The value comes from the shared reader (lib/json.hpp: depth bound, no NUL):
// the comments and trailing commas are blanked out first, so positions stay
// those of the text. Alongside it the reader keeps where each value, member
// and comma lies, which lets patch_json_text change only what an edit changed:
// members added at the end of their object in the text's own layout, removed
// ones cut out with their commas, changed values replaced in place. Comments
// are never dropped: one that lay inside a removed or replaced part stays where
// that part was.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The record holds a value: the full header.
#include <nlohmann/json.hpp>

#include "lib/json.hpp"

namespace kavio {

struct JsonDialect {
  bool line_comments = false;    // "//" to the end of the line
  bool block_comments = false;   // "/* … */"
  bool trailing_commas = false;  // "," right before "}" or "]"
  std::string_view program;      // names the program in a refusal
};

struct JsonTextNode {
  enum class Kind { Object, Array, Scalar };
  Kind kind = Kind::Scalar;
  std::size_t begin = 0;  // the value's text: [begin, end)
  std::size_t end = 0;
  // Objects: every member as written (a name given twice appears twice);
  // arrays: every element. Parallel vectors: keys and key_begins only for
  // objects; commas holds the position of the comma after each entry, or npos.
  std::vector<JsonTextNode> children;
  std::vector<std::string> keys;
  std::vector<std::size_t> key_begins;
  std::vector<std::size_t> commas;
};

struct JsonText {
  std::string text;
  JsonDialect dialect;
  // Nothing when the text holds no value at all (empty, blanks, comments).
  std::optional<JsonTextNode> root;
  ordered_json value;  // null without a root
  std::vector<std::pair<std::size_t, std::size_t>> comments;  // [begin, end), in order
  bool trailing_commas = false;  // the text uses them
  // Plain JSON: no comment, no trailing comma, no byte order mark. Such a file
  // is written back whole; any other is edited in place.
  bool plain() const;
};

// The text read as `dialect` reads it; the error says where and what (never
// the text found there, which may be a key), in the user's words.
std::expected<JsonText, std::string> read_json_text(std::string text, const JsonDialect& dialect);

// `doc.text` changed so that it reads as `after` (an edit of `doc.value`).
// Fails when the result would not read back as exactly `after`.
std::expected<std::string, std::string> patch_json_text(const JsonText& doc, const ordered_json& after);

// The new text for `after`: the whole document pretty-printed for a plain
// file (or none), the patched text otherwise.
std::expected<std::string, std::string> json_text_for(const JsonText* doc, const ordered_json& after);

}  // namespace kavio
