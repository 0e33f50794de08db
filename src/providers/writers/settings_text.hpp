#pragma once
// One settings file of another program, edited value by value: each edit
// changes the text only where that value is written, so that everything else
// (comments, layout, the order of members, values this system never touches)
// stays byte for byte. The writers say what they set through this interface,
// which lets the record of their changes (config_record.hpp) name each value
// and put back what was there before.
//
// A path leads from the top of the document through tables (objects) by
// member name; a step may also pick the first element of an array whose
// member `field` is the text `equals` (an entry of a list of providers).
//
// Values cross this interface as texts in the file's own syntax: JSON texts
// for a JSON file, TOML values (tables as inline tables) for a TOML file.
// get() returns a text that set() takes back, so a value read before a change
// can be put back after it, whatever its type.
//
// What it does not promise: that a value put back is written with the same
// spelling it had (a number may lose trailing zeros, a table read out of a
// standard table comes back in the form its place allows); only that the
// program reads the same value.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

struct SettingsStep {
  std::string key;  // a member name (when `element` is empty)
  // {field, equals}: the first element of an array whose member `field` is
  // the text `equals`.
  std::optional<std::pair<std::string, std::string>> element;

  static SettingsStep member(std::string name) { return SettingsStep{std::move(name), std::nullopt}; }
  static SettingsStep where(std::string field, std::string equals) {
    return SettingsStep{{}, std::pair<std::string, std::string>{std::move(field), std::move(equals)}};
  }
  bool operator==(const SettingsStep&) const = default;
};
using SettingsPath = std::vector<SettingsStep>;
// A path of member names only.
SettingsPath settings_path(std::initializer_list<std::string_view> names);
// "env.ANTHROPIC_MODEL", "modelProviders.openai[id=m1]": for messages and logs.
std::string describe_settings_path(const SettingsPath& path);
// A path as this system's own records keep it: a list of member names, and
// {"where": field, "is": equals} for an element step. Nothing when `j` is no
// such list.
nlohmann::json settings_path_json(const SettingsPath& path);
std::optional<SettingsPath> settings_path_from_json(const nlohmann::json& j);

enum class SettingsKind { Absent, Table, List, Value };

class SettingsText {
 public:
  virtual ~SettingsText() = default;

  // What is at `path` now, with the edits made so far.
  virtual SettingsKind kind(const SettingsPath& path) const = 0;
  // The number of members of a table or elements of a list at `path`; 0 for
  // anything else.
  virtual std::size_t count(const SettingsPath& path) const = 0;
  // The value at `path` now, as a text that set() takes back; nothing when
  // there is none.
  virtual std::optional<std::string> get(const SettingsPath& path) const = 0;

  // Sets the value at `path`. Missing tables on the way are created; a step
  // through something that is not a table (a text, a number, a list where a
  // member name is asked) replaces it by an empty table first. An element
  // step whose element is missing appends one (creating the list when there
  // is none). Fails when `value` does not read as a value of this syntax or
  // the path cannot be written in this file at all.
  virtual std::expected<void, std::string> set(const SettingsPath& path, std::string_view value) = 0;
  // Takes the value at `path` out (nothing happens when there is none).
  virtual void remove(const SettingsPath& path) = 0;

  // The file's new text with every edit made, read back with the program's
  // own rules: it must read, and read as exactly the document the edits
  // describe. An error otherwise: then the fault is this system's, and the
  // caller writes nothing. Without edits, the text as it was.
  virtual std::expected<std::string, std::string> text() const = 0;
};

}  // namespace kavio
