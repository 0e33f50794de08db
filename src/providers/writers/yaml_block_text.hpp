#pragma once
// The top-level blocks of a YAML settings file, edited value by value
// (settings_text.hpp): `model:` with the entries indented under it, as Hermes
// keeps its config.yaml.
//
// Paths are [name] (a top-level entry) and [name, key] (an entry of that
// entry's block). Values cross as YAML texts of one line: a scalar as written
// (plain or quoted), a collection in flow form ("{a: 1}", "[x, y]").
//
// The text is edited line by line and every line that no edit names keeps its
// bytes (its line break included):
// - set [name, key] replaces the value where it stands, or puts a line
//   "  key: value" right below the `name:` line, below the ones put there
//   before, so that a new block comes out in the order of the sets;
// - set [name, key] where `name` holds an inline value or a list makes it a
//   block first; set [name] writes `name: value`, its block going;
// - remove takes the entry out with the lines indented deeper below it; a
//   block this editor created goes once it is empty again.
// kind() of [name] is Table for a block (and for a bare `name:` line, which
// reads as null), Value for an inline value, a flow mapping included.
//
// Reading is libyaml's (the parser under Python's YAML loader): a text it
// refuses, one with more than one document or an alias to an anchor not
// defined before it is refused, and text() reads the result back the same
// way and compares the whole document with the one the edits describe.
//
// What it does not edit: a top-level mapping written in flow form, and
// complex keys ("? key"); such an edit fails, nothing changed.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "providers/writers/settings_text.hpp"

namespace kavio {

// A value as a YAML scalar that reads back as the same text: plain when that is
// safe, else double-quoted. The value must hold no line break or control character.
std::string yaml_scalar(std::string_view value);

class YamlBlockText final : public SettingsText {
 public:
  // The error says where and what is wrong, never quoting the text.
  static std::expected<YamlBlockText, std::string> read(std::string text);

  YamlBlockText(YamlBlockText&&) noexcept;
  YamlBlockText& operator=(YamlBlockText&&) noexcept;
  ~YamlBlockText() override;

  SettingsKind kind(const SettingsPath& path) const override;
  std::size_t count(const SettingsPath& path) const override;
  std::optional<std::string> get(const SettingsPath& path) const override;
  std::expected<void, std::string> set(const SettingsPath& path, std::string_view value) override;
  void remove(const SettingsPath& path) override;
  std::expected<std::string, std::string> text() const override;

 private:
  struct State;
  explicit YamlBlockText(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavio
