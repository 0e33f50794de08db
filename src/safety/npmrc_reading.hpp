#pragma once
// An .npmrc read as npm reads it: its ini reader splits the text into lines
// at every carriage return and line feed, takes a line up to its first "="
// as the key, and reads key and value alike by one rule (trimmed of
// JavaScript's white space; in double quotes, a JSON string; in single
// quotes, the JSON text between them, or the text itself; otherwise the text
// up to the first ";" or "#" that no backslash escapes). The config loader
// then fills "${NAME}" in the key from the environment. So
// "\"\\u0067it\"=./x", "'\"git\"'=./x", "git;note=./x" and a line after a lone
// carriage return all set git.
//
// Sections ("[name]") are not followed: a key below one is read as if it
// stood at the top, which names more than npm reads, never less.
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

struct NpmrcSetting {
  enum class Key {
    Exact,        // `key` is the name npm reads
    Environment,  // `key` holds "${NAME}" references npm fills from the environment
    Unknown,      // Kavio could not read the key npm reads (`key` is the text as written)
  };
  std::string key;
  Key key_reading = Key::Exact;
  // The value as npm reads it, as JavaScript turns it into text; "true" for
  // a key alone.
  std::string value;
  // The value is true or false (a key alone is true), which names no program.
  bool boolean = false;
  bool operator==(const NpmrcSetting&) const = default;
};

// The settings in the order written (a key given twice comes twice). Bytes
// that are not UTF-8 are read as npm reads them, as U+FFFD.
std::vector<NpmrcSetting> npmrc_settings(std::string_view text);

// The texts of a key around its "${NAME}" and "${NAME?}" references, one
// more than there are references: the key npm reads is these texts with
// whatever the environment gives in between.
std::vector<std::string> npmrc_key_around_references(std::string_view key);

}  // namespace kavio
