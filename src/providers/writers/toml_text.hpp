#pragma once
// TOML files of other programs (Codex's config.toml), read as Codex reads them
// and edited value by value (settings_text.hpp).
//
// Codex reads TOML 1.0 with the additions of TOML 1.1 it accepts (\e and \xHH
// escapes, inline tables over several lines with comments and a trailing
// comma); a leading byte order mark is allowed. A text it would refuse is
// refused here too, by position alone (a line may hold a key).
//
// Edits change the file where the value is written, in the form it is written
// in, and never define a value a second time (which TOML readers refuse):
// - a value written as `key = value` (a statement, possibly over several lines,
//   possibly under a [table] or a dotted key) or as a member of an inline
//   table gets its value replaced where it stands; a comment after it stays;
// - a new member goes beside its siblings: a top-level key after the last
//   top-level statement (before the first table header), a member of a
//   [table] at the end of that table's body, a member of an inline table into
//   that inline table (on the same line when it is on one line), a member of a
//   table made by dotted keys as one more dotted key after them;
// - a new table whose parent is the top level or a [table] (or missing too)
//   becomes a [a.b] table appended at the end of the file, its members as
//   lines in the order the value gave them (tables inside them inline);
// - remove() takes out exactly what defines the value: a statement with all
//   its lines, an inline member with its comma, a [table] with its body and its
//   sub-tables ([a.b.c], [[a.b.c]]), every dotted key under it. Comments after
//   the last statement of a removed table introduce the next one and stay.
// Every other byte stays: line breaks (CRLF too), the byte order mark,
// comments, layout. New lines take the file's line break.
//
// get() answers a value as written (a string, number, array or inline table
// without a comment after it); a table made by [headers] or dotted keys comes
// back as an inline table with its members in file order, its values as they
// are written where they fit on one line. set() takes any TOML value.
// Element steps ([field=equals]) are read (kind, count, get) but never written:
// set() with one fails, remove() with one marks the edit as failed.
//
// After each edit the new text is read again with the same rules and compared
// with the document the edits describe (the first reading with the same edits
// made in memory); a text that does not read, or reads otherwise, is this
// system's fault: that edit fails, and so does text() from then on.
//
// Cost: an edit scans the text a few times (once more for each member of an
// inline table it takes out) and reads it back once; get() reads the values
// it answers once more each.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/writers/settings_text.hpp"

namespace kavio {

// Whether the text reads as TOML with Codex's rules: nothing when it does, else
// where reading stops ("第 3 行第 6 列"), never quoting the text.
std::optional<std::string> toml_syntax_error(std::string_view text);

// A TOML value as written after "=" on its line: the text of a basic string
// (escapes \b \t \n \f \r \e \" \\ \xHH \uXXXX \UXXXXXXXX undone), a literal
// string, or either in its triple-quoted form closed on the same line; blanks
// and a "# comment" may follow. Nothing for any other value (numbers, arrays,
// a string left open, an unknown escape, a code point that is not a Unicode
// scalar value, text after the value).
std::optional<std::string> toml_string_value(std::string_view value_text);

// The key at s[i] (bare and quoted parts joined by dots, blanks around the
// parts allowed), its parts as TOML reads them; i ends after the last part and
// the blanks after it. Nothing when no whole key starts there.
std::optional<std::vector<std::string>> read_toml_key(std::string_view s, std::size_t& i);

class TomlSettingsText final : public SettingsText {
 public:
  // The text read as Codex reads it; the error says where reading stops
  // ("第 3 行第 6 列") and nothing else.
  static std::expected<TomlSettingsText, std::string> read(std::string text);

  TomlSettingsText(TomlSettingsText&&) noexcept;
  TomlSettingsText& operator=(TomlSettingsText&&) noexcept;
  ~TomlSettingsText() override;

  SettingsKind kind(const SettingsPath& path) const override;
  std::size_t count(const SettingsPath& path) const override;
  // The member names of the table at `path` (none for anything else), in
  // the order of their names.
  std::vector<std::string> members(const SettingsPath& path) const;
  std::optional<std::string> get(const SettingsPath& path) const override;
  std::expected<void, std::string> set(const SettingsPath& path, std::string_view value) override;
  void remove(const SettingsPath& path) override;
  std::expected<std::string, std::string> text() const override;

 private:
  struct State;
  explicit TomlSettingsText(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavio
