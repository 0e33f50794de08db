#pragma once
// One JSON settings file of another program, read as that program reads it and
// edited value by value (settings_text.hpp).
//
// Each program has its own reading: plain JSON, or JSON with comments ("//" to
// the end of the line, "/* … */") and trailing commas before "}" or "]", in the
// combinations it accepts (JsonDialect). A text it would refuse is refused
// here too, so that a writer never rewrites a file its program could not read.
// A leading UTF-8 byte order mark is accepted by every dialect.
//
// The edits change only what they name: a new member goes at the end of its
// object in the object's own layout (its indent, one line per member or all on
// one line, trailing commas where the file uses them), a removed one is cut out
// with its comma (and its line, when it had one to itself), a changed value is
// replaced where it stands. Comments are never dropped: one inside a removed or
// replaced part stays where that part was. Every other byte stays, also in a
// plain file.
//
// Some readers take values the shared reader refuses: a number beyond the range
// of a double (Node and Python read 1e400 as an infinity) and a text with half
// a surrogate pair ("\ud800"). Where the dialect says the program takes them,
// they are read, and kept as the text they are: get() answers them in their
// own spelling, set() takes them back, and an edit never turns one into
// another value (a null, an U+FFFD). An integer beyond 64 bits, which every
// reader takes, is kept the same way: read as a double it would lose digits
// that a reader of exact integers (Python) keeps. Such a value is opaque here:
// it equals only the same spelling, and no text it holds equals a plain one.
//
// Where a name is given twice in an object, the program takes the last one:
// get, set and remove act on that one (remove takes out every one of them, so
// that the name reads as missing afterwards).
//
// Cost: reading is one pass over the text; a value is built only when get()
// asks for it; an edit costs its path and its value; text() is linear in the
// size of the file (the new text is read back whole and compared with the
// edited document). One object serves one thread at a time: its lookups keep
// an index of the objects they looked into, also in const calls.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "providers/writers/settings_text.hpp"

namespace kavio {

struct JsonDialect {
  bool line_comments = false;    // "//" to the end of the line
  bool block_comments = false;   // "/* … */"
  bool trailing_commas = false;  // "," right before "}" or "]"
  std::string_view program;      // names the program in a refusal
  bool huge_numbers = false;     // numbers beyond the range of a double: 1e400, -1e999
  bool lone_surrogates = false;  // "\ud800", "\udc00x": half a surrogate pair in a text or a name
};

struct JsonText;
namespace detail {
struct JsonScan;
}

// Values cross as JSON texts: get() answers the compact form with the members
// of each object in ascending byte order (so an equal value gives an equal
// text), set() takes any one JSON value. An element step's value given to
// set() must itself be an object whose member `field` is the text `equals`,
// so that the same path finds it again.
//
// An empty text, or one of blanks and comments only, holds no value yet: the
// root is Absent, and a set() below it makes the root an object, written after
// the comments. A step through something that is not an object (a list where a
// name is asked, a text, a number, null) replaces it by an empty object, as a
// step through something that is not a list replaces it by an empty list.
class JsonSettingsText final : public SettingsText {
 public:
  // The text read as `dialect` reads it; the error says where and what (never
  // the text found there, which may be a key), in the user's words.
  static std::expected<JsonSettingsText, std::string> read(std::string text, const JsonDialect& dialect);

  JsonSettingsText(JsonSettingsText&&) noexcept;
  JsonSettingsText& operator=(JsonSettingsText&&) noexcept;
  ~JsonSettingsText() override;

  SettingsKind kind(const SettingsPath& path) const override;
  std::size_t count(const SettingsPath& path) const override;
  std::optional<std::string> get(const SettingsPath& path) const override;
  std::expected<void, std::string> set(const SettingsPath& path, std::string_view value) override;
  void remove(const SettingsPath& path) override;
  std::expected<std::string, std::string> text() const override;

 private:
  struct State;
  explicit JsonSettingsText(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  // The whole-document form of json_text.hpp: the edits that turn the
  // document (as `doc.value` holds it) into `after`.
  friend std::expected<std::string, std::string> patch_json_text(const JsonText& doc,
                                                                 const nlohmann::ordered_json& after);
};

}  // namespace kavio
