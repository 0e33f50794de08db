#pragma once
// Another program's JSON settings as one whole value, for writers that change
// the document in memory and then ask for the text: the text is still edited
// only where the value changed (json_settings.hpp has the dialects and the
// layout rules; this is its whole-document form).
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The record holds a value: the full header.
#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "providers/writers/json_settings.hpp"

namespace kavio {

struct JsonText {
  std::string text;
  JsonDialect dialect;
  // Whether the text holds a value at all (not only blanks and comments).
  bool root = false;
  // In the text's member order; a name given twice stands once, with its
  // last value. Null without a root.
  ordered_json value;
  std::vector<std::pair<std::size_t, std::size_t>> comments;  // [begin, end), in order
  bool trailing_commas = false;  // the text uses them
  // Where everything lies in `text`, for patch_json_text.
  std::shared_ptr<const detail::JsonScan> scan;
  // Plain JSON: no comment, no trailing comma, no byte order mark. Such a file
  // is written back whole by json_text_for; any other is edited in place.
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
